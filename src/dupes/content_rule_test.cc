/*
 * Runs the same-bytes search on real files in a temporary directory and checks which file it names
 * as the duplicate. The fixture builds the drive and the area list, and its plain() helper is a
 * second, naive search whose answer serves as the reference. The search is run without an index,
 * with a fresh one and with one reopened from its file, since all of them have to agree. Changes
 * to the tree, a damaged index and large areas then test whether that agreement and the area order
 * hold.
 */
#include "dupes/content_rule.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "doubles.h"
#include "dupes/decision.h"
#include "dupes/journal_words.h"

namespace morvelix {
namespace {

using testing::area_record_bytes;
using testing::TempDir;
namespace fs = std::filesystem;

// A host in a temporary directory: drive C:, FILES.RA with the areas C:\FILES\ONE (security
// 0), C:\FILES\TWO (0) and C:\FILES\HIGH (50), and the upload directory C:\BBS\UPLOAD\.
class ContentRuleTest : public ::testing::Test {
 protected:
  // The records are written in the order of kAreas, which makes that array the file order the
  // tests expect. The policy holds the content rule alone, so no name rule can answer first when a
  // test goes through decide().
  ContentRuleTest()
      : drive_(dir_.path() / "c"),
        files_(
            make_dos_file_services({{"MORVELIX_DRIVE_C", drive_.string()}}, dir_.path().string())) {
    std::string list;
    for (const auto& [path, security] : kAreas) list += area_record_bytes(path, security);
    dir_.write(kAreaListName, list);
    for (const char* area : {"ONE", "TWO", "HIGH"}) fs::create_directories(drive_ / "FILES" / area);
    fs::create_directories(drive_ / "BBS/UPLOAD");
    policy_.match = {MatchRule::kContent};
  }

  // Writes the file before parsing a log line that names it, so the entry refers to a file that
  // exists. A test that wants a missing upload calls parse_upload_line directly.
  UploadEntry upload(const std::string& name, std::string_view bytes) {
    dir_.write("c/BBS/UPLOAD/" + name, bytes);
    return *parse_upload_line("> 15:00:00 Upload [x] C:\\BBS\\UPLOAD\\" + name);
  }

  // The index, opened afresh from its file.
  std::unique_ptr<FileIndex> open_index() {
    // Opening from the file each time means a search can use only what an earlier one stored on
    // disk, not what it held in memory.
    IndexState state;
    std::string why;
    std::string error;
    std::unique_ptr<FileIndex> index = FileIndex::open((dir_.path() / kIndexFileName).string(),
                                                       IndexAccess::kReadWrite, state, why, error);
    EXPECT_TRUE(index) << error;
    return index;
  }

  // What the plain search finds for `upload`: every file of every area searched read
  // whole and compared, in file order and directory order.
  std::optional<std::string> plain(const UploadEntry& upload) {
    // Shares no code with the search under test: it uses neither sizes nor hashes, only whole
    // contents, so an error in those shortcuts shows up as a different answer.
    const std::string own = read_all(drive_ / "BBS/UPLOAD" / upload.file_name);
    struct stat upload_status;
    ::stat((drive_ / "BBS/UPLOAD" / upload.file_name).c_str(), &upload_status);
    for (const auto& [path, security] : kAreas) {
      // With the caller's security at 10, the two areas at 0 are read and HIGH at 50 is passed
      // over.
      if (security > counters_.security) continue;
      const std::string_view text(path);
      // Takes what follows the last backslash, so C:\FILES\TWO becomes FILES/TWO under the drive's
      // directory.
      const fs::path directory = drive_ / "FILES" / text.substr(text.rfind('\\') + 1);
      // With an error code given, a directory that cannot be opened yields an empty iteration
      // instead of an exception.
      std::error_code failure;
      for (const fs::directory_entry& entry : fs::directory_iterator(directory, failure)) {
        const std::string name = entry.path().filename().string();
        struct stat status;
        // Passes over dot names, whatever is not a regular file, and the upload itself under
        // another link, the same files the search has to leave out.
        if (name[0] == '.' || ::stat(entry.path().c_str(), &status) != 0 ||
            !S_ISREG(status.st_mode) ||
            (status.st_ino == upload_status.st_ino && status.st_dev == upload_status.st_dev)) {
          continue;
        }
        if (read_all(entry.path()) == own) return std::string(path) + "\\" + name;
      }
    }
    return std::nullopt;
  }

  static std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Gives the answer in the form plain() does, a DOS path or nothing, so that the two can be
  // compared directly. A null index makes the search read every candidate.
  std::optional<std::string> indexed(const UploadEntry& upload, FileIndex* index) {
    const UploadEntry* one[] = {&upload};
    SearchResult result = find_same_bytes(*files_, one, counters_, policy_, index).front();
    if (!result.duplicate) return std::nullopt;
    return found_path(*result.duplicate);
  }

  static constexpr std::pair<const char*, std::int16_t> kAreas[] = {
      {"C:\\FILES\\ONE", 0}, {"C:\\FILES\\TWO", 0}, {"C:\\FILES\\HIGH", 50}};
  // The order of these members matters: drive_ is built from dir_, and files_ from both.
  TempDir dir_;
  fs::path drive_;
  std::unique_ptr<FileServices> files_;
  Policy policy_;
  UserCounters counters_{.security = 10, .uploads = 5, .upload_kb = 100, .today_kb = 50};
};

TEST_F(ContentRuleTest, TheSameBytesUnderAnyNameAreADuplicateWithTheirEvidence) {
  const std::string bytes(3000, 'g');
  // Comes first in file order and passes the size test, so only its bytes can rule it out.
  dir_.write("c/FILES/ONE/OTHER.ZIP", std::string(3000, 'h'));  // the same size, other bytes
  dir_.write("c/FILES/TWO/GAME.ARJ", bytes);
  dir_.write("c/FILES/HIGH/FIRST.ZIP", bytes);  // above the caller
  const UploadEntry renamed = upload("GAME2.ZIP", bytes);
  const UploadEntry* one[] = {&renamed};
  SearchResult result = find_same_bytes(*files_, one, counters_, policy_, nullptr).front();
  ASSERT_TRUE(result.duplicate);
  EXPECT_EQ(found_path(*result.duplicate), "C:\\FILES\\TWO\\GAME.ARJ");
  EXPECT_EQ(result.duplicate->area.area_path, "C:\\FILES\\TWO");
  // 3000 bytes are 2.93 KB, and the match carries the whole kilobytes, 2.
  EXPECT_EQ(result.duplicate->kilobytes, 2);
  EXPECT_EQ(result.duplicate->evidence,
            "same bytes as C:\\FILES\\TWO\\GAME.ARJ, compared byte for byte");

  std::optional<UploadDecision> decision = decide(*files_, renamed, counters_, policy_);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->verdict, Verdict::kRemove);
  EXPECT_EQ(reason_name(decision->reason), "same-bytes");
}

TEST_F(ContentRuleTest, NoDuplicateWhereNoOtherFileHoldsTheBytes) {
  const std::string bytes = "unique bytes";
  const UploadEntry fresh = upload("NEW.ZIP", bytes);
  // The upload itself, linked into an area, is no duplicate of itself.
  fs::create_hard_link(drive_ / "BBS/UPLOAD/NEW.ZIP", drive_ / "FILES/ONE/LINK.ZIP");
  // These three are each ruled out for one reason: a dot name, a size one byte larger, and a place
  // in a subdirectory, which the walk does not enter.
  dir_.write("c/FILES/TWO/.HIDDEN", bytes);
  dir_.write("c/FILES/TWO/LONGER.ZIP", bytes + "!");
  fs::create_directories(drive_ / "FILES/TWO/SUB");
  dir_.write("c/FILES/TWO/SUB/DEEP.ZIP", bytes);
  EXPECT_EQ(indexed(fresh, nullptr), std::nullopt);
  std::unique_ptr<FileIndex> index = open_index();
  EXPECT_EQ(indexed(fresh, index.get()), std::nullopt);

  // Only the log line exists, no file, so the upload is expected to be marked unreadable.
  const UploadEntry gone = *parse_upload_line("> 15:00:00 Upload [x] C:\\BBS\\UPLOAD\\GONE.ZIP");
  const UploadEntry* one[] = {&gone};
  EXPECT_TRUE(
      find_same_bytes(*files_, one, counters_, policy_, index.get()).front().upload_unreadable);
}

// The indexed search gives the plain search's answer on a tree with copies, near copies
// and files of one size, and again after each change made under the index.
TEST_F(ContentRuleTest, TheIndexedSearchEqualsThePlainOneThroughChanges) {
  const std::string bytes(5000, 'a');
  // The near copy differs in its last byte alone and has the same size, so neither the size nor a
  // comparison of the beginning can tell it from the upload.
  std::string near = bytes;
  near[4999] = 'b';
  dir_.write("c/FILES/ONE/NEAR.ZIP", near);
  dir_.write("c/FILES/ONE/SMALL.ZIP", "small");
  dir_.write("c/FILES/TWO/COPY.ARJ", bytes);
  dir_.write("c/FILES/TWO/NEAR2.LZH", near);
  const UploadEntry target = upload("UP.ZIP", bytes);
  const std::int64_t old_time = 1'000'000'000;
  // Gives a file one fixed time, so that a changed file can be made to show the same size and
  // modification time as before.
  auto set_old = [&](const std::string& relative) {
    const timespec times[2] = {{old_time, 0}, {old_time, 0}};
    ::utimensat(AT_FDCWD, (drive_ / relative).c_str(), times, 0);
  };
  for (const char* file : {"FILES/ONE/NEAR.ZIP", "FILES/TWO/COPY.ARJ", "FILES/TWO/NEAR2.LZH"}) {
    set_old(file);
  }
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // The changes build on each other, so their order matters. The answers run: TWO\COPY.ARJ at
  // first; ONE\NEAR.ZIP once it holds the bytes; TWO\COPY.ARJ again when it is set back; nothing
  // after the truncation to 10 bytes; TWO\NEAR2.LZH when that gets the bytes; nothing while TWO is
  // replaced, as OLD is no area; and TWO\NEAR2.LZH when the directory returns.
  const Change changes[] = {
      {"nothing yet", [] {}},
      {"the near copy replaced by the bytes, another inode, the same size and time",
       [&] {
         dir_.write("c/FILES/ONE/NEW", bytes);
         set_old("FILES/ONE/NEW");
         // The rename puts a new inode under the old name, while size and modification time stay
         // as they were.
         fs::rename(drive_ / "FILES/ONE/NEW", drive_ / "FILES/ONE/NEAR.ZIP");
       }},
      {"that copy changed within the same second, its time set back",
       [&] {
         dir_.write("c/FILES/ONE/NEAR.ZIP", near);
         set_old("FILES/ONE/NEAR.ZIP");
       }},
      {"the copy truncated", [&] { fs::resize_file(drive_ / "FILES/TWO/COPY.ARJ", 10); }},
      {"the near copy in TWO made the copy", [&] { dir_.write("c/FILES/TWO/NEAR2.LZH", bytes); }},
      {"the area's directory renamed away and another put in its place",
       [&] {
         fs::rename(drive_ / "FILES/TWO", drive_ / "FILES/OLD");
         fs::create_directories(drive_ / "FILES/TWO");
         dir_.write("c/FILES/TWO/MOVED.ZIP", near);
       }},
      {"the old directory back",
       [&] {
         fs::remove_all(drive_ / "FILES/TWO");
         fs::rename(drive_ / "FILES/OLD", drive_ / "FILES/TWO");
       }},
  };
  for (const Change& change : changes) {
    change.make();
    const std::optional<std::string> expected = plain(target);
    EXPECT_EQ(indexed(target, nullptr), expected) << change.what << " (no index)";
    // The first pass meets an index from before the change, the second one reopened after the
    // first has brought it up to date.
    for (int pass = 0; pass < 2; ++pass) {
      std::unique_ptr<FileIndex> index = open_index();
      EXPECT_EQ(indexed(target, index.get()), expected) << change.what << ", pass " << pass;
    }
  }
}

// A directory larger than the walk lists ahead is searched in its turn, and an index whose
// pages were damaged after a door opened it (which checks only its header) stops being
// used: the answers stay those of the plain search.
TEST_F(ContentRuleTest, ALargeDirectoryAndADamagedIndexGiveThePlainAnswer) {
  const std::string bytes(700, 'q');
  // The fillers repeat one letter from 'a' to 'p' (i % 16 is at most 15), never 'q', so F2400.ZIP
  // is the only match in ONE although all 2500 files have the upload's size.
  for (int i = 0; i < 2500; ++i) {
    dir_.write("c/FILES/ONE/F" + std::to_string(i) + ".ZIP",
               i == 2400 ? bytes : std::string(700, 'a' + static_cast<char>(i % 16)));
  }
  dir_.write("c/FILES/TWO/COPY.ARJ", bytes);
  // The recursive iteration yields the area directories too, so they get the old time along with
  // their files.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(drive_ / "FILES")) {
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
  }
  const UploadEntry target = upload("UP.ZIP", bytes);
  const std::optional<std::string> expected = plain(target);
  ASSERT_EQ(expected, "C:\\FILES\\ONE\\F2400.ZIP");
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<FileIndex> index = open_index();
    EXPECT_EQ(indexed(target, index.get()), expected) << "pass " << pass;
  }

  // Every page after the first overwritten: the header still reads as an index.
  const fs::path index_file = dir_.path() / kIndexFileName;
  // Pages still waiting in the write-ahead log would be read in place of the overwritten ones, and
  // the damage would go unnoticed.
  ASSERT_FALSE(fs::exists(fs::path(index_file.string() + "-wal")) &&
               fs::file_size(fs::path(index_file.string() + "-wal")) > 0);
  {
    // Opening for both reading and writing keeps the existing contents. The garbage is 4096 bytes
    // shorter than the file and starts at 4096, so the length does not change.
    std::fstream damaged(index_file, std::ios::in | std::ios::out | std::ios::binary);
    damaged.seekp(4096);
    const std::string garbage(static_cast<std::size_t>(fs::file_size(index_file)) - 4096, '\x5a');
    damaged.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  IndexState state;
  std::string why;
  std::string error;
  std::unique_ptr<FileIndex> index = FileIndex::open(index_file.string(), IndexAccess::kReadWrite,
                                                     state, why, error, IndexOpenCheck::kHeader);
  ASSERT_TRUE(index) << error;
  EXPECT_EQ(indexed(target, index.get()), expected);
  // Searches again through the same index object after its damage was met. With the first match
  // gone the answer must move on to the copy in TWO, not repeat the earlier one.
  fs::remove(drive_ / "FILES/ONE/F2400.ZIP");
  EXPECT_EQ(indexed(target, index.get()), "C:\\FILES\\TWO\\COPY.ARJ");
}

// Areas that together hold more files than the walk lists at once (18,000 here, of which at
// most 16 areas can be taken before the files held pass 8,192) are searched in their order
// all the same: the only copy lies in the last of them.
TEST(ContentRuleBatchTest, ManyAreasListedInSeveralBatchesKeepTheirOrder) {
  TempDir dir;
  const fs::path drive = dir.path() / "c";
  std::unique_ptr<FileServices> files =
      make_dos_file_services({{"MORVELIX_DRIVE_C", drive.string()}}, dir.path().string());
  constexpr int kAreas = 18;
  constexpr int kFilesEach = 1000;
  const std::string bytes(64, 'c');
  std::string list;
  for (int area = 0; area < kAreas; ++area) {
    const std::string name = std::string("A").append(std::to_string(area));
    // The order of the records sets the order of the areas, not their names: A10 comes after A9
    // here, though it sorts before A2.
    list += area_record_bytes(std::string("C:\\FILES\\").append(name), 0);
    fs::create_directories(drive / "FILES" / name);
    for (int i = 0; i < kFilesEach; ++i) {
      // Only A17\F999 is a copy. In each area the ten files F0, F100 and so on to F900 keep the
      // upload's 64 bytes in length with one byte changed, so they must be hashed; the other
      // fillers have 65 bytes and drop out by size.
      const bool copy = area == kAreas - 1 && i == kFilesEach - 1;
      std::string other = bytes;
      other[static_cast<std::size_t>(i % 64)] = 'd';  // the same size, other bytes
      if (i % 100 != 0) other += 'd';                 // another size
      dir.write("c/FILES/" + name + "/F" + std::to_string(i), copy ? bytes : other);
    }
  }
  dir.write(kAreaListName, list);
  fs::create_directories(drive / "BBS/UPLOAD");
  dir.write("c/BBS/UPLOAD/UP.ZIP", bytes);
  const UploadEntry upload = *parse_upload_line("> 15:00:00 Upload [x] C:\\BBS\\UPLOAD\\UP.ZIP");
  const UploadEntry* one[] = {&upload};
  Policy policy;
  policy.match = {MatchRule::kContent};
  const UserCounters counters{.security = 10, .uploads = 5, .upload_kb = 100, .today_kb = 50};
  // Pass 0 has no index, pass 1 starts with a new one and fills it, and pass 2 reopens what pass 1
  // stored.
  for (int pass = 0; pass < 3; ++pass) {
    IndexState state;
    std::string why;
    std::string error;
    std::unique_ptr<FileIndex> index =
        pass == 0 ? nullptr
                  : FileIndex::open((dir.path() / kIndexFileName).string(), IndexAccess::kReadWrite,
                                    state, why, error);
    SearchResult result = find_same_bytes(*files, one, counters, policy, index.get()).front();
    ASSERT_TRUE(result.duplicate) << "pass " << pass;
    EXPECT_EQ(found_path(*result.duplicate),
              "C:\\FILES\\A" + std::to_string(kAreas - 1) + "\\F" + std::to_string(kFilesEach - 1))
        << "pass " << pass;
  }
}

}  // namespace
}  // namespace morvelix
