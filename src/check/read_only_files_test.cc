/*
 * Runs the read-only services over the fixture's DOS tree in a single test. A read must give the
 * file's bytes, the changes must be refused, and a snapshot of the tree must match the one taken
 * at the start. The lookups that follow are held against known values or the wrapped services' own
 * answers.
 */
#include "check/read_only_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos_tree.h"

namespace morvelix {
namespace {

using namespace testing;

class ReadOnlyFilesTest : public DosTreeTest {};

TEST_F(ReadOnlyFilesTest, PassesReadsOnAndRefusesEveryChange) {
  ReadOnlyFiles files(*files_);
  const auto before = tree_snapshot(temp_.path());
  std::unique_ptr<Stream> read = files.open("C:\\UP\\A.TXT", OpenMode::kBinaryRead);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read_all(*read), "file a");
  // A.TXT was just opened for reading, so this null comes from the mode and not from a missing
  // file.
  EXPECT_EQ(files.open("C:\\UP\\A.TXT", OpenMode::kBinaryUpdate), nullptr);
  EXPECT_EQ(files.open("C:\\UP\\NEW.TXT", OpenMode::kTextWrite), nullptr);
  std::string path;
  EXPECT_EQ(files.create_temporary("C:\\UP", OpenMode::kTextWrite, path), nullptr);
  EXPECT_FALSE(files.rename("C:\\UP\\A.TXT", "C:\\UP\\C.TXT"));
  EXPECT_FALSE(files.replace("C:\\UP\\A.TXT", "C:\\UP\\B.TXT"));
  EXPECT_FALSE(files.remove("C:\\UP\\A.TXT"));
  EXPECT_EQ(files.lock_directory("C:\\UP", 0), nullptr);
  EXPECT_FALSE(files.copy_attributes("C:\\UP\\A.TXT", "C:\\UP\\B.TXT"));
  EXPECT_EQ(files.remove_stale_temporaries("C:\\UP"), 0);
  // The return values show only that failure was reported; this also catches a call that changes
  // something and then returns false.
  EXPECT_EQ(tree_snapshot(temp_.path()), before);

  EXPECT_EQ(found_text(files.find_first("C:\\FILES\\GAME.*")), "GAME.ZIP 9");
  EXPECT_EQ(files.size_of("C:\\UP\\B.TXT"), 6);
  EXPECT_EQ(files.identify("C:\\UP\\"), files_->identify("c:\\up\\"));
  EXPECT_EQ(files.linux_path_of("C:\\UP\\A.TXT"), at("drive/UP/A.TXT"));
  // The check searches as the run does: with the real batched search.
  EXPECT_EQ(files.batched_search(), files_->batched_search());
  // The equality above would hold for two nulls as well.
  ASSERT_NE(files.batched_search(), nullptr);
}

}  // namespace
}  // namespace morvelix
