#include "dupes/removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::FailingFileServices;
using testing::TempDir;

// An upload directory C:\UP\ on a drive in a temporary directory, holding FOO.ZIP.
class RemovalTest : public ::testing::Test {
 protected:
  RemovalTest()
      : files_(make_dos_file_services({{"MORVELIX_DRIVE_C", (dir_.path() / "c").string()}},
                                      dir_.path().string())),
        upload_(*parse_upload_line("> Upload [x] C:\\UP\\FOO.ZIP")) {
    dir_.write("c/UP/FOO.ZIP", "upload");
  }

  bool upload_there() const { return dir_.exists("c/UP/FOO.ZIP"); }

  TempDir dir_;
  std::unique_ptr<FileServices> files_;
  UploadEntry upload_;
};

TEST_F(RemovalTest, TheEntryLeavesTheListingAndTheUploadIsDeleted) {
  dir_.write("c/UP/files.bbs", "FOO.ZIP  one\r\nBAR.ZIP  two\r\n");
  const Removal removal = remove_upload(*files_, upload_);
  EXPECT_EQ(removal.listing, ListingResult::kRewritten);
  EXPECT_EQ(removal.upload, UploadFate::kDeleted);
  EXPECT_EQ(dir_.read("c/UP/files.bbs"), "BAR.ZIP  two\r\n");
  EXPECT_EQ(dir_.read("c/UP/files.bak"), "FOO.ZIP  one\r\nBAR.ZIP  two\r\n");
  EXPECT_FALSE(upload_there());
}

TEST_F(RemovalTest, TheUploadGoesWhateverBecameOfTheListing) {
  // No listing at all, then a listing whose rewrite fails at its temporary file.
  Removal removal = remove_upload(*files_, upload_);
  EXPECT_EQ(removal.listing, ListingResult::kNoListing);
  EXPECT_EQ(removal.upload, UploadFate::kDeleted);
  EXPECT_FALSE(upload_there());

  dir_.write("c/UP/FOO.ZIP", "upload");
  dir_.write("c/UP/files.bbs", "FOO.ZIP  one\r\n");
  FailingFileServices failing(
      *files_, [](std::string_view call, std::string_view) { return call == "create_temporary"; });
  removal = remove_upload(failing, upload_);
  EXPECT_EQ(removal.listing, ListingResult::kFailed);
  EXPECT_EQ(removal.upload, UploadFate::kDeleted);
  EXPECT_EQ(dir_.read("c/UP/files.bbs"), "FOO.ZIP  one\r\n");
  EXPECT_FALSE(upload_there());
}

TEST_F(RemovalTest, AFailedDeleteIsToldApart) {
  FailingFileServices failing(
      *files_, [](std::string_view call, std::string_view) { return call == "remove"; });
  const Removal removal = remove_upload(failing, upload_);
  EXPECT_EQ(removal.upload, UploadFate::kNotDeleted);
  EXPECT_TRUE(upload_there());
}

TEST_F(RemovalTest, TheHostsFilesAndTheListingAreNeverDeletedAsUploads) {
  const std::string kept[] = {"C:\\EXITINFO.BBS", "C:\\RA\\RA.LOG"};
  struct Case {
    const char* log_path;  // as the log names the upload
    const char* file;      // the file it is, under the drive
    bool deleted;
  };
  const Case cases[] = {
      {"C:\\UP\\..\\exitinfo.bbs", "c/EXITINFO.BBS", false},
      {"C:\\RA\\.\\RA.LOG", "c/RA/RA.LOG", false},
      {"C:\\UP\\FILES.BBS", "c/UP/files.bbs", false},
      {"C:\\UP\\files.bak", "c/UP/files.bak", false},
      {"C:\\UP\\EXITINFO.BBS", "c/UP/EXITINFO.BBS", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_path);
    dir_.write("c/UP/files.bbs", "OTHER.ZIP  kept\r\n");
    dir_.write(c.file, "host file");
    UploadEntry upload = *parse_upload_line(std::string("> Upload [x] ") + c.log_path);
    const Removal removal = remove_upload(*files_, upload, kept);
    EXPECT_EQ(removal.upload, c.deleted ? UploadFate::kDeleted : UploadFate::kKept);
    EXPECT_EQ(dir_.exists(c.file), !c.deleted);
  }
}

}  // namespace
}  // namespace morvelix
