/*
 * Drives remove_upload() against real files in a temporary directory, then reads back the outcome,
 * the listing and the places the upload could be. The first tests each fix one situation, such as
 * a failing listing step, a host file or a refusing witness. The sweep at the end records the file
 * calls of a clean run, then repeats the run once for each of them with that single call failing,
 * both for deleting and for quarantining. FailingFileServices wraps the fixture's real services
 * and takes a predicate that picks the calls to fail.
 */
#include "dupes/removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "doubles.h"
#include "platform/directory_lock.h"

namespace morvelix {
namespace {

using testing::FailingFileServices;
using testing::TempDir;

// An upload directory C:\UP\, a file area, on a drive in a temporary directory, holding
// FOO.ZIP.
class RemovalTest : public ::testing::Test {
 protected:
  RemovalTest()
      : files_(make_dos_file_services({{"MORVELIX_DRIVE_C", (dir_.path() / "c").string()}},
                                      dir_.path().string())),
        upload_(*parse_upload_line("> Upload [x] C:\\UP\\FOO.ZIP")) {
    dir_.write("c/UP/FOO.ZIP", "upload");
    // C:\UP is listed as an area so that the upload directory check passes even in tests that
    // write no files.bbs.
    dir_.write("FILES.RA", testing::area_record_bytes("C:\\UP", 10));
  }

  bool upload_there() const { return dir_.exists("c/UP/FOO.ZIP"); }

  // Declared before files_ because files_ is built from its path, and members are initialised in
  // the order of their declaration.
  TempDir dir_;
  std::unique_ptr<FileServices> files_;
  UploadEntry upload_;
};

TEST_F(RemovalTest, TheEntryLeavesTheListingAndTheUploadIsDeleted) {
  // Replaces the fixture's six-byte upload, so that the size expected below can only come from the
  // file as it is now.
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
    // Only the listing is written afresh in each round. The upload must have survived the earlier
    // cases, or this one would stop at kUploadMissing before it reached the listing.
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

// The look at the upload comes before the rewrite, so not even a backup of the listing is made.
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
  // Without a listing the removal goes straight from begin_changes() to the delete, which is the
  // call that fails here.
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

TEST_F(RemovalTest, OnlyAnUploadDirectoryIsRemovedFrom) {
  // C:\RA\ is no area and holds no listing: a log line naming a file there is no upload.
  dir_.write("c/RA/USERS.BBS", "the host's callers");
  UploadEntry elsewhere = *parse_upload_line("> Upload [x] C:\\RA\\USERS.BBS");
  bool witnessed = false;
  const Removal removal = remove_upload(*files_, elsewhere, {}, [&](const auto&) {
    witnessed = true;
    return true;
  });
  EXPECT_EQ(removal.outcome, RemovalOutcome::kNotUploadDirectory);
  // The failed path here is the directory, not the upload, because the directory is what was
  // refused.
  EXPECT_EQ(removal.failed_path, "C:\\RA\\");
  EXPECT_EQ(removal.failed_linux_path, (dir_.path() / "c" / "RA").string());
  EXPECT_FALSE(witnessed);
  EXPECT_EQ(dir_.read("c/RA/USERS.BBS"), "the host's callers");
  // A listing makes a directory an upload directory, area or not.
  dir_.write("c/RA/files.bbs", "USERS.BBS\r\n");
  EXPECT_EQ(remove_upload(*files_, elsewhere).outcome, RemovalOutcome::kRemoved);
}

TEST_F(RemovalTest, AWitnessWhoseRecordMayNotBeOnDiskKeepsEverything) {
  dir_.write("HELD/.keep", "");
  const QuarantineMove move{(dir_.path() / "c/UP/FOO.ZIP").string(),
                            (dir_.path() / "HELD/r-1.FOO.ZIP").string()};
  for (const bool listed : {true, false}) {
    for (const bool quarantined : {false, true}) {
      SCOPED_TRACE(std::string(listed ? "listed" : "no listing") +
                   (quarantined ? ", quarantined" : ", deleted"));
      std::filesystem::remove(dir_.path() / "c/UP/files.bbs");
      if (listed) dir_.write("c/UP/files.bbs", "FOO.ZIP  one\r\n");
      // Counts the calls because begin_changes() can be reached from two places: inside the
      // rewrite when there is a listing, and after it when there is none. A refusal at the first
      // must not lead to a second question.
      int asked = 0;
      const Removal removal = remove_upload(
          *files_, upload_, {},
          [&](const auto&) {
            ++asked;
            return false;
          },
          quarantined ? std::optional(move) : std::nullopt);
      EXPECT_EQ(removal.outcome, RemovalOutcome::kNotJournalled);
      EXPECT_EQ(removal.size, 0);
      EXPECT_EQ(asked, 1);
      EXPECT_TRUE(upload_there());
      EXPECT_FALSE(dir_.exists("HELD/r-1.FOO.ZIP"));
      EXPECT_EQ(dir_.read("c/UP/files.bbs"), listed ? "FOO.ZIP  one\r\n" : "<missing>");
      EXPECT_FALSE(dir_.exists("c/UP/files.bak"));
    }
  }
}

TEST_F(RemovalTest, AFailedStepGivesItsDosAndLinuxPathsApart) {
  dir_.write("c/UP/files.bbs", "FOO.ZIP  one\r\n");
  FailingFileServices failing(
      *files_, [](std::string_view call, std::string_view) { return call == "remove"; });
  const Removal removal = remove_upload(failing, upload_);
  EXPECT_EQ(removal.outcome, RemovalOutcome::kNotDeleted);
  EXPECT_EQ(removal.failed_path, "C:\\UP\\FOO.ZIP");
  EXPECT_EQ(removal.failed_linux_path, (dir_.path() / "c/UP/FOO.ZIP").string());
}

// --- Every call of the removal failing in turn ---------------------------------------------

// What a removal left, as one row of the sweep's table.
struct SweepRow {
  std::string outcome;  // removal_outcome_name
  std::string upload;   // where the upload is: "upload directory", "quarantine", "nowhere"
  std::string listing;  // "old" or "new" (anything else is a broken listing)
  // Set when the witness was asked, whatever it answered, so a refused journal line still counts
  // as witnessed.
  bool witnessed = false;
  bool operator==(const SweepRow&) const = default;
};

// GoogleTest finds this by its name and prints rows with it when the tables differ; "line" stands
// for a witness that was asked.
void PrintTo(const SweepRow& row, std::ostream* out) {
  *out << "{" << row.outcome << ", " << row.upload << ", " << row.listing << ", "
       << (row.witnessed ? "line" : "no line") << "}";
}

// The parameter is true for a removal into the quarantine and false for a delete.
class RemovalSweepTest : public RemovalTest, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr char kOld[] = "FOO.ZIP  one\r\nBAR.ZIP  two\r\n";
  static constexpr char kNew[] = "BAR.ZIP  two\r\n";

  // One removal through `files`, from a fresh upload directory: what it left. The witness
  // checks that nothing has changed yet when it is asked.
  SweepRow remove_through(FileServices& files, bool witness_answer = true) {
    // Clears what an earlier run left, as the sweep calls this many times in one test. A target
    // still in HELD would be taken for this run's move, and each run has to start from the same
    // files to make the same calls.
    std::filesystem::remove_all(dir_.path() / "HELD");
    dir_.write("HELD/.keep", "");
    dir_.write("c/UP/FOO.ZIP", "upload");
    dir_.write("c/UP/files.bbs", kOld);
    std::filesystem::remove(dir_.path() / "c/UP/files.bak");
    const std::string target = (dir_.path() / "HELD/r-1.FOO.ZIP").string();
    std::optional<QuarantineMove> move;
    if (GetParam()) move = QuarantineMove{(dir_.path() / "c/UP/FOO.ZIP").string(), target};
    SweepRow row;
    const Removal removal = remove_upload(
        files, upload_, {},
        [&](const std::vector<ListingBlock>&) {
          row.witnessed = true;
          EXPECT_TRUE(upload_there()) << "changed before its journal line";
          EXPECT_EQ(dir_.read("c/UP/files.bbs"), kOld) << "changed before its journal line";
          return witness_answer;
        },
        move);
    row.outcome = removal_outcome_name(removal.outcome);
    const bool in_place = upload_there();
    // Compares the content and not just the presence of the file, so a partial copy does not count
    // as held.
    const bool held = dir_.read("HELD/r-1.FOO.ZIP") == "upload";
    EXPECT_FALSE(in_place && held) << "the upload in two places";
    row.upload = in_place ? "upload directory" : held ? "quarantine" : "nowhere";
    const std::string listing = dir_.read("c/UP/files.bbs");
    row.listing = listing == kOld ? "old" : listing == kNew ? "new" : listing;
    // The four promises: the listing whole, a charge only for an upload gone, no change
    // without its line, nothing left behind.
    EXPECT_TRUE(row.listing == "old" || row.listing == "new") << listing;
    EXPECT_EQ(removal.outcome == RemovalOutcome::kRemoved, !in_place);
    // The upload's content is the six letters of "upload"; a kept upload must report 0.
    EXPECT_EQ(removal.size, removal.outcome == RemovalOutcome::kRemoved ? 6 : 0);
    if (!in_place || row.listing != "old") {
      EXPECT_TRUE(row.witnessed);
    }
    // A temporary listing left behind by a failed step would show up here. The lock's own file may
    // stay.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "c/UP")) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "FOO.ZIP" || name == "files.bbs" || name == "files.bak" ||
                  name == kLockFileName)
          << name;
    }
    return row;
  }
};

TEST_P(RemovalSweepTest, EachFailingCallLeavesTheUploadInOnePlaceAndTheListingWhole) {
  // With no predicate nothing fails, and the wrapper just records the calls, each as its name, a
  // space and what it was made on.
  FailingFileServices recording(*files_, nullptr);
  const SweepRow clean = remove_through(recording);
  EXPECT_EQ(clean, (SweepRow{"removed", GetParam() ? "quarantine" : "nowhere", "new", true}));
  const std::vector<std::string> calls = recording.calls;
  // Stops the test when next to nothing was recorded, since the loop below would then check
  // nothing.
  ASSERT_GT(calls.size(), 5u);

  // The first failure of each call, by name (and the quarantine's apart): what the removal
  // makes of it.
  std::map<std::string, SweepRow> first_failures;
  for (std::size_t failing = 0; failing < calls.size(); ++failing) {
    std::string name = calls[failing].substr(0, calls[failing].find(' '));
    if (calls[failing].find("HELD") != std::string::npos) name += " (quarantine)";
    SCOPED_TRACE(calls[failing]);
    // Counts the calls of this run whatever their names, so that exactly one fails: with failing
    // at 3, calls 0, 1 and 2 go through, the fourth fails and the later ones go through again.
    std::size_t made = 0;
    FailingFileServices failing_files(
        *files_, [&](std::string_view, std::string_view) { return made++ == failing; });
    const SweepRow row = remove_through(failing_files);
    // Keeps the row of the first failure under each name. Later ones still pass through the checks
    // in remove_through() but not the table, as their outcome can differ: the size_of just before
    // the delete ends in not-deleted, not upload-missing.
    first_failures.try_emplace(name, row);
  }
  // The witness is no file call, so its refusal is run apart, with nothing else failing.
  first_failures.try_emplace("journal", remove_through(*files_, false));

  const std::string gone = GetParam() ? "quarantine" : "nowhere";
  // The last field shows where the witness comes in: steps up to copy_attributes fail with no
  // line, replace fails with one. When quarantining, the upload has already moved by the time
  // replace fails, so its row also proves that the upload is moved back.
  std::map<std::string, SweepRow> expected = {
      {"size_of", {"upload-missing", "upload directory", "old", false}},
      {"identify", {"upload-missing", "upload directory", "old", false}},
      {"lock_directory", {"listing-kept", "upload directory", "old", false}},
      {"remove_stale_temporaries", {"removed", gone, "new", true}},
      {"open", {"listing-kept", "upload directory", "old", false}},
      {"read", {"listing-kept", "upload directory", "old", false}},
      {"close", {"removed", gone, "new", true}},
      {"create_temporary", {"listing-kept", "upload directory", "old", false}},
      {"write", {"listing-kept", "upload directory", "old", false}},
      {"flush", {"listing-kept", "upload directory", "old", false}},
      {"copy_attributes", {"listing-kept", "upload directory", "old", false}},
      {"replace", {"listing-kept", "upload directory", "old", true}},
      {"journal", {"not-journalled", "upload directory", "old", true}},
  };
  if (GetParam()) {
    // The move is the first change, under the quarantine's lock; no delete follows.
    expected["lock_directory (quarantine)"] = {"not-moved", "upload directory", "old", true};
  } else {
    // The delete follows the new listing, so its failure leaves the upload in place but no longer
    // listed.
    expected["remove"] = {"not-deleted", "upload directory", "new", true};
  }
  // Comparing whole maps also catches a call that is missing or has no row, such as a delete after
  // a move to the quarantine.
  EXPECT_EQ(first_failures, expected);
}

INSTANTIATE_TEST_SUITE_P(Ways, RemovalSweepTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // Ends the test's name with the way of removal instead of a bare index.
                           return param.param ? "Quarantined" : "Deleted";
                         });

}  // namespace
}  // namespace morvelix
