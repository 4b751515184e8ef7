/*
 * Holds the builder and the check to one rule: the first test builds names at several attempts,
 * the second accepts just the names the builder could give.
 */
#include "dupes/quarantine_name.h"

#include <gtest/gtest.h>

namespace morvelix {
namespace {

TEST(QuarantineNameTest, TheIdAndTheFileName) {
  EXPECT_EQ(quarantine_name("R-1", "GAME.ZIP", 1), "R-1.GAME.ZIP");
  EXPECT_EQ(quarantine_name("R-1", "GAME.ZIP", 2), "R-1-2.GAME.ZIP");
  EXPECT_EQ(quarantine_name("R-1", "GAME.ZIP", 12), "R-1-12.GAME.ZIP");
}

TEST(QuarantineNameTest, OnlyTheNamesTheDoorGives) {
  struct Case {
    const char* name;
    bool given;
  };
  // R-1-1 is refused because attempt 1 carries no number, and R-1-02 because numbers take no
  // leading zero.
  for (const Case& c :
       {Case{"R-1.GAME.ZIP", true}, Case{"R-1-2.GAME.ZIP", true}, Case{"R-1-37.GAME.ZIP", true},
        Case{"R-1-1.GAME.ZIP", false}, Case{"R-1-02.GAME.ZIP", false}, Case{"R-1-.GAME.ZIP", false},
        Case{"R-1-x.GAME.ZIP", false}, Case{"R-1GAME.ZIP", false}, Case{"R-1.game.zip", false},
        Case{"R-2.GAME.ZIP", false}, Case{"R-1.GAME.ZIP.x", false}, Case{"secret", false},
        Case{"R-1..GAME.ZIP", false}, Case{"", false}}) {
    EXPECT_EQ(is_quarantine_name(c.name, "R-1", "GAME.ZIP"), c.given) << c.name;
  }
  // An empty ID or file name matches nothing, even with the dot in place.
  EXPECT_FALSE(is_quarantine_name(".GAME.ZIP", "", "GAME.ZIP"));
  EXPECT_FALSE(is_quarantine_name("R-1.", "R-1", ""));
}

}  // namespace
}  // namespace morvelix
