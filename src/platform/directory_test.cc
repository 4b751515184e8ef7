/*
 * Checks directory listing, parent paths and the rename that never replaces, on real temporary
 * directories. The rename tests run twice, once through renameat2 with its fallback and once
 * straight through the link and unlink, and expect the same errno and the same files from both.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "doubles.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(DirectoryStream, GivesEveryNameAndFailsOnAMissingDirectory) {
  TempDir dir;
  dir.write("a.txt", "a");
  dir.write("SUB/b.txt", "b");
  DirectoryStream stream(dir.path().string());
  ASSERT_TRUE(stream.valid());
  std::vector<std::string> names;
  while (const char* name = stream.next_name()) names.emplace_back(name);
  // readdir promises no order, so the names are sorted by byte value, which puts "SUB" before
  // "a.txt"; b.txt is absent because the stream does not descend.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "SUB", "a.txt"}));
  EXPECT_EQ(stream.next_name(), nullptr);  // and stays at the end

  DirectoryStream missing((dir.path() / "gone").string());
  EXPECT_FALSE(missing.valid());
  // A failed open leaves a null handle, which next_name answers with null before it reaches
  // readdir.
  EXPECT_EQ(missing.next_name(), nullptr);
}

TEST(LinuxParentDirectory, GivesTheDirectoryAboveAName) {
  EXPECT_EQ(linux_parent_directory("/srv/bbs/UP"), "/srv/bbs");
  // The slash is at index 0 here, so cutting the path before it would leave an empty text; the
  // root is returned instead.
  EXPECT_EQ(linux_parent_directory("/UP"), "/");
  EXPECT_EQ(linux_parent_directory("UP"), ".");
  EXPECT_EQ(linux_parent_directory("bbs/UP"), "bbs");
}

// The rename with the flag and the fallback a file system without it takes, alike.
class RenameNoReplaceTest : public ::testing::TestWithParam<bool> {
 protected:
  int rename(const std::string& from, const std::string& to) {
    // Calling the fallback directly tests it even where the file system supports the flag.
    return GetParam() ? rename_by_link(from, to) : rename_no_replace(from, to);
  }
  std::string at(const std::string& relative) const { return (dir_.path() / relative).string(); }
  TempDir dir_;
};

TEST_P(RenameNoReplaceTest, MovesOntoAFreeNameOnly) {
  dir_.write("UP/GAME.ZIP", "upload");
  dir_.write("FILES/GAME.ZIP", "another");
  // The taken name is refused by renameat2 in one way and by linkat in the other, before the old
  // name is touched.
  EXPECT_EQ(rename(at("UP/GAME.ZIP"), at("FILES/GAME.ZIP")), EEXIST);
  EXPECT_EQ(dir_.read("UP/GAME.ZIP"), "upload");
  EXPECT_EQ(dir_.read("FILES/GAME.ZIP"), "another");

  EXPECT_EQ(rename(at("UP/GAME.ZIP"), at("FILES/GAME.ARJ")), 0);
  EXPECT_FALSE(dir_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(dir_.read("FILES/GAME.ARJ"), "upload");

  EXPECT_EQ(rename(at("UP/GONE.ZIP"), at("FILES/GONE.ZIP")), ENOENT);
}

// A directory whose names cannot be removed (append-only, which binds root too): the link
// is made, the removal of the old name fails, and the link goes again.
TEST_P(RenameNoReplaceTest, AnOldNameThatCannotGoLeavesTheFileWhereItWas) {
  dir_.write("UP/GAME.ZIP", "upload");
  fs::create_directory(dir_.path() / "FILES");
  const std::string up = at("UP");
  // The attribute is set on UP alone, so FILES can still take the new link while GAME.ZIP cannot
  // be removed from UP. chattr fails without the privilege or on a file system lacking the
  // attribute, and the test is then skipped.
  if (std::system(("chattr +a '" + up + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no append-only directories here (chattr +a)";
  }
  const int error = rename(at("UP/GAME.ZIP"), at("FILES/GAME.ZIP"));
  // The attribute comes off before the results are checked, since a failed assertion that left it
  // on would keep the temporary directory from being removed.
  ASSERT_EQ(std::system(("chattr -a '" + up + "'").c_str()), 0);
  EXPECT_EQ(error, EPERM);
  EXPECT_EQ(dir_.read("UP/GAME.ZIP"), "upload");
  EXPECT_FALSE(dir_.exists("FILES/GAME.ZIP"));
  struct stat status {};
  ASSERT_EQ(::stat(at("UP/GAME.ZIP").c_str(), &status), 0);
  // A count of 1 shows that the link made on the way is gone, under whatever name.
  EXPECT_EQ(status.st_nlink, 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, RenameNoReplaceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // The text becomes the suffix of the test's name, so a failure tells
                           // which way broke.
                           return param.param ? "ByLink" : "WithTheFlag";
                         });

}  // namespace
}  // namespace morvelix
