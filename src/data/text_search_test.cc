#include "data/text_search.h"

#include <gtest/gtest.h>

#include <string>

namespace morvelix {
namespace {

// Every answer is the library's: the needle in each place of texts longer than the filter's
// blocks, across their edges, cut off at the end, next to near misses.
TEST(FindTextTest, GivesTheLibrarysAnswerWhereverTheNeedleStands) {
  const std::string needles[] = {" Upload ", "\n----------  ", "ab", "aa", "a", ""};
  const std::string fillers[] = {"x", " Uploaded Upload", " ", "\n---------- ", "a"};
  for (const std::string& needle : needles) {
    for (const std::string& filler : fillers) {
      for (std::size_t length : {0u, 1u, 7u, 63u, 64u, 65u, 127u, 200u}) {
        std::string base;
        while (base.size() < length) base += filler;
        base.resize(length);
        for (std::size_t at = 0; at <= base.size(); ++at) {
          for (std::size_t cut : {std::size_t{0}, needle.size() / 2}) {
            std::string text = base;
            text.insert(at, needle.substr(0, needle.size() - cut));
            EXPECT_EQ(find_text(text, needle), std::string_view(text).find(needle))
                << "needle [" << needle << "] filler [" << filler << "] length " << length << " at "
                << at << " cut " << cut;
          }
        }
      }
    }
  }
}

TEST(FindTextTest, ComparesBytesAsTheyAre) {
  std::string text(100, 'u');
  text += " upload  UPLOAD  Upload";
  EXPECT_EQ(find_text(text, " Upload "), std::string_view::npos);
  text += " \xff\x80";
  EXPECT_EQ(find_text(text, " Upload "), text.size() - 10);
  EXPECT_EQ(find_text(text, "\xff\x80"), text.size() - 2);
}

// What is known to hold no needle is passed over, the rest searched as ever: with a true
// stretch every answer is the library's; a stretch said of another needle changes nothing.
TEST(FindTextTest, PassesOverWhatIsKnownToHoldNoNeedle) {
  const std::string needle = " Upload ";
  std::string text(300, 'x');
  for (std::size_t at : {10u, 70u, 200u}) text.replace(at, needle.size(), needle);
  const std::string_view view(text);
  for (std::size_t from = 0; from <= text.size(); from += 3) {
    for (std::size_t to = from; to <= text.size() + 10; to += 5) {
      std::size_t expected = view.find(needle);
      while (expected != std::string_view::npos && expected >= from && expected < to) {
        expected = view.find(needle, expected + 1);
      }
      EXPECT_EQ(find_text(text, needle, NeedleFree{needle, from, to}), expected)
          << "cleared [" << from << ", " << to << ")";
      EXPECT_EQ(find_text(text, needle, NeedleFree{"\n----------  ", from, to}), view.find(needle))
          << "another needle's stretch [" << from << ", " << to << ")";
    }
  }
  // Moved to a later start, the stretch still covers the needle at 70 and only that one.
  const NeedleFree known{needle, 60, 75};
  EXPECT_EQ(find_text(view.substr(50), needle, known.from_offset(50)), 150u);
  EXPECT_EQ(find_text(view.substr(80), needle, known.from_offset(80)), 120u);
}

}  // namespace
}  // namespace morvelix
