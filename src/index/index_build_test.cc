#include "index/index_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "doubles.h"
#include "index/indexed_files.h"

namespace morvelix {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(IndexBuildTest, ABuildTakesInEveryFileOnceAndDropsTheGone) {
  TempDir dir;
  dir.write("one/A.ZIP", "aaaa");
  dir.write("one/B.TXT", "bb");
  dir.write("two/C.ARJ", "c");
  IndexState state;
  std::string why;
  std::string error;
  std::unique_ptr<FileIndex> index = FileIndex::open((dir.path() / kIndexFileName).string(),
                                                     IndexAccess::kReadWrite, state, why, error);
  ASSERT_TRUE(index) << error;
  const std::vector<std::string> areas = {(dir.path() / "one").string(),
                                          (dir.path() / "two").string()};
  BuildProgress last;
  auto keep_last = [&last](const BuildProgress& progress) { last = progress; };
  ASSERT_TRUE(build_index(*index, areas, keep_last));
  EXPECT_EQ(last.total_files, 3u);
  EXPECT_EQ(last.total_bytes, 7u);
  EXPECT_EQ(last.files, 3u);
  EXPECT_EQ(last.read, 3u);
  std::optional<IndexEntry> entry = index->find(areas[0], "A.ZIP");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->hash, hash_bytes("aaaa"));
  ASSERT_TRUE(entry->listing);
  EXPECT_EQ(entry->listing->format, ArchiveFormat::kNone);

  const IndexCoverage coverage = index_coverage(*index, areas);
  EXPECT_EQ(coverage.files, 3u);
  EXPECT_EQ(coverage.indexed, 0u) << "files written this second are never trusted";
  EXPECT_EQ(coverage.stale, 3u);
  EXPECT_EQ(coverage.partial, 0u);
  IndexCheck check;
  ASSERT_TRUE(check_index(*index, check));
  EXPECT_EQ(check.entries, 3u);
  EXPECT_EQ(check.holding, 3u);

  fs::remove(dir.path() / "one/B.TXT");
  dir.write("two/C.ARJ", "changed");
  check = IndexCheck{};
  ASSERT_TRUE(check_index(*index, check));
  EXPECT_EQ(check.holding, 1u);
  EXPECT_EQ(check.changed, 1u);
  EXPECT_EQ(check.missing, 1u);
  EXPECT_EQ(check.differing.size(), 2u);

  // The files just written are racy and read again; the gone one is dropped.
  ASSERT_TRUE(build_index(*index, areas, keep_last));
  EXPECT_EQ(last.files, 2u);
  EXPECT_EQ(last.dropped, 1u);
  EXPECT_EQ(index->find(areas[1], "C.ARJ")->hash, hash_bytes("changed"));
  EXPECT_FALSE(index->find(areas[0], "B.TXT"));
}

// What a door run leaves, an entry with the hash only, holds but is not whole; an entry the
// file no longer matches is stale; a file with no entry is neither.
TEST(IndexBuildTest, TheCoverageTellsWholePartialAndStaleEntriesApart) {
  TempDir dir;
  dir.write("area/WHOLE.ZIP", "PK\x03\x04 broken");
  dir.write("area/HASHED.TXT", "hashed");
  dir.write("area/CHANGED.TXT", "changed");
  dir.write("area/NEW.TXT", "new");
  const std::string area = (dir.path() / "area").string();
  for (const char* name : {"WHOLE.ZIP", "HASHED.TXT", "CHANGED.TXT", "NEW.TXT"}) {
    fs::last_write_time(dir.path() / "area" / name,
                        fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  IndexState state;
  std::string why;
  std::string error;
  std::unique_ptr<FileIndex> index = FileIndex::open((dir.path() / kIndexFileName).string(),
                                                     IndexAccess::kReadWrite, state, why, error);
  ASSERT_TRUE(index) << error;
  ASSERT_TRUE(read_entry(*index, area, "WHOLE.ZIP", ArchiveLimits{}));
  ASSERT_TRUE(read_entry(*index, area, "CHANGED.TXT", ArchiveLimits{}));
  struct stat status;
  ASSERT_EQ(::stat((dir.path() / "area/HASHED.TXT").c_str(), &status), 0);
  ASSERT_TRUE(index->record_hash(area, "HASHED.TXT", facts_of(status), wall_clock_ns(),
                                 hash_bytes("hashed")));
  dir.write("area/CHANGED.TXT", "changed again");

  EXPECT_EQ(index_coverage(*index, {area}), (IndexCoverage{.files = 4,
                                                           .indexed = 1,
                                                           .partial = 1,
                                                           .stale = 1,
                                                           .archives = 1,
                                                           .archives_listed = 0}));
}

}  // namespace
}  // namespace morvelix
