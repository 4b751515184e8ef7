/*
 * Checks the recognition of requests and the texts they give, both as plain values, so nothing is
 * written to standard output. The first test runs a table of argument lists through
 * find_info_request; the second compares info_text with expected strings. The function that prints
 * and gives an exit status is not called here.
 */
#include "platform/program_info.h"

#include <gtest/gtest.h>

#include "platform/version.h"

namespace morvelix {
namespace {

TEST(ProgramInfoTest, OnlyTheExactWordsAfterTheProgramPathAreRequests) {
  struct Case {
    std::vector<std::string> args;
    InfoRequest request;
  };
  // Near misses stand beside the accepted words: another letter case, a longer word and a shorter
  // one must all give kNone.
  const Case cases[] = {
      {{"morvelix"}, InfoRequest::kNone},
      {{"morvelix", "--help"}, InfoRequest::kHelp},
      {{"morvelix", "--version"}, InfoRequest::kVersion},
      {{"morvelix", "B2400", "P1", "--version"}, InfoRequest::kVersion},
      {{"morvelix", "--version", "--help"}, InfoRequest::kVersion},  // the first one counts
      {{"morvelix", "--help", "--version"}, InfoRequest::kHelp},
      {{"morvelix", "-h"}, InfoRequest::kHelp},
      {{"morvelix", "B2400", "-?"}, InfoRequest::kHelp},
      {{"morvelix", "/?", "--version"}, InfoRequest::kHelp},
      {{"morvelix", "-H"}, InfoRequest::kNone},
      {{"morvelix", "/h"}, InfoRequest::kNone},
      {{"morvelix", "-V"}, InfoRequest::kNone},
      {{"morvelix", "--HELP"}, InfoRequest::kNone},
      {{"morvelix", "--help=all"}, InfoRequest::kNone},
      {{"morvelix", "--versio"}, InfoRequest::kNone},
      {{"--help"}, InfoRequest::kNone},  // the program's own path
      {{}, InfoRequest::kNone},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets keep argument borders visible in a failure message.
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    EXPECT_EQ(find_info_request(c.args), c.request) << shown;
  }
}

TEST(ProgramInfoTest, TextsOfTheRequests) {
  EXPECT_EQ(info_text(InfoRequest::kHelp, "morvelix", "usage: x\n"), "usage: x\n");
  EXPECT_EQ(info_text(InfoRequest::kVersion, "morvelix-check", "usage: x\n"),
            std::string("morvelix-check ") + kVersion + "\n");
  EXPECT_EQ(info_text(InfoRequest::kNone, "morvelix", "usage: x\n"), "");
  // The version check above builds its expected text from kVersion too, so it would pass with an
  // empty one.
  EXPECT_NE(std::string(kVersion), "");
}

}  // namespace
}  // namespace morvelix
