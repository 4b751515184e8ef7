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
  dir_.write("c/UP/FOO.ZIP", std::string(3000, 'u'));
  dir_.write("c/UP/files.bbs", "FOO.ZIP  one\r\nBAR.ZIP  two\r\n");
  const Removal removal = remove_upload(*files_, upload_);
  EXPECT_EQ(removal.outcome, RemovalOutcome::kRemoved);
  EXPECT_EQ(removal.listing.result, ListingResult::kRewritten);
  EXPECT_EQ(removal.size, 3000) << "charged by the upload's own size";
  EXPECT_EQ(dir_.read("c/UP/files.bbs"), "BAR.ZIP  two\r\n");
  EXPECT_EQ(dir_.read("c/UP/files.bak"), "FOO.ZIP  one\r\nBAR.ZIP  two\r\n");
  EXPECT_FALSE(upload_there());
}

TEST_F(RemovalTest, NoListingIsNoHindrance) {
  const Removal removal = remove_upload(*files_, upload_);
  EXPECT_EQ(removal.outcome, RemovalOutcome::kRemoved);
  EXPECT_EQ(removal.listing.result, ListingResult::kNoListing);
  EXPECT_FALSE(upload_there());
}

TEST_F(RemovalTest, AListingThatCannotBeRewrittenKeepsTheUpload) {
  // The call that fails, and the step the removal reports.
  const std::pair<const char*, ListingStep> cases[] = {
      {"lock_directory", ListingStep::kLock},
      {"create_temporary", ListingStep::kWrite},
      {"write", ListingStep::kWrite},
      {"flush", ListingStep::kWrite},
      {"copy_attributes", ListingStep::kAttributes},
      {"replace", ListingStep::kReplace},
  };
  for (const auto& [call, step] : cases) {
    SCOPED_TRACE(call);
    dir_.write("c/UP/files.bbs", "FOO.ZIP  one\r\n");
    FailingFileServices failing(*files_,
                                [&, failing_call = call](std::string_view made, std::string_view) {
                                  return made == failing_call;
                                });
    const Removal removal = remove_upload(failing, upload_);
    EXPECT_EQ(removal.outcome, RemovalOutcome::kListingKept);
    EXPECT_EQ(removal.listing.failed_step, step);
    EXPECT_EQ(removal.error, EIO);
    EXPECT_FALSE(removal.failed_path.empty());
    EXPECT_EQ(dir_.read("c/UP/files.bbs"), "FOO.ZIP  one\r\n");
    EXPECT_TRUE(upload_there());
  }
}

TEST_F(RemovalTest, AnUploadThatIsNotThereIsNotRemoved) {
  dir_.write("c/UP/files.bbs", "FOO.ZIP  one\r\n");
  std::filesystem::remove(dir_.path() / "c/UP/FOO.ZIP");
  const Removal removal = remove_upload(*files_, upload_);
  EXPECT_EQ(removal.outcome, RemovalOutcome::kUploadMissing);
  EXPECT_EQ(removal.error, ENOENT);
  EXPECT_EQ(dir_.read("c/UP/files.bbs"), "FOO.ZIP  one\r\n") << "the listing is left alone";
  EXPECT_FALSE(dir_.exists("c/UP/files.bak"));
  // An unmapped drive names no file either.
  UploadEntry elsewhere = *parse_upload_line("> Upload [x] Q:\\UP\\FOO.ZIP");
  EXPECT_EQ(remove_upload(*files_, elsewhere).outcome, RemovalOutcome::kUploadMissing);
}

TEST_F(RemovalTest, AFailedDeleteIsToldApart) {
  FailingFileServices failing(
      *files_, [](std::string_view call, std::string_view) { return call == "remove"; });
  const Removal removal = remove_upload(failing, upload_);
  EXPECT_EQ(removal.outcome, RemovalOutcome::kNotDeleted);
  EXPECT_EQ(removal.error, EIO);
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
    EXPECT_EQ(removal.outcome, c.deleted ? RemovalOutcome::kRemoved : RemovalOutcome::kHostFile);
    EXPECT_EQ(dir_.exists(c.file), !c.deleted);
  }
}

}  // namespace
}  // namespace morvelix
