/*
 * Runs the area search against real directories and files in a temporary tree instead of a mocked
 * disk. The fixture maps two drive letters onto overlapping parts of that tree, so one directory
 * has several DOS spellings. Each search test lays out files, writes FILES.RA and searches through
 * the same services object, so changes made between two searches must show in the second. The
 * longest test compares the joint search with the single one, and both with a plain search written
 * out in the test.
 */
#include "dupes/area_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <vector>

#include "data/file_compare.h"
#include "data/text_rules.h"
#include "doubles.h"

namespace morvelix {
namespace {

using testing::area_record_bytes;
using testing::TempDir;

namespace fs = std::filesystem;

struct Area {
  std::string path;
  std::int16_t security = 0;
};

// A host in a temporary directory: drive C: and the current directory's FILES.RA, the
// upload directory C:\BBS\UPLOAD\ holding FOO.ZIP.
class AreaSearchTest : public ::testing::Test {
 protected:
  AreaSearchTest()
      : drive_(dir_.path() / "c"),
        files_(make_dos_file_services({{"MORVELIX_DRIVE_C", drive_.string()},
                                       {"MORVELIX_DRIVE_E", (drive_ / "BBS").string()}},
                                      dir_.path().string())) {
    dir_.write("c/BBS/UPLOAD/FOO.ZIP", "uploaded");
    upload_ = *parse_upload_line("> 15:00:00 Upload [x] C:\\BBS\\UPLOAD\\FOO.ZIP");
  }

  // Replaces the whole list. The records keep the order given, which is the order of the search;
  // an empty vector leaves a file with no records, which is not the same as no file.
  void write_areas(const std::vector<Area>& areas) {
    std::string list;
    for (const Area& area : areas) list += area_record_bytes(area.path, area.security);
    dir_.write(kAreaListName, list);
  }
  // A file of `size` bytes (sparse) at `relative` under drive C:.
  void put_file(const std::string& relative, std::uintmax_t size = 0) {
    // The file is emptied and then extended, so putting it again gives it the new size, and the
    // gigabyte sizes need no data written.
    fs::resize_file(dir_.write("c/" + relative, ""), size);
  }

  // The order of these members matters: drive_ is built from dir_, and files_ from both.
  TempDir dir_;
  fs::path drive_;
  std::unique_ptr<FileServices> files_;
  UploadEntry upload_;
  // With security 10, areas at 10 or below are in reach and those from 11 up are not.
  UserCounters counters_{.security = 10, .uploads = 5, .upload_kb = 100, .today_kb = 50};
};

TEST_F(AreaSearchTest, WhichAreasAreSearched) {
  struct Case {
    std::string area_path;
    std::int16_t security;
    bool searched;
    std::string path;
  };
  // Only this directory and the upload's exist. C:\BBS\UPLOADS is still expected to be searched,
  // as existing on disk is no condition here.
  fs::create_directories(drive_ / "FILES");
  // Security is signed, so -1 is within reach. The blank test goes by bytes: \x1f sorts before a
  // space and fails, \x80 sorts after it, and " D:\X" passes because it is longer than " ". The
  // \x1f literal is split because C would be read as another hex digit. The last four upload
  // spellings differ from its directory in text, so only the directory on disk rules them out.
  const Case cases[] = {
      {"C:\\FILES", 10, true, "C:\\FILES\\"},
      {"C:\\FILES\\", 10, true, "C:\\FILES\\"},
      {"C:\\FILES/", 10, true, "C:\\FILES/"},
      {"C:\\FILES", 11, false, ""},
      {"C:\\FILES", -1, true, "C:\\FILES\\"},
      {"", 0, false, ""},
      {" ", 0, false, ""},
      {"\x1f"
       "C:\\FILES",
       0, false, ""},
      {" D:\\X", 0, true, " D:\\X\\"},
      {"\x80", 0, true, "\x80\\"},
      {"C:\\BBS\\UPLOAD\\", 0, false, ""},
      {"c:\\bbs\\upload", 0, false, ""},
      {"C:\\BBS\\UPLOADS", 0, true, "C:\\BBS\\UPLOADS\\"},
      {"C:\\BBS\\..\\BBS\\.\\UPLOAD", 0, false, ""},
      {"C:/bbs/upload/", 0, false, ""},
      {"c\\BBS\\UPLOAD", 0, false, ""},
      {"E:\\UPLOAD", 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area_path + " at " + std::to_string(c.security));
    AreaRecord area{.area_path = c.area_path, .area_security = c.security};
    const std::optional<std::string> path = area_is_searched(*files_, area, upload_, counters_);
    ASSERT_EQ(path.has_value(), c.searched);
    if (c.searched) {
      EXPECT_EQ(*path, c.path);
    }
  }
}

TEST_F(AreaSearchTest, FilesOfTheBaseNameUnderAnyExtension) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool found;
  };
  // The extension may be missing altogether, but the base name must be equal, not just begin
  // alike. Putting FILES/FOO.ZIP/X makes FOO.ZIP a directory, which does not count as a file
  // found.
  const Case cases[] = {
      {"FOO.ZIP", {"FILES/FOO.ZIP"}, true},
      {"foo.arj in another case", {"FILES/foo.arj"}, true},
      {"FOO without extension", {"FILES/FOO"}, true},
      {"FOOBAR.ZIP only", {"FILES/FOOBAR.ZIP"}, false},
      {"a directory FOO.ZIP", {"FILES/FOO.ZIP/X"}, false},
      {"nothing", {"FILES/BAR.ZIP"}, false},
  };
  write_areas({{"C:\\FILES", 10}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, or a file left by the one before could be found.
    fs::remove_all(drive_ / "FILES");
    fs::create_directories(drive_ / "FILES");
    for (const std::string& file : c.files) put_file(file, 0);
    const SearchResult result = find_duplicate(*files_, upload_, counters_);
    EXPECT_FALSE(result.area_list_denied);
    ASSERT_EQ(result.duplicate.has_value(), c.found);
    if (c.found) {
      // The pattern is made from the upload's name, so it reads FOO.* even when the file found is
      // foo.arj.
      EXPECT_EQ(result.duplicate->pattern, "C:\\FILES\\FOO.*");
    }
  }
}

TEST_F(AreaSearchTest, HiddenFilesAreNotFound) {
  upload_ = *parse_upload_line("> Upload [x] C:\\BBS\\UPLOAD\\.FOO.ZIP");
  // Makes sure the base name keeps its dot: the name rule alone would then accept .FOO.ARJ, and
  // only its being hidden keeps it out.
  ASSERT_EQ(upload_.base_name, ".FOO");
  put_file("FILES/.FOO.ARJ", 0);
  write_areas({{"C:\\FILES", 10}});
  EXPECT_FALSE(find_duplicate(*files_, upload_, counters_).duplicate);
}

TEST_F(AreaSearchTest, KilobytesAreTheLowSixteenBitsOfTheFoundSize) {
  // 67108864 bytes are 65536 K, whose low sixteen bits are 0; 32768 K reads as -32768 when signed.
  // For -2147482648 the division by 1024 rounds toward zero to -2097151, whose low sixteen bits
  // are 1; rounding down would give 0.
  const std::pair<std::uintmax_t, std::int16_t> cases[] = {
      {0, 0},
      {1023, 0},
      {1024, 1},
      {2047, 1},
      {67108864, 0},
      {67108864 + 3 * 1024, 3},
      {32768 * 1024, -32768},
      // The size is the host's signed 32-bit one: 2 GiB + 1000 bytes reads as -2147482648.
      {(std::uintmax_t{1} << 31) + 1000, 1},
      {(std::uintmax_t{1} << 32) + 5 * 1024, 5},
  };
  write_areas({{"C:\\FILES", 10}});
  for (const auto& [size, kilobytes] : cases) {
    SCOPED_TRACE(size);
    put_file("FILES/FOO.ARJ", size);
    const std::optional<DuplicateMatch> match =
        find_duplicate(*files_, upload_, counters_).duplicate;
    ASSERT_TRUE(match);
    // The size itself is kept whole; only the kilobytes are narrowed.
    EXPECT_EQ(match->file.size, static_cast<std::int64_t>(size));
    EXPECT_EQ(match->kilobytes, kilobytes);
  }
}

TEST_F(AreaSearchTest, TheFirstAreaInFileOrderWins) {
  put_file("SECRET/FOO.ZIP", 8 * 1024);
  put_file("GAMES/FOO.ARJ", 2 * 1024);
  put_file("MORE/FOO.LZH", 4 * 1024);
  // SECRET comes first but is out of reach, and EMPTY has no directory on disk, which must not end
  // the walk. The three sizes differ, so the 2 K below also shows which file was taken.
  write_areas({{"C:\\SECRET", 200}, {"C:\\EMPTY", 0}, {"C:\\GAMES", 10}, {"C:\\MORE", 0}});
  const std::optional<DuplicateMatch> match = find_duplicate(*files_, upload_, counters_).duplicate;
  ASSERT_TRUE(match);
  EXPECT_EQ(match->area.area_path, "C:\\GAMES");
  EXPECT_EQ(match->file.name, "FOO.ARJ");
  EXPECT_EQ(match->kilobytes, 2);
}

TEST_F(AreaSearchTest, TheUploadDoesNotFindItselfUnderAnotherSpelling) {
  // FOO.ZIP lies in the directory all three name, so searching any of them would find it.
  write_areas({{"C:\\BBS\\UPLOAD\\..\\UPLOAD", 0}, {"E:\\UPLOAD", 0}, {"c\\bbs\\upload\\", 0}});
  EXPECT_FALSE(find_duplicate(*files_, upload_, counters_).duplicate);
}

TEST_F(AreaSearchTest, TheUploadReachedThroughALinkIsNoDuplicateOfItself) {
  // An area holding the upload through a symbolic link and a hard link, then the real one.
  fs::create_directories(drive_ / "LINKS");
  fs::create_symlink(drive_ / "BBS/UPLOAD/FOO.ZIP", drive_ / "LINKS/FOO.ZIP");
  fs::create_hard_link(drive_ / "BBS/UPLOAD/FOO.ZIP", drive_ / "LINKS/FOO.ARJ");
  // Must come before the hard link below, since this creates the HARD directory.
  put_file("HARD/FOO.LZH");
  fs::create_hard_link(drive_ / "BBS/UPLOAD/FOO.ZIP", drive_ / "HARD/FOO.ZIP");
  write_areas({{"C:\\LINKS", 0}});
  for (const char* rule : {"base", "name", "bytes"}) {
    SCOPED_TRACE(rule);
    Policy policy = read_policy({{"MORVELIX_MATCH", rule}}).policy;
    EXPECT_FALSE(find_duplicate(*files_, upload_, counters_, policy).duplicate);
  }
  // Beside a link, the area's own file of the base name is still found.
  write_areas({{"C:\\LINKS", 0}, {"C:\\HARD", 0}});
  const std::optional<DuplicateMatch> match = find_duplicate(*files_, upload_, counters_).duplicate;
  ASSERT_TRUE(match);
  EXPECT_EQ(match->area.area_path, "C:\\HARD");
  EXPECT_EQ(match->file.name, "FOO.LZH");
}

TEST_F(AreaSearchTest, UploadsSearchedTogetherFindWhatEachFindsAlone) {
  // Uploads of several directories, of one base name in two of them, with names in other
  // cases, hidden files, a link to an upload, a directory of the base name, a caller's area
  // out of reach and areas that are upload directories under other spellings; more of them
  // than most areas have names, so that each side of the search is taken.
  for (const char* file :
       {"BBS/UPLOAD/GAME.ZIP", "BBS/UPLOAD/TWIN.ZIP", "UP2/TWIN.ARJ", "UP2/GAME.TXT",
        "FILES/game.arj", "FILES/.FOO.ZIP", "FILES/TOOLS", "FILES/TWIN.ZIP.OLD", "FILES/a.b.c",
        "MORE/FOO.LZH", "MORE/GAME.ZIP", "MORE/GAMER.ZIP", "MORE/bar", "SECRET/BAR.ZIP"}) {
    // Each file holds its own path as content, so no two of them have the same bytes until
    // GAME.ZIP is rewritten below.
    dir_.write(std::string("c/") + file, file);
  }
  dir_.write("c/MORE/GAME.ZIP", "BBS/UPLOAD/GAME.ZIP");  // the upload's bytes
  fs::create_directories(drive_ / "MORE/TOOLS.DIR");
  fs::create_symlink(drive_ / "BBS/UPLOAD/TWIN.ZIP", drive_ / "MORE/TWIN.ZIP");
  const std::vector<Area> areas = {{"C:\\SECRET", 200}, {"c:\\up2", 0},         {"C:\\FILES", 0},
                                   {"E:\\UPLOAD", 0},   {"C:\\BBS\\UPLOAD", 0}, {"C:\\MORE", 0}};
  write_areas(areas);
  std::vector<UploadEntry> uploads;
  // Several of these, such as BAR.ZIP and GAMER, are not on disk: the rules of names need only the
  // name, while the rule of bytes has nothing to compare.
  for (const char* path :
       {"C:\\BBS\\UPLOAD\\FOO.ZIP", "C:\\BBS\\UPLOAD\\GAME.ZIP", "C:\\BBS\\UPLOAD\\TWIN.ZIP",
        "C:\\UP2\\TWIN.ARJ", "C:\\UP2\\GAME.TXT", "C:\\BBS\\UPLOAD\\TOOLS.ZIP",
        "C:\\BBS\\UPLOAD\\A.ZIP", "C:\\BBS\\UPLOAD\\a.b.ZIP", "C:\\BBS\\UPLOAD\\BAR.ZIP",
        "C:\\BBS\\UPLOAD\\GAMER", "C:\\BBS\\UPLOAD\\.FOO.ZIP", "C:\\UP2\\FOO.ZIP"}) {
    uploads.push_back(*parse_upload_line(std::string("> 15:00:00 Upload [x] ") + path));
  }
  for (int i = 0; i < 30; ++i) {
    uploads.push_back(*parse_upload_line("> 15:00:00 Upload [x] C:\\BBS\\UPLOAD\\NEW" +
                                         std::to_string(i) + ".ZIP"));
  }
  // The pointers are taken once the vector is complete, as a later push_back could move the
  // entries.
  std::vector<const UploadEntry*> all;
  for (const UploadEntry& upload : uploads) all.push_back(&upload);
  // The plain search, area by area through fresh services: "area pattern name" or "none".
  auto plain = [&](const UploadEntry& upload, MatchRule rule) -> std::string {
    // Fresh services for each call, so nothing kept by files_ can affect the expected answer.
    std::unique_ptr<FileServices> fresh = make_dos_file_services(
        {{"MORVELIX_DRIVE_C", drive_.string()}, {"MORVELIX_DRIVE_E", (drive_ / "BBS").string()}},
        dir_.path().string());
    const std::optional<FileIdentity> own = fresh->identify(upload.full_path);
    std::optional<std::int64_t> own_size = fresh->size_of(upload.full_path);
    for (const Area& area : areas) {
      const std::string path = area.path + "\\";
      if (area.security > counters_.security || equal_ignoring_case(path, upload.upload_dir) ||
          fresh->identify(path) == fresh->identify(upload.upload_dir)) {
        continue;
      }
      // Under the whole name the pattern is TWIN.ZIP.*, which can also bring TWIN.ZIP.OLD; the
      // comparison of names below drops it.
      const std::string pattern =
          path + (rule == MatchRule::kWholeName ? upload.file_name : upload.base_name) + ".*";
      for (const FoundFile& file : fresh->find_all(pattern)) {
        // Without the test of own, an upload that is not on disk could equal a file with no
        // identity.
        const bool itself = own && fresh->identify(path + file.name) == own;
        if (rule == MatchRule::kWholeName) {
          if (!equal_ignoring_case(file.name, upload.file_name)) continue;
          // Meeting the upload itself under its whole name ends this area only; the other rules go
          // on to the area's next file.
          if (itself) break;
        } else if (itself || (rule == MatchRule::kSameBytes &&
                              (file.size != own_size ||
                               !same_content(*fresh, upload.full_path, path + file.name)))) {
          continue;
        }
        return area.path + " " + pattern + " " + file.name;
      }
    }
    return "none";
  };
  auto text = [](const std::optional<DuplicateMatch>& match) {
    return match ? match->area.area_path + " " + match->pattern + " " + match->file.name + " " +
                       std::to_string(match->kilobytes)
                 : std::string("none");
  };
  for (const char* rule : {"base", "name", "bytes"}) {
    const Policy policy = read_policy({{"MORVELIX_MATCH", rule}}).policy;
    // All 42 uploads outnumber the files of any area here, while the first three are fewer than
    // those in FILES or MORE.
    for (std::size_t count : {all.size(), std::size_t{3}}) {
      const std::vector<SearchResult> together = find_duplicates(
          *files_, std::span<const UploadEntry* const>(all).first(count), counters_, policy);
      ASSERT_EQ(together.size(), count);
      int duplicates = 0;
      for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(std::string(rule) + " " + uploads[i].full_path);
        const SearchResult alone = find_duplicate(*files_, uploads[i], counters_, policy);
        EXPECT_EQ(text(together[i].duplicate), text(alone.duplicate));
        const std::optional<DuplicateMatch>& match = together[i].duplicate;
        // Compared without the kilobytes, which the plain search does not work out.
        EXPECT_EQ(match ? match->area.area_path + " " + match->pattern + " " + match->file.name
                        : std::string("none"),
                  plain(uploads[i], policy.match.front()));
        EXPECT_EQ(text(together[i].differing), text(alone.differing));
        EXPECT_EQ(together[i].upload_unreadable, alone.upload_unreadable);
        EXPECT_FALSE(together[i].area_list_denied);
        // Counted so that the loop cannot pass by comparing "none" with "none" throughout;
        // GAME.ZIP has a copy in MORE that satisfies all three rules.
        duplicates += alone.duplicate.has_value();
      }
      // The tree is one where the rule makes a difference.
      EXPECT_GT(duplicates, 0) << rule;
    }
  }
  fs::remove(dir_.path() / kAreaListName);
  for (const SearchResult& result : find_duplicates(*files_, all, counters_)) {
    EXPECT_TRUE(result.area_list_denied);
  }
}

TEST_F(AreaSearchTest, TheAreaListIsReadAfreshForEachUpload) {
  put_file("FILES/FOO.ARJ", 0);
  write_areas({});
  EXPECT_FALSE(find_duplicate(*files_, upload_, counters_).duplicate);
  write_areas({{"C:\\FILES", 0}});
  EXPECT_TRUE(find_duplicate(*files_, upload_, counters_).duplicate);
}

TEST_F(AreaSearchTest, NoAreaListStopsTheRun) {
  // A matching file is there, but the fixture writes no FILES.RA by itself, so the search must
  // report the list as denied and find nothing.
  put_file("FILES/FOO.ARJ", 0);
  const SearchResult result = find_duplicate(*files_, upload_, counters_);
  EXPECT_TRUE(result.area_list_denied);
  EXPECT_FALSE(result.duplicate);
}

}  // namespace
}  // namespace morvelix
