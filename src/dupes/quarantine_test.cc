/*
 * Checks how the quarantine setting is read and how a name in the quarantine is chosen, against a
 * temporary host directory that doubles as drive C:. The fixture lays down two file areas and a
 * symlink to one of them before it makes the file services. read() then tries one value of the
 * variable, and the later tests pass what it returns to is_quarantine() and quarantine_path().
 */
#include "dupes/quarantine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "doubles.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class QuarantineTest : public ::testing::Test {
 protected:
  QuarantineTest() {
    host_.write("FILES.RA", area_record_bytes("C:\\UP", 10) + area_record_bytes("C:\\FILES", 10));
    host_.write("FILES/GAME.ARJ", "area file");
    host_.write("UP/GAME.ZIP", "upload");
    host_.write("HELD/.keep", "");
    // A second path to the same directory, which a comparison of path text alone would not catch.
    fs::create_directory_symlink(host_.path() / "FILES", host_.path() / "files-link");
    environment_["MORVELIX_DRIVE_C"] = host_.path().string();
    files_ = make_dos_file_services(environment_, host_.path().string());
  }

  // Works on a copy of the environment, so a value tried here does not stay set for the next call.
  QuarantineSetting read(const std::string& value) {
    Environment environment = environment_;
    environment[kQuarantineVariable] = value;
    return read_quarantine_setting(environment, host_.path().string(), *files_);
  }

  TempDir host_;
  Environment environment_;
  std::unique_ptr<FileServices> files_;
};

TEST_F(QuarantineTest, UnsetOrEmptyIsNoQuarantine) {
  QuarantineSetting unset = read_quarantine_setting(environment_, host_.path().string(), *files_);
  EXPECT_FALSE(unset.quarantine);
  EXPECT_EQ(unset.refusal, "");
  EXPECT_FALSE(read("").quarantine);
  EXPECT_EQ(read("").refusal, "");
}

TEST_F(QuarantineTest, ADirectoryAbsoluteOrFromTheHostDirectory) {
  const std::string held = (host_.path() / "HELD").string();
  for (const std::string& value : {std::string("HELD"), held, held + "/"}) {
    QuarantineSetting setting = read(value);
    ASSERT_TRUE(setting.quarantine) << value;
    EXPECT_EQ(setting.quarantine->linux_path, held) << value;
    EXPECT_TRUE(setting.quarantine->identity) << value;
  }
  // Not there yet: in effect, and the moves into it will fail until it is made.
  QuarantineSetting missing = read("NOT-YET");
  ASSERT_TRUE(missing.quarantine);
  EXPECT_FALSE(missing.quarantine->identity);
}

TEST_F(QuarantineTest, AFileAreaIsRefusedUnderAnySpelling) {
  for (const std::string& value : {std::string("FILES"), (host_.path() / "files-link").string(),
                                   std::string("UP/../FILES"), std::string("UP")}) {
    QuarantineSetting setting = read(value);
    EXPECT_FALSE(setting.quarantine) << value;
    // The refusal quotes the value as it was typed, such as UP/../FILES, and names the area by its
    // DOS path.
    EXPECT_NE(setting.refusal.find("MORVELIX_QUARANTINE=" + value + " is the file area C:\\"),
              std::string::npos)
        << setting.refusal;
    EXPECT_NE(setting.refusal.find("; duplicate uploads are kept"), std::string::npos);
  }
}

TEST_F(QuarantineTest, TheUploadDirectoryItselfIsNoQuarantine) {
  host_.write("INCOMING/NEW.ZIP", "upload");  // an upload directory that is not an area
  QuarantineSetting setting = read("INCOMING");
  ASSERT_TRUE(setting.quarantine);
  EXPECT_TRUE(is_quarantine(*files_, *setting.quarantine, "C:\\INCOMING\\"));
  EXPECT_TRUE(is_quarantine(*files_, *setting.quarantine, "c:\\incoming\\"));
  EXPECT_FALSE(is_quarantine(*files_, *setting.quarantine, "C:\\UP\\"));
  // NOT-YET has no identity to compare, so an existing directory is not taken for it.
  EXPECT_FALSE(is_quarantine(*files_, *read("NOT-YET").quarantine, "C:\\UP\\"));
}

TEST_F(QuarantineTest, NamesNeverTakeAnotherFilesPlace) {
  Quarantine held = *read("HELD").quarantine;
  const std::string base = held.linux_path + "/";
  EXPECT_EQ(quarantine_path(*files_, held, "r-1", "GAME.ZIP"), base + "r-1.GAME.ZIP");
  host_.write("HELD/r-1.GAME.ZIP", "");
  host_.write("HELD/r-1-2.game.zip", "");  // taken under any case
  // Attempts 1 and 2 are taken, the second by a name in lower case, so attempt 3 is the first free
  // one.
  EXPECT_EQ(quarantine_path(*files_, held, "r-1", "GAME.ZIP"), base + "r-1-3.GAME.ZIP");
}

}  // namespace
}  // namespace morvelix
