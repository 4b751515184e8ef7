/*
 * Runs parse_restore_arguments and restore_main from end to end on a temporary host directory,
 * with real file services and a real journal file but a fixed clock. The base fixture lays out the
 * state after one removal; a test then writes journal lines through the Journal class, spoils or
 * forges what it needs, and calls restore(), which keeps the output and errors of the last call.
 * Refusals share one parameterized test that compares the directory tree before and after. A
 * derived fixture replaces the single removal by a run of three, to test order, partial failure
 * and dry runs. Journal lines must be written before restore() is called, as the restore learns of
 * a removal from them.
 */
#include "restore/restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "doubles.h"
#include "dupes/journal.h"
#include "journal_doubles.h"
#include "other_filesystem.h"

namespace morvelix {
namespace {

using namespace testing;

// The run's ID followed by -1 for its first removal. journal_removal opens its Journal under that
// run ID spelled out again, so the two have to change together.
constexpr char kId[] = "19910104-100000-77-1";
// GAME.ZIP has two lines, as " +more" continues its description; hence the counts of 2 in the
// expected texts. The byte \xc4 before \r is not valid UTF-8, so a restore that brings kBefore
// back shows that the journal keeps listing bytes exactly.
const std::string kBefore = "HEAD.ZIP  h\r\nGAME.ZIP  A game \xc4\r\n +more\r\nTAIL.ZIP  t\r\n";
const std::string kAfter = "HEAD.ZIP  h\r\nTAIL.ZIP  t\r\n";

// A host after one removal into quarantine: the listing without the upload's lines, the
// upload in HELD/, and the journal that records it.
class RestoreTest : public ::testing::Test {
 public:
  RestoreTest() {
    host_.write("UP/files.bbs", kAfter);
    host_.write("UP/files.bak", kBefore);
    // The name is the removal's ID, a dot and the upload's name. held_path() builds the same name,
    // and a file of another form is refused.
    host_.write(std::string("HELD/") + kId + ".GAME.ZIP", "the upload");
    environment_["MORVELIX_DRIVE_C"] = host_.path().string();
    // Relative on purpose: it is resolved against the host directory that restore() passes in the
    // setting.
    environment_["MORVELIX_QUARANTINE"] = "HELD";
    // The drive must be in the environment before this call, which is given it to build the
    // services.
    files_ = make_dos_file_services(environment_, host_.path().string());
    journal_path_ = (host_.path() / "MORVELIX.LOG").string();
    // Opening leaves no journal on disk: the test of an unreadable journal expects "No such file
    // or directory" right after this constructor.
    journal_file_ = open_append_file(journal_path_);
  }

  // The journal lines of one run: its start, and for each removal its line and the upload
  // line with `decision`.
  void journal_removal(Decision decision = Decision::kRemoved, bool quarantined = true,
                       const std::string& id = kId,
                       const std::function<void(RemovalRecord&)>& edit = {}) {
    // Each call writes a start line under this one run ID, so a second call leaves two runs of the
    // same ID. Tests that expect a restore to succeed therefore call it once; --list does not
    // mind.
    Journal journal(*journal_file_, journal_path_, clock_, messages_, "19910104-100000-77");
    journal.run_started({});
    RemovalRecord removal;
    removal.id = id;
    removal.upload = "C:\\UP\\GAME.ZIP";
    removal.upload_path = (host_.path() / "UP" / "GAME.ZIP").string();
    removal.listing = "C:\\UP\\files.bbs";
    // The blocks are worked out from the two listings, here GAME.ZIP's two lines, so they stay in
    // step with the constants.
    removal.blocks = removed_blocks(kBefore, kAfter);
    if (quarantined) removal.quarantine = held_path();
    // Runs after every field is filled and before the line is written, so a test can forge any
    // part of the removal.
    if (edit) edit(removal);
    ASSERT_TRUE(journal.removal_prepared(removal));
    UploadRecord upload;
    // Taken after the edit, so that a forged upload path is the same in both lines and the two
    // still belong together.
    upload.upload = removal.upload;
    upload.decision = decision;
    upload.reason = "same-base-name";
    // This text comes back in parentheses in the messages about removals that were not made.
    if (decision != Decision::kRemoved) upload.detail = "no lock";
    upload.found = FoundRecord{"C:\\FILES\\GAME.ARJ", "C:\\FILES", 5000};
    // Ties the upload line to its removal line, from which the restore learns whether the removal
    // was made and what it charged.
    upload.removal = id;
    // The credit to give back is the difference of the counters: 5 - 4 = 1 upload, 300 - 294 = 6
    // KB of upload credit, and 46 - 40 = 6 KB added to today's count. A removal that was not made
    // charges nothing.
    if (decision == Decision::kRemoved && charge_) {
      upload.before = UserCounters{.uploads = 5, .upload_kb = 300, .today_kb = 40};
      upload.after = UserCounters{.uploads = 4, .upload_kb = 294, .today_kb = 46};
    }
    journal.upload_examined(upload);
  }

  // The start line of another run of the ID `run`.
  void journal_run(const std::string& run) {
    // Writes a start line and no removal. With an ID that is already in the journal it makes that
    // run ambiguous.
    Journal journal(*journal_file_, journal_path_, clock_, messages_, run);
    journal.run_started({});
  }

  std::string held_path() const {
    return (host_.path() / "HELD").string() + "/" + kId + ".GAME.ZIP";
  }

  // A restore through `files` (the real services when none).
  int restore(std::vector<std::string> args, FileServices* files = nullptr) {
    // The parser gets the arguments as main passes them, with the program's name first.
    args.insert(args.begin(), "morvelix-restore");
    std::optional<RestoreRequest> request = parse_restore_arguments(args);
    // ASSERT_TRUE works only in functions returning void, so the failure is recorded and the early
    // return keeps an empty request from being read.
    EXPECT_TRUE(request);
    if (!request) return -1;
    // A test may restore twice; each call must show only its own output.
    out_.str("");
    err_.str("");
    // Filled in the order main uses, with a fixed process ID of 88. The real effective user ID is
    // kept because the files belong to the user running the test.
    RestoreSetting setting{files ? *files : *files_,
                           environment_,
                           host_.path().string(),
                           clock_,
                           *journal_file_,
                           messages_,
                           journal_path_,
                           88,
                           static_cast<unsigned>(::geteuid())};
    return restore_main(*request, setting, out_, err_);
  }

  // The restore lines the journal holds.
  std::vector<JsonValue> restore_lines() {
    std::vector<std::string> lines;
    std::istringstream journal(host_.read("MORVELIX.LOG"));
    std::string line;
    while (std::getline(journal, line)) {
      // rfind from position 0 matches at the start alone, so a line counts only when the event is
      // its first member. Other lines are not parsed.
      if (line.rfind("{\"event\":\"restore\"", 0) == 0) lines.push_back(line);
    }
    return parse_lines(lines);
  }

  // Declared first, so it is built before the members that use its path and destroyed after them.
  TempDir host_;
  Environment environment_;
  std::unique_ptr<FileServices> files_;
  std::string journal_path_;
  std::unique_ptr<LineAppender> journal_file_;
  // Does not move by itself, so the journal's times can be compared as fixed text.
  FakeClock clock_{make_time(1991, 1, 4, 10, 0, 0)};
  RecordingMessages messages_;
  bool charge_ = true;  // whether journal_removal's removals charged the caller
  std::ostringstream out_;
  std::ostringstream err_;
};

// HEAD.ZIP and TAIL.ZIP still stand side by side where the lines were taken out, so both lines go
// between them and the listing equals kBefore byte for byte.
TEST_F(RestoreTest, NeighboursStillListedTakeTheLinesBackAtTheirOldPlace) {
  journal_removal();
  EXPECT_EQ(restore({kId}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), "the upload");
  EXPECT_FALSE(host_.exists(std::string("HELD/") + kId + ".GAME.ZIP"));
  EXPECT_EQ(host_.read("UP/files.bbs"), kBefore);
  EXPECT_EQ(host_.read("UP/files.bak"), kAfter);  // the listing as it was before the restore
  // The caller's counters are not touched; the restore only tells the sysop what to give back.
  EXPECT_FALSE(host_.exists("EXITINFO.BBS"));
  EXPECT_EQ(out_.str(), std::string("restored ") + kId +
                            ": C:\\UP\\GAME.ZIP is back; 2 listing line(s) back in "
                            "C:\\UP\\files.bbs (2 at their old place, 0 at the end)\n"
                            "give the caller back 1 upload and 6 KB of upload credit (today's "
                            "KB were raised by 6)\n");
  std::vector<JsonValue> lines = restore_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text_of("removal"), kId);
  EXPECT_EQ(lines[0].text_of("upload"), "C:\\UP\\GAME.ZIP");
  EXPECT_EQ(lines[0].text_of("from"), held_path());
  EXPECT_EQ(lines[0].number_of("lines_in_place"), 2);
  EXPECT_EQ(lines[0].number_of("lines_at_end"), 0);

  // Once back, it cannot be restored again.
  const auto tree = host_.tree();
  // The restore line written the first time is what makes the second request a refusal, and its
  // time is quoted in the message.
  EXPECT_EQ(restore({kId}), kRestoreRefused);
  EXPECT_NE(err_.str().find("was restored already, at 1991-01-04T10:00:00"), std::string::npos)
      << err_.str();
  EXPECT_EQ(host_.tree(), tree);
}

// A removal that charged nobody (a kept upload tried again, say) leaves nothing to give.
TEST_F(RestoreTest, ARemovalThatChargedNobodyLeavesNothingToGiveBack) {
  // journal_removal reads this flag, so it has to be cleared before the call.
  charge_ = false;
  journal_removal();
  EXPECT_EQ(restore({kId}), kRestoreDone) << err_.str();
  // The leading parenthesis and line break pin the sentence to the line right after the report of
  // the listing.
  EXPECT_NE(out_.str().find(")\nnothing to give back: the removal charged no caller\n"),
            std::string::npos)
      << out_.str();
}

// The run could not write the caller's counters back: the charge may not be in the record.
TEST_F(RestoreTest, ACounterWriteBackThatFailedIsToldWithTheCredit) {
  journal_removal();
  // Opened under the same run ID but without run_started, so the stop line joins the existing run
  // and does not make a second one.
  Journal journal(*journal_file_, journal_path_, clock_, messages_, "19910104-100000-77");
  journal.stopped({kExitInfoName, "/host/EXITINFO.BBS", "Input/output error", false});
  EXPECT_EQ(restore({kId}), kRestoreDone) << err_.str();
  EXPECT_NE(out_.str().find(
                "(today's KB were raised by 6)\nbut first look at the caller's record: the run "
                "could not write EXITINFO.BBS back at least once (the journal's stop line says "
                "so), so a charge may never have reached it\n"),
            std::string::npos)
      << out_.str();
}

TEST_F(RestoreTest, TheJournalsLinuxPathIsNeverRead) {
  // A forged Linux path in the journal. The restore must work the place out from the DOS path, so
  // the file lands in UP and NEW.ZIP never appears.
  const std::string elsewhere = (host_.path() / "NEW.ZIP").string();
  journal_removal(Decision::kRemoved, true, kId,
                  [&](RemovalRecord& r) { r.upload_path = elsewhere; });
  EXPECT_EQ(restore({kId}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), "the upload");
  EXPECT_FALSE(host_.exists("NEW.ZIP"));
}

// A quarantine on another filesystem: the upload is copied back by descriptor, and nothing
// is left of the copy in either directory.
TEST_F(RestoreTest, FromAQuarantineOnAnotherFilesystem) {
  OtherFilesystem other(host_.path());
  // A move between filesystems cannot be staged on a machine that offers only one.
  if (other.path().empty()) GTEST_SKIP() << OtherFilesystem::kSkipMessage;
  environment_["MORVELIX_QUARANTINE"] = other.path().string();
  const std::string held = (other.path() / (std::string(kId) + ".GAME.ZIP")).string();
  // Copied and then removed, since a rename cannot cross filesystems. The name stays the one the
  // door gives; only the directory differs, and the environment and the journal must both name it.
  std::filesystem::copy_file(held_path(), held);
  std::filesystem::remove(held_path());
  journal_removal(Decision::kRemoved, true, kId, [&](RemovalRecord& r) { r.quarantine = held; });
  EXPECT_EQ(restore({kId}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), "the upload");
  EXPECT_EQ(host_.read("UP/files.bbs"), kBefore);
  // The copy must not leave the original, or a second file, in the quarantine.
  EXPECT_TRUE(std::filesystem::is_empty(other.path()));
  for (const auto& entry : std::filesystem::directory_iterator(host_.path() / "UP")) {
    // Work files with these prefixes must not stay behind beside the upload once it is in place.
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".morvelix-move-") || name.starts_with(".MVX")) << name;
  }
}

TEST_F(RestoreTest, NeighboursGoneTakeTheLinesBackAtTheEnd) {
  journal_removal();
  // TAIL.ZIP is still listed but HEAD.ZIP, the line before the gap, is gone and NEW.ZIP stands
  // there instead. One neighbour left does not fix the place here, so both lines are added after
  // TAIL.ZIP.
  host_.write("UP/files.bbs", "NEW.ZIP  n\r\nTAIL.ZIP  t\r\n");
  EXPECT_EQ(restore({kId}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.read("UP/files.bbs"),
            "NEW.ZIP  n\r\nTAIL.ZIP  t\r\nGAME.ZIP  A game \xc4\r\n +more\r\n");
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), "the upload");
  ASSERT_EQ(restore_lines().size(), 1u);
  EXPECT_EQ(restore_lines()[0].number_of("lines_at_end"), 2);
}

TEST_F(RestoreTest, ADryRunSaysWhatItWouldDoAndChangesNothing) {
  journal_removal();
  // Taken after the journal is written, so it would also show a restore line added by a dry run.
  const auto tree = host_.tree();
  EXPECT_EQ(restore({"--dry-run", kId}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.tree(), tree);
  // The move is told in Linux paths, the listing in its DOS path. No credit is mentioned, since
  // nothing was given back.
  EXPECT_EQ(out_.str(), "would move " + held_path() + " back to " +
                            (host_.path() / "UP" / "GAME.ZIP").string() +
                            "\nwould put 2 listing line(s) back into C:\\UP\\files.bbs (2 at "
                            "their old place, 0 at the end)\n");
}

TEST_F(RestoreTest, ListsTheRemovalsNewestFirst) {
  journal_removal();
  // The three removals share one time because the clock stands still, so the time cannot decide
  // the order; the one written last comes first. The kept one is listed with "found ?" although
  // journal_removal fills in a found file for it too, and the one without a quarantine path reads
  // "deleted".
  journal_removal(Decision::kKept, true, "19910104-100000-77-2");
  journal_removal(Decision::kRemoved, false, "19910104-100000-77-3");
  EXPECT_EQ(restore({"--list"}), kRestoreDone);
  const std::string time = "1991-01-04T10:00:00+00:00";
  EXPECT_EQ(out_.str(), "19910104-100000-77-3  " + time +
                            "  C:\\UP\\GAME.ZIP  found C:\\FILES\\GAME.ARJ  deleted  made\n"
                            "19910104-100000-77-2  " +
                            time + "  C:\\UP\\GAME.ZIP  found ?  quarantine " + held_path() +
                            "  not made\n" + kId + "  " + time +
                            "  C:\\UP\\GAME.ZIP  found C:\\FILES\\GAME.ARJ  quarantine " +
                            held_path() + "  made\n");
}

// One way a restore must be refused: `arrange` spoils the fixture, `id` is what is asked for, and
// `message` is a part of the error text that must appear. The lambdas work on the fixture from
// outside, which is why its members are public.
struct RefusalCase {
  const char* name;
  std::function<void(RestoreTest&)> arrange;
  std::string id;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure. It
// has to stay in the namespace of RefusalCase.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RestoreRefusalTest : public RestoreTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RestoreRefusalTest, LeavesEveryFileAsItWas) {
  GetParam().arrange(*this);
  // Taken after `arrange`, so the spoiled state is what must stay unchanged.
  const auto tree = host_.tree();
  EXPECT_EQ(restore({GetParam().id}), kRestoreRefused);
  EXPECT_EQ(host_.tree(), tree);
  EXPECT_NE(err_.str().find(GetParam().message), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("; nothing changed\n"), std::string::npos) << err_.str();
  // The message has to begin with the program's name.
  EXPECT_EQ(err_.str().rfind("morvelix-restore: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreRefusalTest,
    ::testing::Values(
        RefusalCase{"GoneFromQuarantine",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      // The journal is sound and only the file is missing.
                      std::filesystem::remove(fixture.held_path());
                    },
                    kId, "GAME.ZIP is gone from quarantine"},
        RefusalCase{"UploadPathTaken",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      // In lower case, a different file to Linux but the same name to DOS, so the
                      // place is taken. The expected text stops at the parenthesis because the
                      // temporary directory's path follows.
                      fixture.host_.write("UP/game.zip", "a new upload of that name");
                    },
                    kId, "the upload path C:\\UP\\GAME.ZIP ("},
        RefusalCase{"ARunWithoutRemovals",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      // This run has a start line and nothing else, so its ID is known but there
                      // is nothing to restore.
                      fixture.journal_run("19910104-100000-99");
                    },
                    "19910104-100000-99", "the run 19910104-100000-99 made no removal"},
        RefusalCase{"ARunsIdGivenTwice",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      // The same ID that journal_removal has just used, so the request could mean
                      // either run.
                      fixture.journal_run("19910104-100000-77");
                    },
                    "19910104-100000-77", "the journal holds 2 runs of the ID 19910104-100000-77"},
        // A forged removal line whose ID is that of a run.
        RefusalCase{"TheIdOfARunAndOfARemoval",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      // The ID then fits a removal and a run, and the restore must not pick one of
                      // them.
                      fixture.journal_removal(Decision::kRemoved, true, "19910104-100000-77");
                    },
                    "19910104-100000-77", "is the ID of a removal and of a run"},
        RefusalCase{"UnknownId", [](RestoreTest& fixture) { fixture.journal_removal(); }, "nope-1",
                    "records no removal nope-1"},
        RefusalCase{"NotMade",
                    [](RestoreTest& fixture) { fixture.journal_removal(Decision::kKept); }, kId,
                    "was not made (no lock)"},
        // A journal edited by hand is not taken on trust.
        RefusalCase{"HeldOutsideTheQuarantine",
                    [](RestoreTest& fixture) {
                      // A real file that was never set aside. Were the journal believed, the
                      // restore would move it out of its own directory.
                      fixture.host_.write("UP/OTHER.ZIP", "not set aside");
                      const std::string other =
                          (fixture.host_.path() / "UP" / "OTHER.ZIP").string();
                      fixture.journal_removal(Decision::kRemoved, true, kId,
                                              [&](RemovalRecord& r) { r.quarantine = other; });
                    },
                    kId, "OTHER.ZIP is not in the quarantine "},
        RefusalCase{"TwoRemovalLinesOfOneId",
                    [](RestoreTest& fixture) {
                      // Two equal lines are refused as well; neither is preferred. The calls also
                      // leave two runs of one ID, so the check of removal lines has to speak first
                      // for this message to appear.
                      fixture.journal_removal();
                      fixture.journal_removal();
                    },
                    kId, "the journal holds 2 removal lines of " + std::string(kId)},
        RefusalCase{"TwoRunsOfOneId",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      // Here the removal's own ID is unique, but the run it belongs to is not, and
                      // that is enough to refuse.
                      fixture.journal_run("19910104-100000-77");
                    },
                    kId, "holds 2 runs of that ID"},
        RefusalCase{"NoUploadDirectory",
                    [](RestoreTest& fixture) {
                      // Creates the directory, so that the path resolves and the refusal comes
                      // from what the directory is. Upload and listing are both set there, which
                      // keeps the listing check from being the reason.
                      fixture.host_.write("ETC/passwd", "root:x:0:0");
                      fixture.journal_removal(Decision::kRemoved, true, kId, [](RemovalRecord& r) {
                        r.upload = "C:\\ETC\\GAME.ZIP";
                        r.listing = "C:\\ETC\\files.bbs";
                      });
                    },
                    kId, "is no file area of FILES.RA and holds no files.bbs"},
        RefusalCase{"AnUnmappedDrive",
                    [](RestoreTest& fixture) {
                      // Only drive C is set in the environment. Both paths are moved to D so that
                      // they still agree with each other.
                      fixture.journal_removal(Decision::kRemoved, true, kId, [](RemovalRecord& r) {
                        r.upload = "D:\\UP\\GAME.ZIP";
                        r.listing = "D:\\UP\\files.bbs";
                      });
                    },
                    kId, "D:\\UP\\GAME.ZIP lies on no mapped drive"},
        RefusalCase{"ANameTheDoorDoesNotGive",
                    [](RestoreTest& fixture) {
                      // Lies directly inside the quarantine, so its place is right and only its
                      // name gives it away: it lacks the removal's ID and GAME.ZIP.
                      fixture.host_.write("HELD/secret", "not an upload");
                      const std::string other = (fixture.host_.path() / "HELD" / "secret").string();
                      fixture.journal_removal(Decision::kRemoved, true, kId,
                                              [&](RemovalRecord& r) { r.quarantine = other; });
                    },
                    kId, "secret is not a name the door gives the upload GAME.ZIP"},
        RefusalCase{"HeldAsALink",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      // The link takes the held file's exact name, so place and name both pass and
                      // only the type of the file can stop the restore from following it to
                      // SECRET.
                      std::filesystem::remove(fixture.held_path());
                      fixture.host_.write("SECRET", "root's");
                      std::filesystem::create_symlink(fixture.host_.path() / "SECRET",
                                                      fixture.held_path());
                    },
                    kId, "GAME.ZIP is a symbolic link"},
        RefusalCase{"HeldAsAFifo",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      std::filesystem::remove(fixture.held_path());
                      // Opening a FIFO for reading normally waits for a writer, so a restore that
                      // opened it without care would hang here. A failed ASSERT_EQ leaves only
                      // this lambda, not the test.
                      ASSERT_EQ(::mkfifo(fixture.held_path().c_str(), 0600), 0);
                    },
                    kId, "GAME.ZIP is not a regular file"},
        RefusalCase{"HeldWithAnotherName",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      // A second name for the same file. After a move back, the upload could still
                      // be changed through KEPT.
                      std::filesystem::create_hard_link(fixture.held_path(),
                                                        fixture.host_.path() / "KEPT");
                    },
                    kId, "GAME.ZIP has 2 names"},
        RefusalCase{"AnotherListing",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal(Decision::kRemoved, true, kId, [](RemovalRecord& r) {
                        // Only the listing is changed; the upload stays in C:\UP, so the lines
                        // would go into another directory's files.bbs.
                        r.listing = "C:\\FILES\\files.bbs";
                      });
                    },
                    kId, "the journal's listing C:\\FILES\\files.bbs is not that of"},
        RefusalCase{"ADotPath",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal(Decision::kRemoved, true, kId, [](RemovalRecord& r) {
                        // Leads to the very same directory, and is refused for its ".." component
                        // all the same.
                        r.upload = "C:\\UP\\..\\UP\\GAME.ZIP";
                      });
                    },
                    kId, "component"},
        RefusalCase{"NoQuarantineSet",
                    [](RestoreTest& fixture) {
                      fixture.journal_removal();
                      // The journal still holds the full path of the held file, which must not
                      // stand in for the setting.
                      fixture.environment_.erase("MORVELIX_QUARANTINE");
                    },
                    kId, "MORVELIX_QUARANTINE names no quarantine here"},
        RefusalCase{
            "Deleted",
            [](RestoreTest& fixture) { fixture.journal_removal(Decision::kRemoved, false); }, kId,
            "was deleted, not quarantined"}));

TEST_F(RestoreTest, AListingThatCannotBeReplacedSendsTheUploadBackToTheQuarantine) {
  journal_removal();
  const auto tree = host_.tree();
  // The backup goes in place first, then the listing: the second replace fails.
  int replaces = 0;
  // The counter moves only on replace calls, because the name is compared first. The first call
  // passes and the second fails, at a point where the upload has already left the quarantine and
  // must be taken back there.
  FailingFileServices failing(*files_, [&](std::string_view call, std::string_view) {
    return call == "replace" && ++replaces == 2;
  });
  EXPECT_EQ(restore({kId}, &failing), kRestoreRefused);
  EXPECT_NE(err_.str().find("the listing C:\\UP\\files.bbs cannot be replaced (replace: "),
            std::string::npos)
      << err_.str();
  // files.bak may hold the listing as it was; everything else is as it was.
  auto after = host_.tree();
  auto expected = tree;
  // The backup may or may not have been replaced before the failure, so it is left out of both
  // sides.
  after.erase("UP/files.bak");
  expected.erase("UP/files.bak");
  EXPECT_EQ(after, expected);
  // The journal must not claim a restore that was undone, or the next try would be refused as
  // restored already.
  EXPECT_TRUE(restore_lines().empty());
}

TEST_F(RestoreTest, AJournalThatCannotBeReadIsNamedWithTheErrorAndWhatToDo) {
  // No helper has written to the journal, so there is no such file yet.
  EXPECT_EQ(restore({"--list"}), kRestoreRefused);
  EXPECT_EQ(err_.str(), "morvelix-restore: the journal " + journal_path_ +
                            " cannot be read: No such file or directory; no run has made it "
                            "yet, or it was rotated or moved: name the journal in "
                            "MORVELIX_JOURNAL, as the door has it (a rotated one is read as "
                            "well)\n");
  // Rotated away, and no run since: the rotated file is named.
  host_.write("MORVELIX.LOG.1", "");
  // With MORVELIX.LOG.1 beside the missing journal, the advice changes to the exact command that
  // reads the rotated one.
  EXPECT_EQ(restore({kId}), kRestoreRefused);
  EXPECT_EQ(err_.str(), "morvelix-restore: the journal " + journal_path_ +
                            " cannot be read: No such file or directory; after a rotation, name "
                            "the rotated journal: MORVELIX_JOURNAL=" +
                            journal_path_ + ".1 morvelix-restore --list\n");
  // Root can read a file whatever its permission bits, so the refusal can be staged only for other
  // users.
  if (::geteuid() != 0) {
    host_.write("MORVELIX.LOG", "");
    std::filesystem::permissions(journal_path_, std::filesystem::perms::none);
    EXPECT_EQ(restore({"--list"}), kRestoreRefused);
    EXPECT_EQ(err_.str(), "morvelix-restore: the journal " + journal_path_ +
                              " cannot be read: Permission denied; run morvelix-restore as the "
                              "user the door runs as\n");
  }
}

// logrotate's compress leaves gzip files, which hold no line the restore could read.
TEST_F(RestoreTest, ACompressedJournalIsSaidToBeUnpacked) {
  // The length 4 is given because the last of these bytes is zero, where a plain C string would
  // end.
  host_.write("MORVELIX.LOG", std::string("\x1f\x8b\x08\x00", 4) + "packed");
  const auto tree = host_.tree();
  EXPECT_EQ(restore({"--list"}), kRestoreRefused);
  EXPECT_EQ(err_.str(), "morvelix-restore: the journal " + journal_path_ +
                            " is compressed: unpack it (gunzip -k) and name the unpacked file in "
                            "MORVELIX_JOURNAL\n");
  EXPECT_EQ(host_.tree(), tree);
}

// One run's removals from one listing: HEAD, A (two lines), C, B and TAIL listed; A, B and
// C removed one after the other (B kept: not made), so that A's lines stood beside C's.
class RunRestoreTest : public RestoreTest {
 public:
  static constexpr char kRun[] = "19910104-100000-77";
  // The listing in three states: complete, after A was taken out, and after C was taken out as
  // well. When A went, the line after it was C's, so A finds its old place only if C is back
  // first.
  const std::string kListed =
      "HEAD.ZIP  h\r\nA.ZIP  a\r\n +more\r\nC.ZIP  c\r\nB.ZIP  b\r\nTAIL.ZIP  t\r\n";
  const std::string kWithoutA = "HEAD.ZIP  h\r\nC.ZIP  c\r\nB.ZIP  b\r\nTAIL.ZIP  t\r\n";
  const std::string kWithoutAC = "HEAD.ZIP  h\r\nB.ZIP  b\r\nTAIL.ZIP  t\r\n";

  // The base constructor has already laid out the single removal of GAME.ZIP. Its listing is
  // overwritten and its held file deleted, so only this run's files are left in HELD.
  RunRestoreTest() {
    host_.write("UP/files.bbs", kWithoutAC);
    std::filesystem::remove(host_.path() / "HELD" / (std::string(kId) + ".GAME.ZIP"));
    // One Journal serves all three removals, giving one start line and removal IDs that count up
    // from 1.
    Journal journal(*journal_file_, journal_path_, clock_, messages_, kRun);
    journal.run_started({});
    // The order fixes the IDs: id_of expects A, B and C to be 1, 2 and 3. B was kept, so its
    // listing is the same before and after and it charges nothing.
    removal(journal, "A", kListed, kWithoutA, Decision::kRemoved, 3);
    removal(journal, "B", kWithoutA, kWithoutA, Decision::kKept, 0);
    removal(journal, "C", kWithoutA, kWithoutAC, Decision::kRemoved, 2);
  }

  // The removal ID of the upload `letter`.ZIP, and the Linux path it was set aside at.
  std::string id_of(const std::string& letter) const {
    // The letter gives the number: for "C", 'C' - 'A' + 1 = 3, hence 19910104-100000-77-3.
    return std::string(kRun) + "-" + std::to_string(letter[0] - 'A' + 1);
  }
  std::string held_of(const std::string& letter) const {
    return (host_.path() / "HELD").string() + "/" + id_of(letter) + "." + letter + ".ZIP";
  }

 private:
  // The removal of `letter`.ZIP that took the listing from `before` to `after`, and its upload
  // line with `decision`, which charged one upload of `kb` kilobytes (nothing when 0).
  void removal(Journal& journal, const std::string& letter, const std::string& before,
               const std::string& after, Decision decision, int kb) {
    RemovalRecord record;
    // Comes from the journal, while held_of works the ID out from the letter. The two agree only
    // while the constructor keeps its order.
    record.id = journal.next_removal_id();
    const std::string name = letter + ".ZIP";
    record.upload = "C:\\UP\\" + name;
    record.upload_path = (host_.path() / "UP" / name).string();
    record.listing = "C:\\UP\\files.bbs";
    record.blocks = removed_blocks(before, after);
    record.quarantine = held_of(letter);
    ASSERT_TRUE(journal.removal_prepared(record));
    // Only a removal that was made has a file in quarantine. Its content is its own name, so a
    // test can tell A from C after the move.
    if (decision == Decision::kRemoved) host_.write("HELD/" + id_of(letter) + "." + name, name);
    UploadRecord upload;
    upload.upload = record.upload;
    upload.decision = decision;
    upload.reason = "same-base-name";
    if (decision != Decision::kRemoved) upload.detail = "no lock";
    upload.removal = record.id;
    // For 3 KB the credit goes from 100 to 97 and today's count from 40 to 43. The casts are
    // needed because braces do not allow an int to narrow to 16 bits.
    if (kb > 0) {
      upload.before = UserCounters{.uploads = 1, .upload_kb = 100, .today_kb = 40};
      upload.after = UserCounters{.uploads = 0,
                                  .upload_kb = static_cast<std::int16_t>(100 - kb),
                                  .today_kb = static_cast<std::int16_t>(40 + kb)};
    }
    journal.upload_examined(upload);
  }
};

// C goes back between HEAD and B, then A between HEAD and C, which rebuilds kListed. B, which was
// never removed, is passed over without making the run a failure. The credit is the sum over the
// run: 2 uploads and 3 + 2 = 5 KB.
TEST_F(RunRestoreTest, EveryRemovalOfTheRunGoesBackNewestFirstToItsOldPlace) {
  EXPECT_EQ(restore({kRun}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.read("UP/files.bbs"), kListed);
  EXPECT_EQ(host_.read("UP/A.ZIP"), "A.ZIP");
  EXPECT_EQ(host_.read("UP/C.ZIP"), "C.ZIP");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(), "restored " + id_of("C") +
                            ": C:\\UP\\C.ZIP is back; 1 listing line(s) back in C:\\UP\\files.bbs "
                            "(1 at their old place, 0 at the end)\n"
                            "removal " +
                            id_of("B") + " was not made (no lock): passed over\nrestored " +
                            id_of("A") +
                            ": C:\\UP\\A.ZIP is back; 2 listing line(s) back in C:\\UP\\files.bbs "
                            "(2 at their old place, 0 at the end)\n"
                            "give the caller back 2 uploads and 5 KB of upload credit (today's KB "
                            "were raised by 5)\n");
  // B adds no line, as nothing of it was restored.
  ASSERT_EQ(restore_lines().size(), 2u);

  // Given again, it finds nothing left to do.
  const auto tree = host_.tree();
  // A run given again is done, not refused, unlike a single removal given again. That lets the
  // sysop repeat the run's ID after mending a failure.
  EXPECT_EQ(restore({kRun}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.tree(), tree);
  EXPECT_NE(out_.str().find("removal " + id_of("A") + " was restored already"), std::string::npos)
      << out_.str();
}

TEST_F(RunRestoreTest, ARemovalThatCannotGoBackIsNamedAndTheOthersStillGo) {
  // Takes the name C.ZIP as DOS sees it, so C, the first to be tried, cannot go back.
  host_.write("UP/c.zip", "a new upload of that name");
  // The status tells of the failure even though A was restored.
  EXPECT_EQ(restore({kRun}), kRestoreRefused);
  EXPECT_EQ(host_.read("UP/A.ZIP"), "A.ZIP");
  EXPECT_EQ(host_.read("HELD/" + id_of("C") + ".C.ZIP"), "C.ZIP");
  EXPECT_EQ(host_.read("UP/c.zip"), "a new upload of that name");
  // A's neighbour C is not back, so A's lines go to the end.
  EXPECT_EQ(host_.read("UP/files.bbs"),
            "HEAD.ZIP  h\r\nB.ZIP  b\r\nTAIL.ZIP  t\r\nA.ZIP  a\r\n +more\r\n");
  // The 3 counts B too, though it was passed over; the 1 counts C alone.
  EXPECT_EQ(err_.str(), "morvelix-restore: removal " + id_of("C") +
                            ": the upload path C:\\UP\\C.ZIP (" +
                            (host_.path() / "UP" / "c.zip").string() +
                            ") is taken; it stays as it is\n"
                            "morvelix-restore: 1 of the 3 removals of the run " +
                            std::string(kRun) +
                            " was not restored (said above); mend what stops it and give the "
                            "run's ID again\n");
  // Only A's charge is told, since C's upload is still in quarantine.
  EXPECT_NE(out_.str().find("give the caller back 1 upload and 3 KB"), std::string::npos)
      << out_.str();
  ASSERT_EQ(restore_lines().size(), 1u);
  EXPECT_EQ(restore_lines()[0].text_of("removal"), id_of("A"));
}

// The listing on disk stays without A and C throughout. Read afresh for each step it would lack C
// when A's turn comes, and A's lines would be announced for the end.
TEST_F(RunRestoreTest, ADryRunSaysEachStepOnTheListingTheOnesBeforeLeaveIt) {
  const auto tree = host_.tree();
  EXPECT_EQ(restore({"-n", kRun}), kRestoreDone) << err_.str();
  EXPECT_EQ(host_.tree(), tree);
  // A's neighbour C is back in the listing the dry run keeps, so A goes to its old place.
  EXPECT_EQ(out_.str(), "would move " + held_of("C") + " back to " +
                            (host_.path() / "UP" / "C.ZIP").string() +
                            "\nwould put 1 listing line(s) back into C:\\UP\\files.bbs (1 at "
                            "their old place, 0 at the end)\nremoval " +
                            id_of("B") + " was not made (no lock): passed over\nwould move " +
                            held_of("A") + " back to " + (host_.path() / "UP" / "A.ZIP").string() +
                            "\nwould put 2 listing line(s) back into C:\\UP\\files.bbs (2 at "
                            "their old place, 0 at the end)\n");
}

// Of several removal lines of one ID in the run, none is restored; the others go.
TEST_F(RunRestoreTest, AForgedSecondLineOfOneRemovalIsRefusedAlone) {
  // Opened under the run's ID but without run_started, so the run stays unique and only C's
  // removal line is doubled.
  Journal journal(*journal_file_, journal_path_, clock_, messages_, kRun);
  RemovalRecord forged;
  forged.id = id_of("C");
  forged.upload = "C:\\UP\\C.ZIP";
  // Carries no listing blocks and gets no upload line; its ID alone is enough to make C's removal
  // ambiguous.
  forged.listing = "C:\\UP\\files.bbs";
  forged.quarantine = held_of("C");
  ASSERT_TRUE(journal.removal_prepared(forged));
  EXPECT_EQ(restore({kRun}), kRestoreRefused);
  EXPECT_NE(err_.str().find("the journal holds 2 removal lines of " + id_of("C")),
            std::string::npos)
      << err_.str();
  // The message names the ID itself, so it must not be given the usual "removal ID: " in front as
  // well.
  EXPECT_EQ(err_.str().find("removal " + id_of("C") + ": the journal"), std::string::npos);
  // Neither line is acted on, so C's file stays held while A still goes back.
  EXPECT_TRUE(host_.exists("HELD/" + id_of("C") + ".C.ZIP"));
  EXPECT_EQ(host_.read("UP/A.ZIP"), "A.ZIP");
}

TEST(RestoreArgumentsTest, TakesTheListOrOneId) {
  using Args = std::vector<std::string>;
  auto parse = [](Args args) {
    args.insert(args.begin(), "morvelix-restore");
    return parse_restore_arguments(args);
  };
  EXPECT_TRUE(parse({"--list"})->list);
  EXPECT_EQ(parse({"ID-1"})->id, "ID-1");
  EXPECT_TRUE(parse({"--dry-run", "ID-1"})->dry_run);
  // The option may follow the ID, and -n means the same as --dry-run.
  EXPECT_TRUE(parse({"ID-1", "-n"})->dry_run);
  // In turn: no argument, a list together with an ID, two IDs, a dry run of nothing, an unknown
  // option, and one empty argument, which is not the same as none.
  for (const Args& wrong : {Args{}, Args{"--list", "ID-1"}, Args{"A", "B"}, Args{"--dry-run"},
                            Args{"--frobnicate"}, Args{""}}) {
    EXPECT_FALSE(parse(wrong)) << ::testing::PrintToString(wrong);
  }
}

}  // namespace
}  // namespace morvelix
