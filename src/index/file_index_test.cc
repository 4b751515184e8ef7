/*
 * Each test drives a real SQLite database in its own temporary directory through FileIndex, so
 * what it checks has gone through the file and not through a double. The order of opens and closes
 * matters: scopes and reset() close one connection before the next opens, except where two are
 * kept open to check what one sees of the other. The IndexState passed to an open is overwritten
 * by each later one, so it tells only of the last. The entry_holds and index_path tests need no
 * database and work on plain values.
 */
#include "index/file_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::TempDir;

constexpr std::int64_t kSecond = 1'000'000'000;

// Gives null without a failure only for a read-only open, which may rightly find nothing usable,
// so such callers assert the pointer themselves. The reason for a rebuild is dropped here; the
// rebuild test calls FileIndex::open directly to see it.
std::unique_ptr<FileIndex> open_index(const std::string& path, IndexState& state,
                                      IndexAccess access = IndexAccess::kReadWrite) {
  std::string why;
  std::string error;
  std::unique_ptr<FileIndex> index = FileIndex::open(path, access, state, why, error);
  EXPECT_TRUE(index || access == IndexAccess::kReadOnly) << error;
  return index;
}

// A look at the index (the check's, morvelix-index --check's) makes no file beside it, even
// in a directory whose name SQLite would read as a URI's query; and while a node has it open,
// a look sees what that node committed to the WAL.
TEST(FileIndexTest, AReadOnlyOpenMakesNoFileBesideItAndSeesWhatANodeCommitted) {
  TempDir dir;
  // Taken as a URI unescaped, the path would end at the "?", "%41" would turn into "A" and "#b"
  // would be a fragment, so another file would be opened.
  const std::filesystem::path directory = dir.path() / "a ?x=%41#b";
  std::filesystem::create_directory(directory);
  const std::string path = (directory / kIndexFileName).string();
  const FileFacts facts{.device = 1, .inode = 2, .size = 3, .mtime_ns = 4, .ctime_ns = 5};
  IndexState state;
  {
    // The scope closes the only connection, at which SQLite folds the WAL into the database and
    // removes the -wal and -shm files. The first check of names() relies on that.
    std::unique_ptr<FileIndex> index = open_index(path, state);
    ASSERT_TRUE(index->record("/srv/a", "ONE.ZIP", facts, 10));
  }
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      found.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no set order, so they are sorted to compare as a list.
    std::sort(found.begin(), found.end());
    return found;
  };
  ASSERT_EQ(names(), std::vector<std::string>{kIndexFileName});
  {
    std::unique_ptr<FileIndex> look = open_index(path, state, IndexAccess::kReadOnly);
    ASSERT_TRUE(look);
    EXPECT_TRUE(look->find("/srv/a", "ONE.ZIP"));
    // Looked at while the reader is still open, since side files could vanish again when it
    // closes; the check after the scope covers what closing leaves.
    EXPECT_EQ(names(), std::vector<std::string>{kIndexFileName});
  }
  EXPECT_EQ(names(), std::vector<std::string>{kIndexFileName});

  std::unique_ptr<FileIndex> node = open_index(path, state);
  // Without begin() the record is its own transaction, committed on return. The node stays open,
  // so the reader has to take the WAL into account.
  ASSERT_TRUE(node->record("/srv/a", "TWO.ZIP", facts, 20));
  std::unique_ptr<FileIndex> look = open_index(path, state, IndexAccess::kReadOnly);
  ASSERT_TRUE(look);
  EXPECT_TRUE(look->find("/srv/a", "TWO.ZIP"));
}

TEST(FileIndexTest, EntriesLastAcrossOpensAndAreStreamedInOrder) {
  TempDir dir;
  const std::string path = (dir.path() / kIndexFileName).string();
  const FileFacts facts{.device = 3, .inode = 77, .size = 1234, .mtime_ns = 5, .ctime_ns = 6};
  const ContentHash hash = hash_bytes("the bytes");
  IndexState state;
  {
    std::unique_ptr<FileIndex> index = open_index(path, state);
    EXPECT_EQ(state, IndexState::kCreated);
    ASSERT_TRUE(index->begin());
    // "/srv/b" goes in before "/srv/a", so the order checked at the end comes from the query and
    // not from the insertions.
    EXPECT_TRUE(index->record("/srv/b", "TWO.ZIP", facts, 10));
    EXPECT_TRUE(index->record_hash("/srv/a", "ONE.ZIP", facts, 20, hash));
    ASSERT_TRUE(index->commit());
  }
  std::unique_ptr<FileIndex> index = open_index(path, state, IndexAccess::kReadOnly);
  ASSERT_TRUE(index);
  EXPECT_EQ(state, IndexState::kOpened);
  std::optional<IndexEntry> one = index->find("/srv/a", "ONE.ZIP");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->facts, facts);
  EXPECT_EQ(one->recorded_ns, 20);
  EXPECT_EQ(one->hash, hash);
  EXPECT_FALSE(index->find("/srv/b", "TWO.ZIP")->hash);
  // Names match byte for byte: the same name in lower case is another file.
  EXPECT_FALSE(index->find("/srv/a", "one.zip"));
  EXPECT_FALSE(index->record("/srv/c", "X", facts, 1)) << "a read-only index takes nothing";
  std::vector<std::string> order;
  EXPECT_TRUE(
      index->each_entry([&](std::string_view directory, std::string_view name, const IndexEntry&) {
        order.push_back(std::string(directory) + "/" + std::string(name));
        return true;
      }));
  EXPECT_EQ(order, (std::vector<std::string>{"/srv/a/ONE.ZIP", "/srv/b/TWO.ZIP"}));
}

TEST(FileIndexTest, RecordingAFileAgainDropsItsHash) {
  TempDir dir;
  IndexState state;
  std::unique_ptr<FileIndex> index = open_index((dir.path() / kIndexFileName).string(), state);
  FileFacts facts{.size = 1};
  ASSERT_TRUE(index->record_hash("/a", "F", facts, 1, hash_bytes("x")));
  facts.size = 2;
  // The same directory and name replace the entry. The old hash was of the one-byte file, so it
  // must not survive beside the new facts.
  ASSERT_TRUE(index->record("/a", "F", facts, 2));
  EXPECT_FALSE(index->find("/a", "F")->hash);
  ASSERT_TRUE(index->forget("/a", "F"));
  EXPECT_FALSE(index->find("/a", "F"));
}

TEST(FileIndexTest, AnEntryHoldsForTheSameFactsOnceItsFileIsASecondOlder) {
  const FileFacts facts{
      .device = 1, .inode = 2, .size = 3, .mtime_ns = 100 * kSecond, .ctime_ns = 100 * kSecond};
  // The exact edge: 101 s less 100 s is 1,000,000,000 ns, just enough to hold. One nanosecond
  // less, as in the racy copy below, gives 999,999,999 and is refused.
  const IndexEntry entry{.facts = facts, .recorded_ns = 101 * kSecond, .hash = {}, .listing = {}};
  EXPECT_TRUE(entry_holds(entry, facts));
  IndexEntry racy = entry;
  racy.recorded_ns = 101 * kSecond - 1;
  EXPECT_FALSE(entry_holds(racy, facts)) << "written within a second of the entry";
  struct Change {
    const char* what;
    FileFacts facts;
  };
  // Each copy alters one field and leaves the other four, so a comparison that skipped that field
  // would show up under its own label. The mtime moves by a single nanosecond, which a comparison
  // in whole seconds would miss.
  FileFacts other_inode = facts;
  other_inode.inode = 9;
  FileFacts truncated = facts;
  truncated.size = 0;
  FileFacts same_second = facts;
  same_second.mtime_ns += 1;
  FileFacts touched = facts;
  touched.ctime_ns += kSecond;
  FileFacts moved = facts;
  moved.device = 7;
  for (const Change& change : {Change{"another inode", other_inode}, Change{"truncated", truncated},
                               Change{"a nanosecond later", same_second},
                               Change{"its ctime", touched}, Change{"another device", moved}}) {
    EXPECT_FALSE(entry_holds(entry, change.facts)) << change.what;
  }
}

TEST(FileIndexTest, AnIndexNotWholeAndCurrentIsRebuiltNeverRead) {
  TempDir dir;
  const std::string path = (dir.path() / kIndexFileName).string();
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string why;
  };
  // Makes a sound index with one entry, then alters it through a plain SQLite connection. The
  // entry is there so that the later find() would show it if the old contents were read. A failed
  // ASSERT leaves only this lambda, not the test.
  auto sql = [&](const char* statement) {
    IndexState state;
    std::unique_ptr<FileIndex> index = open_index(path, state);
    ASSERT_TRUE(index->record("/a", "F", FileFacts{}, 1));
    // Closes the index's own connection first, so that the plain one alters a file nobody holds.
    index.reset();
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, statement, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);
  };
  const Case cases[] = {
      {"not a database", [&] { dir.write(kIndexFileName, std::string(8192, 'x')); },
       "it is no SQLite database, or a damaged one"},
      {"an old schema", [&] { sql("PRAGMA user_version=0"); },
       "it is of schema version 0, not " + std::to_string(kIndexSchemaVersion)},
      {"another program's", [&] { sql("PRAGMA application_id=7"); },
       "it is not this program's index"},
  };
  for (const Case& c : cases) {
    // Every case starts from no file. A -wal or -shm left from the last case would otherwise lie
    // beside a new database it does not belong to.
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    c.spoil();
    IndexState state;
    std::string why;
    std::string error;
    // The read-only open comes first and must leave the spoiled file alone: had it repaired
    // anything, the open after it would not report kRebuilt with the expected reason.
    EXPECT_FALSE(FileIndex::open(path, IndexAccess::kReadOnly, state, why, error)) << c.what;
    std::unique_ptr<FileIndex> index =
        FileIndex::open(path, IndexAccess::kReadWrite, state, why, error);
    ASSERT_TRUE(index) << c.what << ": " << error;
    EXPECT_EQ(state, IndexState::kRebuilt) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
    EXPECT_FALSE(index->find("/a", "F")) << c.what;
    EXPECT_TRUE(index->record("/a", "F", FileFacts{}, 1)) << c.what;
  }
}

TEST(FileIndexTest, TwoConnectionsShareTheIndex) {
  TempDir dir;
  const std::string path = (dir.path() / kIndexFileName).string();
  IndexState state;
  std::unique_ptr<FileIndex> first = open_index(path, state);
  std::unique_ptr<FileIndex> second = open_index(path, state);
  EXPECT_EQ(state, IndexState::kOpened);
  ASSERT_TRUE(first->begin());
  ASSERT_TRUE(first->record("/a", "F", FileFacts{.size = 5}, 1));
  // In WAL mode a reader does not wait for the open write transaction; it sees the last commit,
  // which has no such entry.
  EXPECT_FALSE(second->find("/a", "F")) << "not committed yet";
  ASSERT_TRUE(first->commit());
  ASSERT_TRUE(second->find("/a", "F"));
  EXPECT_EQ(second->find("/a", "F")->facts.size, 5);
}

TEST(FileIndexTest, ThePathIsTheSettingOrBesideTheStamp) {
  // An empty setting counts as none, and a slash at the end of the directory is not doubled. A
  // setting that is given is the whole path, and the directory then plays no part.
  EXPECT_EQ(index_path("", "/srv/bbs"), "/srv/bbs/MORVELIX.IDX");
  EXPECT_EQ(index_path("", "/srv/bbs/"), "/srv/bbs/MORVELIX.IDX");
  EXPECT_EQ(index_path("/var/cache/m.idx", "/srv/bbs"), "/var/cache/m.idx");
}

}  // namespace
}  // namespace morvelix
