/*
 * Checks the form of the temporary names and the life of a temporary file in a DOS tree on the
 * disk. One file goes through create, write, finish and put_in_place and must replace its target;
 * another is dropped after the write and must vanish with its owner.
 */
#include "data/temporary_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dos_tree.h"

namespace morvelix {
namespace {

using namespace testing;

TEST(TemporaryNameTest, IsADotNameOfFiveRandomLettersOrDigits) {
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".MVX0A1B2.TMP", true},
      {".MVXZZZZZ.TMP", true},
      {".MVX00000.TMP", true},
      {".MVXabcde.TMP", false},
      {"MVX00000.TMP", false},
      {".MVX0000.TMP", false},
      {".MVX000000.TMP", false},
      {".MVX00000.TM", false},
      {".mvx00000.tmp", false},
      {".MVX0-000.TMP", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.temporary) << c.name;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string name = random_temporary_name();
    EXPECT_TRUE(is_temporary_name(name)) << name;
    names.insert(name);
  }
  EXPECT_GT(names.size(), 40u);  // 36^5 names: a repeat among 50 is all but impossible
}

class TemporaryFileTest : public DosTreeTest {};

TEST_F(TemporaryFileTest, IsPutInPlaceWholeOrLeavesNothing) {
  {
    // The inner blocks end each file's life before the directory is looked at, so the destructors
    // have run by then.
    TemporaryFile file(*files_);
    ASSERT_TRUE(file.create("C:\\UP", OpenMode::kTextWrite));
    EXPECT_TRUE(file.stream().write("new a\n"));
    EXPECT_TRUE(file.finish());
    EXPECT_TRUE(file.put_in_place("C:\\UP\\A.TXT"));
  }
  // The CR comes from text mode, which stores the newline as CR LF.
  EXPECT_EQ(temp_.read("drive/UP/A.TXT"), "new a\r\n");
  {
    TemporaryFile abandoned(*files_);
    ASSERT_TRUE(abandoned.create("C:\\UP", OpenMode::kBinaryUpdate));
    EXPECT_TRUE(abandoned.stream().write("never put in place"));
  }
  // A temporary name left by either block would show up here as an extra entry.
  EXPECT_EQ(entries_of(at("drive/UP")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  TemporaryFile nowhere(*files_);
  EXPECT_FALSE(nowhere.create("C:\\NOPE", OpenMode::kTextWrite));
}

}  // namespace
}  // namespace morvelix
