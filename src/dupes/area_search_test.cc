#include "dupes/area_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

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

  void write_areas(const std::vector<Area>& areas) {
    std::string list;
    for (const Area& area : areas) list += area_record_bytes(area.path, area.security);
    dir_.write(kAreaListName, list);
  }
  // A file of `size` bytes (sparse) at `relative` under drive C:.
  void put_file(const std::string& relative, std::uintmax_t size = 0) {
    fs::resize_file(dir_.write("c/" + relative, ""), size);
  }

  TempDir dir_;
  fs::path drive_;
  std::unique_ptr<FileServices> files_;
  UploadEntry upload_;
  UserCounters counters_{.security = 10, .uploads = 5, .upload_kb = 100, .today_kb = 50};
};

TEST_F(AreaSearchTest, WhichAreasAreSearched) {
  struct Case {
    std::string area_path;
    std::int16_t security;
    bool searched;
    std::string path;
  };
  fs::create_directories(drive_ / "FILES");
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
    fs::remove_all(drive_ / "FILES");
    fs::create_directories(drive_ / "FILES");
    for (const std::string& file : c.files) put_file(file, 0);
    const SearchResult result = find_duplicate(*files_, upload_, counters_);
    EXPECT_FALSE(result.area_list_denied);
    ASSERT_EQ(result.duplicate.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(result.duplicate->pattern, "C:\\FILES\\FOO.*");
    }
  }
}

TEST_F(AreaSearchTest, HiddenFilesAreNotFound) {
  upload_ = *parse_upload_line("> Upload [x] C:\\BBS\\UPLOAD\\.FOO.ZIP");
  ASSERT_EQ(upload_.base_name, ".FOO");
  put_file("FILES/.FOO.ARJ", 0);
  write_areas({{"C:\\FILES", 10}});
  EXPECT_FALSE(find_duplicate(*files_, upload_, counters_).duplicate);
}

TEST_F(AreaSearchTest, KilobytesAreTheLowSixteenBitsOfTheFoundSize) {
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
    EXPECT_EQ(match->file.size, static_cast<std::int64_t>(size));
    EXPECT_EQ(match->kilobytes, kilobytes);
  }
}

TEST_F(AreaSearchTest, TheFirstAreaInFileOrderWins) {
  put_file("SECRET/FOO.ZIP", 8 * 1024);
  put_file("GAMES/FOO.ARJ", 2 * 1024);
  put_file("MORE/FOO.LZH", 4 * 1024);
  write_areas({{"C:\\SECRET", 200}, {"C:\\EMPTY", 0}, {"C:\\GAMES", 10}, {"C:\\MORE", 0}});
  const std::optional<DuplicateMatch> match = find_duplicate(*files_, upload_, counters_).duplicate;
  ASSERT_TRUE(match);
  EXPECT_EQ(match->area.area_path, "C:\\GAMES");
  EXPECT_EQ(match->file.name, "FOO.ARJ");
  EXPECT_EQ(match->kilobytes, 2);
}

TEST_F(AreaSearchTest, TheUploadDoesNotFindItselfUnderAnotherSpelling) {
  write_areas({{"C:\\BBS\\UPLOAD\\..\\UPLOAD", 0}, {"E:\\UPLOAD", 0}, {"c\\bbs\\upload\\", 0}});
  EXPECT_FALSE(find_duplicate(*files_, upload_, counters_).duplicate);
}

TEST_F(AreaSearchTest, TheUploadReachedThroughALinkIsNoDuplicateOfItself) {
  // An area holding the upload through a symbolic link and a hard link, then the real one.
  fs::create_directories(drive_ / "LINKS");
  fs::create_symlink(drive_ / "BBS/UPLOAD/FOO.ZIP", drive_ / "LINKS/FOO.ZIP");
  fs::create_hard_link(drive_ / "BBS/UPLOAD/FOO.ZIP", drive_ / "LINKS/FOO.ARJ");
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

TEST_F(AreaSearchTest, TheAreaListIsReadAfreshForEachUpload) {
  put_file("FILES/FOO.ARJ", 0);
  write_areas({});
  EXPECT_FALSE(find_duplicate(*files_, upload_, counters_).duplicate);
  write_areas({{"C:\\FILES", 0}});
  EXPECT_TRUE(find_duplicate(*files_, upload_, counters_).duplicate);
}

TEST_F(AreaSearchTest, NoAreaListStopsTheRun) {
  put_file("FILES/FOO.ARJ", 0);
  const SearchResult result = find_duplicate(*files_, upload_, counters_);
  EXPECT_TRUE(result.area_list_denied);
  EXPECT_FALSE(result.duplicate);
}

}  // namespace
}  // namespace morvelix
