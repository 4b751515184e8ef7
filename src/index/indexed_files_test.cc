/*
 * Tests the listing, the hashing and the taking in against a temporary directory, the last two
 * with an index opened there. The hashing test first follows one entry: each call gets a fresh
 * stat of the file, to be held against what the call before recorded. The `read` flag tells a hash
 * taken from the index from one computed again, which unchanged bytes make equal.
 */
#include "index/indexed_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

FileFacts facts_of_path(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return facts_of(status);
}

// Sets the modification time of `path` to `seconds` since the epoch, nanoseconds 0.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  // The access time comes first, then the modification time. The change time moves to now and
  // cannot be set back this way.
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(IndexedFilesTest, ListsTheRegularFilesFindFirstWouldFind) {
  TempDir dir;
  dir.write("area/GAME.ZIP", "zip");
  dir.write("area/.hidden", "x");
  dir.write("area/SUB/INNER.ZIP", "inner");
  dir.write("elsewhere/TARGET", "target");
  fs::create_symlink(dir.path() / "elsewhere/TARGET", dir.path() / "area/LINKED.ARJ");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "area/DANGLING");
  std::set<std::string> names;
  EXPECT_TRUE(list_regular_files((dir.path() / "area").string(),
                                 [&](std::string_view name, const FileFacts& facts) {
                                   names.insert(std::string(name));
                                   EXPECT_GT(facts.size, 0);
                                   return true;
                                 }));
  // LINKED.ARJ comes under the link's own name though its target lies outside the directory; SUB
  // is left out and not descended into.
  EXPECT_EQ(names, (std::set<std::string>{"GAME.ZIP", "LINKED.ARJ"}));
  EXPECT_FALSE(list_regular_files((dir.path() / "missing").string(),
                                  [](std::string_view, const FileFacts&) { return true; }));
}

// The hash read from the index is the one of the bytes on disk, whatever changed under the
// index: every change below keeps the size, and most keep the time.
TEST(IndexedFilesTest, AHashIsTakenFromTheIndexOnlyWhileItsEntryHolds) {
  TempDir dir;
  IndexState state;
  std::string why;
  std::string error;
  std::unique_ptr<FileIndex> index = FileIndex::open((dir.path() / kIndexFileName).string(),
                                                     IndexAccess::kReadWrite, state, why, error);
  ASSERT_TRUE(index) << error;
  const std::string area = (dir.path() / "area").string();
  const fs::path file = dir.write("area/GAME.ZIP", "first bytes");
  const std::int64_t old_time = 1'000'000'000;  // 2001: long before the entry
  set_mtime(file, old_time);
  bool read = false;
  ASSERT_EQ(hash_of(index.get(), area, "GAME.ZIP", facts_of_path(file), read),
            hash_bytes("first bytes"));
  EXPECT_TRUE(read);
  // `read` is still true from the first call, so the check below also shows that hash_of clears
  // it.
  EXPECT_EQ(hash_of(index.get(), area, "GAME.ZIP", facts_of_path(file), read),
            hash_bytes("first bytes"));
  EXPECT_FALSE(read) << "an entry that holds is not read again";

  struct Change {
    const char* what;
    std::function<void()> make;
    std::string bytes;
  };
  // The changes run in order on one file, each on what the last one left: the texts before the
  // truncation are all 11 bytes long, and it keeps the first 3 of "third bytes".
  const Change changes[] = {
      {"replaced by another inode of the same size and time",
       [&] {
         // Both files exist at once until the rename, so the new one cannot have been given the
         // old one's inode number.
         dir.write("area/NEW", "other bytes");
         set_mtime(dir.path() / "area/NEW", old_time);
         fs::rename(dir.path() / "area/NEW", file);
       },
       "other bytes"},
      {"rewritten in place, its time set back",
       [&] {
         dir.write("area/GAME.ZIP", "third bytes");
         set_mtime(file, old_time);
       },
       "third bytes"},
      {"truncated", [&] { fs::resize_file(file, 3); }, "thi"},
  };
  for (const Change& change : changes) {
    change.make();
    // A stale entry would give the hash of the bytes as they were before this change.
    EXPECT_EQ(hash_of(index.get(), area, "GAME.ZIP", facts_of_path(file), read),
              hash_bytes(change.bytes))
        << change.what;
    EXPECT_TRUE(read) << change.what;
  }

  // A file written now is racy: its entry is never trusted, so a change within the same
  // second, which may leave every fact as it was, is still seen.
  dir.write("area/NOW.ZIP", "now 1");
  const FileFacts now = facts_of_path(dir.path() / "area/NOW.ZIP");
  ASSERT_EQ(hash_of(index.get(), area, "NOW.ZIP", now, read), hash_bytes("now 1"));
  EXPECT_TRUE(read);
  // The same `now` is passed again, so no difference in the facts can cause this second read.
  EXPECT_EQ(hash_of(index.get(), area, "NOW.ZIP", now, read), hash_bytes("now 1"));
  EXPECT_TRUE(read) << "a racy entry is read again";
}

TEST(IndexedFilesTest, TakingInRecordsOnlyWhatChanged) {
  TempDir dir;
  IndexState state;
  std::string why;
  std::string error;
  std::unique_ptr<FileIndex> index = FileIndex::open((dir.path() / kIndexFileName).string(),
                                                     IndexAccess::kReadWrite, state, why, error);
  ASSERT_TRUE(index) << error;
  // No file stands behind these facts: taking in needs only the names and the facts it is given.
  FileFacts facts{.device = 1, .inode = 2, .size = 3};
  EXPECT_EQ(take_in(*index, "/a", "F", facts), TakenIn::kRecorded);
  EXPECT_EQ(take_in(*index, "/a", "F", facts), TakenIn::kKnown);
  // One differing fact is enough: the device stays 1 and the size 3.
  facts.inode = 4;
  EXPECT_EQ(take_in(*index, "/a", "F", facts), TakenIn::kRecorded);
}

}  // namespace
}  // namespace morvelix
