/*
 * Builds small trees of files in a temporary directory, indexes them with a real index file and
 * compares what the index then holds with plain reads of the same files. The helpers open the
 * index, date files back and hold each entry against the disk; the tests change files between
 * builds and look at the counts the builds, the coverage and the check give. Dates matter
 * throughout: an entry made in the second its file was written is not relied on, so files are
 * backdated before a build wherever a test wants their entries to hold.
 */
#include "index/index_build.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "doubles.h"
#include "index/indexed_files.h"
#include "platform/descriptor.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Seconds taken off a file's own mtime, not a point in time.
constexpr std::int64_t kAnHourAgo = 3600;

std::unique_ptr<FileIndex> open_index(const TempDir& dir) {
  IndexState state;
  std::string why;
  std::string error;
  // A failed open is reported here but the null pointer still goes back, since ASSERT_TRUE cannot
  // be used in a function that returns a value. The tests assert on the result before they use it.
  std::unique_ptr<FileIndex> index = FileIndex::open((dir.path() / kIndexFileName).string(),
                                                     IndexAccess::kReadWrite, state, why, error);
  EXPECT_TRUE(index) << error;
  return index;
}

// Dates `path` an hour back, so that its entry is not racy.
void backdate(const fs::path& path) {
  struct stat status;
  ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Access and modification time are both set, on whole seconds. The call itself moves the ctime
  // to now, and the ctime is one of the recorded facts, so a file has to be backdated before the
  // build that indexes it, not after.
  const timespec times[2] = {{status.st_mtim.tv_sec - kAnHourAgo, 0},
                             {status.st_mtim.tv_sec - kAnHourAgo, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void backdate_tree(const fs::path& top) {
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    // is_regular_file follows a link, so without the second test a link's target would be moved
    // back once for its own name and again for the link.
    if (entry.is_regular_file() && !entry.is_symlink()) backdate(entry.path());
  }
}

// Checks every entry for the files of `areas` against a plain read of each file, and that
// the index holds no other entry: the number of files.
std::size_t expect_entries_are_plain(FileIndex& index, const std::vector<std::string>& areas) {
  std::size_t files = 0;
  for (const std::string& area : areas) {
    // The callback returns true even after a mismatch, so one bad entry does not hide those behind
    // it.
    list_regular_files(area, [&](std::string_view name, const FileFacts& facts) {
      ++files;
      const std::string path = joined(area, name);
      std::optional<IndexEntry> entry = index.find(area, name);
      EXPECT_TRUE(entry) << path;
      if (!entry) return true;
      EXPECT_TRUE(entry->facts == facts) << path;
      std::string bytes;
      UniqueFd file = open_descriptor(path.c_str(), O_RDONLY | O_CLOEXEC);
      char block[4096];
      // Reads on through short reads until the end of the file; the descriptor followed links, as
      // the build does for the hash.
      for (ssize_t got; (got = ::read(file.get(), block, sizeof block)) > 0;)
        bytes.append(block, got);
      EXPECT_EQ(entry->hash, hash_bytes(bytes)) << path;
      // Opened a second time without following links, because only the hash is taken through a
      // link. For LINKED.ZIP this open fails and the expected listing is the empty one, which is
      // what read_entry stores for it.
      UniqueFd unfollowed = open_descriptor(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      const StoredListing plain =
          unfollowed.valid() ? read_listing(unfollowed.get(), ArchiveLimits{}) : StoredListing{};
      EXPECT_TRUE(entry->listing) << path;
      if (!entry->listing) return true;
      EXPECT_EQ(entry->listing->format, plain.format) << path;
      EXPECT_EQ(entry->listing->verdict, plain.verdict) << path;
      EXPECT_EQ(entry->listing->members.size(), plain.members.size()) << path;
      // Bounded by both sizes: a differing count is already reported above, and the loop must not
      // run past the shorter list.
      for (std::size_t at = 0; at < plain.members.size() && at < entry->listing->members.size();
           ++at) {
        EXPECT_EQ(entry->listing->members[at].name, plain.members[at].name) << path;
        EXPECT_EQ(entry->listing->members[at].size, plain.members[at].size) << path;
        EXPECT_EQ(entry->listing->members[at].crc32, plain.members[at].crc32) << path;
      }
      return true;
    });
  }
  // Counts the entries of the whole index, not just those of `areas`. As each file was looked up
  // above, equal counts mean there is no extra entry; a test that put one elsewhere must forget it
  // before calling this.
  std::size_t entries = 0;
  index.each_entry([&](std::string_view, std::string_view, const IndexEntry&) {
    ++entries;
    return true;
  });
  EXPECT_EQ(entries, files);
  return files;
}

TEST(IndexBuildTest, EveryEntryIsWhatAPlainReadGivesAndARefreshReadsOnlyWhatChanged) {
  TempDir dir;
  std::vector<std::string> areas;
  for (int area = 0; area < 3; ++area) {
    const std::string name = "area" + std::to_string(area);
    areas.push_back((dir.path() / name).string());
    for (int file = 0; file < 40; ++file) {
      // The area number is part of the size, so files of one name differ between areas: F5.DAT has
      // 5000, 5001 and 5002 bytes. F0.DAT of area0 is empty, like EMPTY below.
      dir.write(
          name + "/F" + std::to_string(file) + ".DAT",
          std::string(static_cast<std::size_t>(file * 1000 + area), static_cast<char>('a' + file)));
    }
  }
  dir.write("area0/EMPTY", "");
  dir.write("elsewhere/TARGET.ZIP", "not an archive");
  // The link is listed as a file of area1, with the facts of a target that lies outside the areas.
  fs::create_symlink(dir.path() / "elsewhere/TARGET.ZIP", dir.path() / "area1/LINKED.ZIP");
  if (have_program("zip")) {
    dir.write("in/A.TXT", "hello world\n");
    const ProgramResult packed =
        ProgramRun(dir.path() / "in",
                   {"zip", "-q", (dir.path() / "area2/GAME.ZIP").string(), "A.TXT"}, {}, {},
                   "/usr/bin/env")
            .finish();
    ASSERT_EQ(packed.status, 0) << packed.output;
  }
  backdate_tree(dir.path());
  std::unique_ptr<FileIndex> index = open_index(dir);
  ASSERT_TRUE(index);
  BuildProgress last;
  // The build reports once more at its end, so the last report kept holds the final counts.
  auto keep_last = [&last](const BuildProgress& progress) { last = progress; };
  ASSERT_TRUE(build_index(*index, areas, keep_last));
  const std::size_t files = expect_entries_are_plain(*index, areas);
  EXPECT_EQ(last.total_files, files);
  EXPECT_EQ(last.files, files);
  EXPECT_EQ(last.read, files);
  EXPECT_EQ(last.failed, 0u);
  if (have_program("zip")) {
    EXPECT_EQ(index->find(areas[2], "GAME.ZIP")->listing->members.size(), 1u);
  }
  const IndexCoverage coverage = index_coverage(*index, areas);
  EXPECT_EQ(coverage.indexed, files);
  EXPECT_EQ(coverage.stale, 0u);
  // Only GAME.ZIP is an archive that can be listed; LINKED.ZIP has a listing, but an empty one.
  EXPECT_EQ(coverage.archives_listed, have_program("zip") ? 1u : 0u);

  ASSERT_TRUE(build_index(*index, areas, keep_last));
  EXPECT_EQ(last.files, files);
  EXPECT_EQ(last.read, 0u) << "nothing changed";

  // Changes that keep the size, and some the time too.
  struct stat before;
  ASSERT_EQ(::stat((dir.path() / "area0/F5.DAT").c_str(), &before), 0);
  // Still 5000 bytes, and its old mtime is put back below; of the recorded facts only the ctime,
  // which utimensat cannot set back, tells that the content is new.
  dir.write("area0/F5.DAT", std::string(5000, 'X'));
  const timespec old_times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "area0/F5.DAT").c_str(), old_times, 0), 0);
  dir.write("replacement", std::string(6001, 'Y'));
  ASSERT_EQ(::stat((dir.path() / "area0/F6.DAT").c_str(), &before), 0);
  const timespec replaced_times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "replacement").c_str(), replaced_times, 0), 0);
  // The renamed file brings its own inode, and 6001 bytes in place of 6000, under the old mtime.
  fs::rename(dir.path() / "replacement", dir.path() / "area0/F6.DAT");
  fs::resize_file(dir.path() / "area2/F7.DAT", 10);
  fs::remove(dir.path() / "area2/F8.DAT");
  backdate(dir.write("area2/NEW.DAT", "new"));
  // The entries go by directory path, so those of the old area1 now point at names that are no
  // longer there. Only F6.DAT exists again, as another file.
  fs::rename(dir.path() / "area1", dir.path() / "moved");
  fs::create_directory(dir.path() / "area1");
  dir.write("area1/F6.DAT", "in the new directory");
  backdate_tree(dir.path() / "area1");
  // An entry of a file outside the areas stays while its file is there.
  ASSERT_TRUE(index->put((dir.path() / "elsewhere").string(), "TARGET.ZIP",
                         IndexEntry{FileFacts{}, 0, std::nullopt, std::nullopt}));
  // Both entries carry empty facts that match nothing on the disk. TARGET.ZIP stays all the same,
  // because dropping goes by whether the file is there, not by its facts.
  ASSERT_TRUE(index->put((dir.path() / "elsewhere").string(), "GONE.ZIP",
                         IndexEntry{FileFacts{}, 0, std::nullopt, std::nullopt}));

  ASSERT_TRUE(build_index(*index, areas, keep_last));
  EXPECT_EQ(last.read, 5u) << "the rewritten, the replaced, the truncated, the new, area1's";
  // Area1 had 41 entries, 40 DAT files and the link; F6.DAT is renewed, so 40 go, and F8.DAT and
  // GONE.ZIP make it 42.
  EXPECT_EQ(last.dropped, 40u + 1u + 1u) << "area1's old files but F6.DAT, F8.DAT, GONE.ZIP";
  EXPECT_TRUE(index->find((dir.path() / "elsewhere").string(), "TARGET.ZIP"));
  ASSERT_TRUE(index->forget((dir.path() / "elsewhere").string(), "TARGET.ZIP"));
  // Area1 went from 41 files to 1, and in area2 NEW.DAT makes up for F8.DAT, so the total is down
  // by 40.
  EXPECT_EQ(expect_entries_are_plain(*index, areas), files - 40u);
}

TEST(IndexBuildTest, TheCheckNamesWhatChangedUnderTheIndex) {
  TempDir dir;
  dir.write("one/A.ZIP", "aaaa");
  dir.write("one/B.TXT", "bb");
  dir.write("two/C.ARJ", "c");
  std::unique_ptr<FileIndex> index = open_index(dir);
  ASSERT_TRUE(index);
  const std::vector<std::string> areas = {(dir.path() / "one").string(),
                                          (dir.path() / "two").string()};
  BuildProgress last;
  auto keep_last = [&last](const BuildProgress& progress) { last = progress; };
  ASSERT_TRUE(build_index(*index, areas, keep_last));
  EXPECT_EQ(last.total_files, 3u);
  // 4 + 2 + 1 bytes.
  EXPECT_EQ(last.total_bytes, 7u);
  EXPECT_EQ(last.read, 3u);
  const IndexCoverage coverage = index_coverage(*index, areas);
  EXPECT_EQ(coverage.files, 3u);
  EXPECT_EQ(coverage.indexed, 0u) << "files written this second are never trusted";
  EXPECT_EQ(coverage.stale, 3u);
  EXPECT_EQ(coverage.partial, 0u);
  IndexCheck check;
  ASSERT_TRUE(check_index(*index, check));
  EXPECT_EQ(check.entries, 3u);
  // The check compares only the facts, so all three hold here although the coverage just called
  // them stale: the coverage also rejects an entry made in the second its file was written.
  EXPECT_EQ(check.holding, 3u);

  fs::remove(dir.path() / "one/B.TXT");
  // Seven bytes in place of one, so the size alone gives the change away even if the clock has
  // hardly moved.
  dir.write("two/C.ARJ", "changed");
  // A fresh result, so that no count or path of the first check remains in it.
  check = IndexCheck{};
  ASSERT_TRUE(check_index(*index, check));
  EXPECT_EQ(check.holding, 1u);
  EXPECT_EQ(check.changed, 1u);
  EXPECT_EQ(check.missing, 1u);
  EXPECT_EQ(check.differing.size(), 2u);

  // The files just written are racy and read again; the gone one is dropped.
  ASSERT_TRUE(build_index(*index, areas, keep_last));
  EXPECT_EQ(last.files, 2u);
  // A.ZIP did not change but is read again with C.ARJ, as its entry was made too soon after the
  // file was written.
  EXPECT_EQ(last.read, 2u);
  EXPECT_EQ(last.dropped, 1u);
  EXPECT_EQ(index->find(areas[1], "C.ARJ")->hash, hash_bytes("changed"));
  EXPECT_FALSE(index->find(areas[0], "B.TXT"));
}

// What a door run leaves, an entry with the hash only, holds but is not whole; an entry the
// file no longer matches is stale; a file with no entry is neither.
TEST(IndexBuildTest, TheCoverageTellsWholePartialAndStaleEntriesApart) {
  TempDir dir;
  // The first four bytes are those of a ZIP member, enough to be taken for an archive, while the
  // rest cannot be listed. The space ends the escape: a b straight after \x04 would be read as
  // another hex digit.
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
  std::vector<char> block(4096);
  for (const char* name : {"WHOLE.ZIP", "CHANGED.TXT"}) {
    // read_entry gives hash and listing together. CHANGED.TXT is no archive, and its listing is
    // present but empty.
    std::optional<IndexEntry> entry = read_entry(area, name, ArchiveLimits{}, block);
    ASSERT_TRUE(entry) << name;
    ASSERT_TRUE(index->put(area, name, *entry)) << name;
  }
  struct stat status;
  ASSERT_EQ(::stat((dir.path() / "area/HASHED.TXT").c_str(), &status), 0);
  // Stores the hash without a listing, which is what makes this entry partial.
  ASSERT_TRUE(index->record_hash(area, "HASHED.TXT", facts_of(status), wall_clock_ns(),
                                 hash_bytes("hashed")));
  // 13 bytes instead of 7 and a new mtime: the entry has everything but no longer fits the file.
  dir.write("area/CHANGED.TXT", "changed again");

  // WHOLE.ZIP is indexed, HASHED.TXT partial, CHANGED.TXT stale, and NEW.TXT counts only among the
  // files, so the three kinds add up to 3 of 4. WHOLE.ZIP counts as indexed because its listing
  // was tried, yet not as listed because that failed.
  EXPECT_EQ(index_coverage(*index, {area}), (IndexCoverage{.files = 4,
                                                           .indexed = 1,
                                                           .partial = 1,
                                                           .stale = 1,
                                                           .archives = 1,
                                                           .archives_listed = 0}));
}

}  // namespace
}  // namespace morvelix
