#include "dupes/text_search.h"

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

}  // namespace
}  // namespace morvelix
