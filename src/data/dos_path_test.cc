#include "data/dos_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "doubles.h"

namespace morvelix {
namespace {

using morvelix::testing::TempDir;
namespace fs = std::filesystem;

// --- The pure rules --------------------------------------------------------------------

TEST(DosPathRulesTest, DriveLettersAndTheirVariables) {
  struct Case {
    std::string_view path;
    char drive;
  };
  const Case cases[] = {{"C:\\UP", 'C'}, {"c:up", 'C'}, {"z:", 'Z'},
                        {"C", 0},        {"1:\\UP", 0}, {":\\UP", 0},
                        {"\\C:\\UP", 0}, {"", 0},       {"\xE9:\\UP", 0}};
  for (const Case& c : cases) EXPECT_EQ(drive_letter(c.path), c.drive) << c.path;

  EXPECT_EQ(drive_variable('c'), "MORVELIX_DRIVE_C");
  EXPECT_EQ(drive_variable('Z'), "MORVELIX_DRIVE_Z");
  EXPECT_EQ(variable_drive("MORVELIX_DRIVE_C"), 'C');
  EXPECT_EQ(variable_drive(drive_variable('q')), 'Q');
  // The services look drives up by upper-case letters only.
  for (std::string_view name : {"MORVELIX_DRIVE_c", "MORVELIX_DRIVE_1", "MORVELIX_DRIVE_",
                                "MORVELIX_DRIVE_CC", "MORVELIX_COM1", "XMORVELIX_DRIVE_C"}) {
    EXPECT_EQ(variable_drive(name), std::nullopt) << name;
  }
}

TEST(DosPathRulesTest, ComponentsAndTheLastOne) {
  struct Case {
    std::string_view path;
    std::vector<std::string_view> components;
    std::size_t last_start;
  };
  const Case cases[] = {
      {"C:\\FILES\\GAME.*", {"C:", "FILES", "GAME.*"}, 9},
      {"C:/FILES\\\\UP/", {"C:", "FILES", "UP"}, 13},
      {"C:GAME.*", {"C:GAME.*"}, 2},
      {"GAME.*", {"GAME.*"}, 0},
      {"\\", {}, 1},
      {"", {}, 0},
      {"..\\.\\A", {"..", ".", "A"}, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_components(c.path), c.components) << c.path;
    EXPECT_EQ(last_component_start(c.path), c.last_start) << c.path;
  }
}

TEST(DosPathRulesTest, ChildPaths) {
  EXPECT_EQ(dos_child_path("C:\\UP", "MVX00001.TMP"), "C:\\UP\\MVX00001.TMP");
  EXPECT_EQ(dos_child_path("C:\\UP\\", "A"), "C:\\UP\\A");
  EXPECT_EQ(dos_child_path("C:/UP/", "A"), "C:/UP/A");
  EXPECT_EQ(dos_child_path("", "A"), "A");
  EXPECT_EQ(join_linux_path("/srv/bbs", "UP"), "/srv/bbs/UP");
  EXPECT_EQ(join_linux_path("/srv/bbs/", "UP"), "/srv/bbs/UP");
  EXPECT_EQ(join_linux_path("", "UP"), "/UP");
}

// --- Resolution ------------------------------------------------------------------------

// A host tree: drive C: is <temp>/drive, holding FILES (GAME.ZIP, MIXED.TXT, Mixed.Txt) and
// UP (A.TXT).
class DosPathTest : public ::testing::Test {
 protected:
  DosPathTest() {
    temp_.write("drive/FILES/GAME.ZIP", "zip bytes");
    temp_.write("drive/FILES/MIXED.TXT", "upper");
    temp_.write("drive/FILES/Mixed.Txt", "mixed");
    temp_.write("drive/UP/A.TXT", "file a");
    environment_["MORVELIX_DRIVE_C"] = at("drive");
  }

  // The Linux path of `relative` in the temporary directory.
  std::string at(const std::string& relative) const {
    return relative.empty() ? temp_.path().string() : (temp_.path() / relative).string();
  }

  // The temporary directory as a DOS path without drive: "\tmp\morvelix-...".
  std::string dos_temp() const {
    std::string path = temp_.path().string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }

  TempDir temp_;
  Environment environment_;
};

TEST_F(DosPathTest, ResolvesPathsByTheDosRules) {
  environment_["MORVELIX_DRIVE_e"] = at("drive");         // the variable takes an upper-case letter
  environment_["MORVELIX_DRIVE_F"] = "";                  // an empty mapping names nothing
  environment_["MORVELIX_DRIVE_G"] = at("drive/FILES/");  // a trailing slash is no extra component
  struct Case {
    std::string path;  // "<T>" stands for the temporary directory as a DOS path
    const char* current;
    std::optional<std::string> expected;  // relative to the temporary directory
  };
  const Case cases[] = {
      {"C:\\FILES\\GAME.ZIP", "drive", "drive/FILES/GAME.ZIP"},
      {"c:\\files\\game.zip", "drive", "drive/FILES/GAME.ZIP"},
      {"C:/Files/Game.Zip", "drive", "drive/FILES/GAME.ZIP"},
      {"c:/FILES\\game.ZIP", "drive", "drive/FILES/GAME.ZIP"},
      {"C:FILES\\GAME.ZIP", "drive/UP", "drive/FILES/GAME.ZIP"},
      {"C:\\\\FILES\\.\\\\GAME.ZIP", "drive", "drive/FILES/GAME.ZIP"},
      {"C:\\..\\..\\FILES\\GAME.ZIP", "drive", "drive/FILES/GAME.ZIP"},
      {"C:\\FILES\\..\\..\\..\\UP", "drive", "drive/UP"},
      {"C:\\FILES\\..\\UP\\A.TXT", "drive", "drive/UP/A.TXT"},
      {"C:", "drive", "drive"},
      {"C:\\", "drive", "drive"},
      {"C:\\..", "drive", "drive"},
      {"G:\\GAME.ZIP", "drive", "drive/FILES/GAME.ZIP"},
      {"g:\\..\\game.zip", "drive", "drive/FILES/GAME.ZIP"},
      // An exact match first; a name not there kept as given.
      {"C:\\FILES\\MIXED.TXT", "drive", "drive/FILES/MIXED.TXT"},
      {"C:\\FILES\\Mixed.Txt", "drive", "drive/FILES/Mixed.Txt"},
      {"C:\\files\\NewName.Txt", "drive", "drive/FILES/NewName.Txt"},
      {"C:\\files\\Missing\\Deeper.TXT", "drive", "drive/FILES/Missing/Deeper.TXT"},
      {"C:\\Missing\\..\\up\\a.txt", "drive", "drive/UP/A.TXT"},
      // Drives without a mapping name nothing.
      {"D:\\FILES\\GAME.ZIP", "drive", std::nullopt},
      {"d:GAME.ZIP", "drive", std::nullopt},
      {"E:\\FILES", "drive", std::nullopt},
      {"F:\\FILES", "drive", std::nullopt},
      // Without a drive: from the current directory, whose parent is reached by "..".
      {"FILES\\GAME.ZIP", "drive", "drive/FILES/GAME.ZIP"},
      {"files/./game.zip", "drive", "drive/FILES/GAME.ZIP"},
      {".\\UP\\..\\FILES\\GAME.ZIP", "drive", "drive/FILES/GAME.ZIP"},
      {"GAME.ZIP", "drive/FILES", "drive/FILES/GAME.ZIP"},
      {"..\\UP\\a.txt", "drive/FILES", "drive/UP/A.TXT"},
      {"", "drive/UP", "drive/UP"},
      // Without a drive, from '/' when the path begins with a separator.
      {"<T>\\DRIVE\\files\\game.zip", "drive/UP", "drive/FILES/GAME.ZIP"},
      {"\\..\\..<T>/drive/FILES/GAME.ZIP", "drive/UP", "drive/FILES/GAME.ZIP"},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    if (std::size_t mark = path.find("<T>"); mark != std::string::npos) {
      path.replace(mark, 3, dos_temp());
    }
    std::optional<std::string> expected;
    if (c.expected) expected = at(*c.expected);
    EXPECT_EQ(resolve_dos_path(environment_, path, at(c.current)), expected)
        << path << " from " << c.current;
  }
}

TEST_F(DosPathTest, ResolvesFromTheProcessDirectoryWhenNoneIsGiven) {
  EXPECT_EQ(resolve_dos_path(environment_, "GAME.ZIP"), (fs::current_path() / "GAME.ZIP").string());
}

TEST_F(DosPathTest, APathHoldingAZeroByteNamesNothing) {
  EXPECT_EQ(resolve_dos_path(environment_, std::string_view("C:\\UP\0\\A.TXT", 12)), std::nullopt);
}

}  // namespace
}  // namespace morvelix
