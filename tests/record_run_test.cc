// The sysop's record of whole runs in-process: the journal's lines parsed and checked field
// by field, the write-ahead order, the quarantine on one filesystem and another and its
// refusals, and the lines on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "data/host_records.h"
#include "doubles.h"
#include "host_builder.h"
#include "journal_doubles.h"
#include "other_filesystem.h"
#include "run/run.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// GAME.ZIP is the middle of three lines, so its removal record has a neighbour on each side to
// name. The two \xc4 bytes are not ASCII: they show that a listing line reaches the journal and
// the backup byte for byte.
constexpr char kListing[] =
    "HEAD.ZIP     First\r\nGAME.ZIP     A game \xc4\xc4\r\nNEW.ZIP      New\r\n";
constexpr char kListingAfter[] = "HEAD.ZIP     First\r\nNEW.ZIP      New\r\n";
constexpr char kRunId[] = "19910104-100000-7";
// The run's ID with "-1" added, for the first removal of that run. The ID is fixed through the
// Journal the fixture builds, so the tests can spell out whole names such as
// 19910104-100000-7-1.GAME.ZIP.
constexpr char kRemovalId[] = "19910104-100000-7-1";

// A journal file that also says, for each line written through to the disk, whether the
// upload and the old listing were still there at that moment.
class WitnessingAppender : public MemoryAppender {
 public:
  // Keeps a reference, so the directory must outlive the appender; the fixture declares host_
  // before journal_file_ for that.
  explicit WitnessingAppender(const TempDir& host) : host_(host) {}
  int append(std::string_view line, bool to_disk) override {
    if (to_disk) {
      // Looks at the host before the line is handed on, so each entry tells the state at the
      // moment of the write. A door that deleted the upload or rewrote the listing first would
      // leave a false here. An entry is added even when the append below then fails.
      untouched_at_sync.push_back(host_.exists("UP/GAME.ZIP") &&
                                  host_.read("UP/files.bbs") == kListing);
    }
    return MemoryAppender::append(line, to_disk);
  }
  // One entry for each line appended with to_disk set. The tests compare the whole vector with a
  // single true, so they also check that one removal makes one such write.
  std::vector<bool> untouched_at_sync;

 private:
  const TempDir& host_;
};

// Builds a host with two logged uploads, runs the door on it in-process with doubles for the
// driver, console, clock and messages, and keeps the parsed journal. A test changes the host,
// environment_ or a double first, then calls run_it(), then reads lines_ through line() and
// events().
class RecordRunTest : public ::testing::Test {
 protected:
  // GAME.ZIP has a file of the same base name in C:\FILES and NEW.ZIP has none, so one run shows
  // both a removal and a unique upload. HELD/.keep is there to make the HELD directory exist for
  // the quarantine tests.
  RecordRunTest() {
    HostBuilder()
        .file("UP/GAME.ZIP", "the upload")
        .file("UP/NEW.ZIP", "another upload")
        .file("UP/files.bbs", kListing)
        .file("HELD/.keep", "")
        .log(sample_upload_line("C:\\UP\\GAME.ZIP") +
             sample_upload_line("C:\\UP\\NEW.ZIP", "14:21:00"))
        .write(host_.path());
    // Maps drive C: to the temporary directory, so C:\UP\GAME.ZIP in the log is UP/GAME.ZIP below
    // host_.
    environment_["MORVELIX_DRIVE_C"] = host_.path().string();
  }

  void run_it(const std::vector<std::string>& args = {"morvelix"}) {
    // Made for each run and not in the constructor, so that it is built after the test body has
    // set its variables, such as MORVELIX_QUARANTINE.
    files_ = make_dos_file_services(environment_, host_.path().string());
    Platform platform{*files_,      driver_,   local_,  console_,  clock_,
                      environment_, messages_, nullptr, &journal_, host_.path().string()};
    // The status is 0 in every test that comes through here, also when a host file is missing or
    // the journal cannot be written: those failures are told by messages and journal lines, not by
    // the exit status.
    EXPECT_EQ(run(args, platform), 0);
    // Replaces the lines of an earlier run, so references got from line() before a second run_it()
    // must not be used after it.
    lines_ = parse_lines(journal_file_.lines);
  }

  // The journal line of `event`, the `nth` of them.
  const JsonValue& line(std::string_view event, int nth = 0) {
    for (const JsonValue& value : lines_) {
      // The && lets nth count down on lines of the wanted event alone. For line("upload", 1) the
      // first upload line finds nth at 1 and lowers it to 0, and the second finds 0 and is
      // returned.
      if (value.text_of("event") == event && nth-- == 0) return value;
    }
    ADD_FAILURE() << "no " << event << " line";
    // ADD_FAILURE does not leave the function, so something must be returned; a static value keeps
    // the reference valid for the caller.
    static const JsonValue none;
    return none;
  }

  std::vector<std::string> events() const {
    std::vector<std::string> names;
    // A line without an event still takes its place, as "?", so it breaks the comparison of the
    // sequence instead of going unseen.
    for (const JsonValue& value : lines_) names.push_back(value.text_of("event").value_or("?"));
    return names;
  }

  std::string held(const std::string& name = std::string(kRemovalId) + ".GAME.ZIP") const {
    return (host_.path() / "HELD" / name).string();
  }

  TempDir host_;
  Environment environment_;
  std::unique_ptr<FileServices> files_;
  RecordingDriver driver_;
  StringChannel local_;
  FakeConsole console_;
  // The run's ID and the "time" of every journal line are checked against this moment.
  FakeClock clock_{make_time(1991, 1, 4, 10, 0, 0)};
  RecordingMessages messages_;
  // The members from here on depend on their order: this one refers to host_, and journal_ is
  // built from this one, clock_ and messages_, all declared above it.
  WitnessingAppender journal_file_{host_};
  Journal journal_{journal_file_, "/host/MORVELIX.LOG", clock_, messages_, kRunId};
  std::vector<JsonValue> lines_;
};

// The plain case without a quarantine: the duplicate is deleted, the other upload stays, and every
// field of the five journal lines that matters to the sysop is compared.
TEST_F(RecordRunTest, ADuplicateAndAUniqueUpload) {
  run_it();
  // The removal line stands before the upload line of the same file: the record is written ahead
  // of the deed, and the decision after it.
  EXPECT_EQ(events(), (std::vector<std::string>{"start", "removal", "upload", "upload", "end"}));
  for (const JsonValue& value : lines_) {
    EXPECT_EQ(value.text_of("run"), kRunId);
    EXPECT_EQ(value.text_of("time"), "1991-01-04T10:00:00+00:00");
  }
  const JsonValue& start = line("start");
  EXPECT_EQ(start.text_of("host_directory"), host_.path().string());
  EXPECT_EQ(start.text_of("since"), "Thu Jan 03 14:05:09 1991");
  EXPECT_FALSE(start.find("caller_on_line")->boolean);
  EXPECT_EQ(start.find("quarantine")->kind, JsonValue::Kind::kNull);

  // Written through to the disk while the upload and the old listing were still there.
  EXPECT_EQ(journal_file_.untouched_at_sync, std::vector<bool>{true});
  const JsonValue& removal = line("removal");
  EXPECT_EQ(removal.text_of("id"), kRemovalId);
  EXPECT_EQ(removal.text_of("upload"), "C:\\UP\\GAME.ZIP");
  EXPECT_EQ(removal.text_of("upload_path"), (host_.path() / "UP" / "GAME.ZIP").string());
  EXPECT_EQ(removal.text_of("listing"), "C:\\UP\\files.bbs");
  EXPECT_EQ(removal.text_of("went"), "deleted");
  const JsonValue& blocks = *removal.find("blocks");
  ASSERT_EQ(blocks.items.size(), 1u);
  // Lines count from 1: GAME.ZIP is the second line of kListing. The lines before and after it are
  // recorded with their line ends, so a restore can find the old place again.
  EXPECT_EQ(blocks.items[0].number_of("line_number"), 2);
  EXPECT_EQ(blocks.items[0].text_of("previous"), "HEAD.ZIP     First\r\n");
  ASSERT_EQ(blocks.items[0].find("lines")->items.size(), 1u);
  EXPECT_EQ(blocks.items[0].find("lines")->items[0].text, "GAME.ZIP     A game \xc4\xc4\r\n");
  EXPECT_EQ(blocks.items[0].text_of("next"), "NEW.ZIP      New\r\n");

  const JsonValue& removed = line("upload", 0);
  EXPECT_EQ(removed.text_of("upload"), "C:\\UP\\GAME.ZIP");
  EXPECT_EQ(removed.text_of("decision"), "removed");
  EXPECT_EQ(removed.text_of("reason"), "same-base-name");
  EXPECT_EQ(removed.find("found")->text_of("path"), "C:\\FILES\\GAME.ARJ");
  EXPECT_EQ(removed.find("found")->text_of("area"), "C:\\FILES");
  // The size of the file found in the area, not of the upload, which is just 10 bytes long.
  EXPECT_EQ(removed.find("found")->number_of("size"), 5000);
  EXPECT_EQ(removed.find("before")->number_of("uploads"), 5);
  EXPECT_EQ(removed.find("before")->number_of("upload_kb"), 300);
  EXPECT_EQ(removed.find("before")->number_of("today_kb"), 40);
  // Charged by the upload's own size, under a kilobyte.
  EXPECT_EQ(removed.find("after")->number_of("uploads"), 4);
  // The 10 bytes of "the upload" come to 0 whole KB, so 300 and 40 stay as they were while the
  // count goes from 5 to 4.
  EXPECT_EQ(removed.find("after")->number_of("upload_kb"), 300);
  EXPECT_EQ(removed.find("after")->number_of("today_kb"), 40);
  EXPECT_EQ(removed.text_of("removal"), kRemovalId);

  const JsonValue& unique = line("upload", 1);
  EXPECT_EQ(unique.text_of("upload"), "C:\\UP\\NEW.ZIP");
  EXPECT_EQ(unique.text_of("decision"), "unique");
  EXPECT_EQ(unique.text_of("reason"), "no-match");
  EXPECT_EQ(unique.find("found")->kind, JsonValue::Kind::kNull);

  const JsonValue& end = line("end");
  EXPECT_EQ(end.number_of("removed"), 1);
  EXPECT_EQ(end.number_of("unique"), 1);
  EXPECT_EQ(end.number_of("kept"), 0);
  EXPECT_TRUE(end.find("counters_written")->boolean);
  EXPECT_TRUE(messages_.said.empty());
  EXPECT_EQ(host_.read("UP/files.bbs"), kListingAfter);
}

TEST_F(RecordRunTest, APathThatIsNoUploadIsSkipped) {
  // Writes a new log over the fixture's host. The logged path leads out of UP to
  // C:\FILES\GAME.ARJ, a file of the sysop's own collection; taken as an upload, it could be
  // deleted as a duplicate.
  HostBuilder::empty().log(sample_upload_line("C:\\UP\\..\\FILES\\GAME.ARJ")).write(host_.path());
  run_it();
  EXPECT_EQ(events(), (std::vector<std::string>{"start", "upload", "end"}));
  const JsonValue& skipped = line("upload");
  EXPECT_EQ(skipped.text_of("upload"), "C:\\UP\\..\\FILES\\GAME.ARJ");
  EXPECT_EQ(skipped.text_of("decision"), "skipped");
  EXPECT_EQ(skipped.text_of("reason"), "not-an-upload");
  EXPECT_EQ(skipped.text_of("detail"), "a path with a \".\" or \"..\" component is not an upload");
  // The keys are present with a null value and not left out, so a reader of the journal finds the
  // same fields on every upload line.
  for (const char* key : {"found", "before", "after", "removal"}) {
    EXPECT_EQ(skipped.find(key)->kind, JsonValue::Kind::kNull) << key;
  }
  EXPECT_EQ(line("end").number_of("skipped"), 1);
  EXPECT_TRUE(host_.exists("FILES/GAME.ARJ"));
  ASSERT_EQ(messages_.said.size(), 1u);
  // rfind with position 0 can match at the start alone, so this asks whether the message begins
  // with the text.
  EXPECT_EQ(messages_.said[0].rfind("skipped C:\\UP\\..\\FILES\\GAME.ARJ: ", 0), 0u);
}

struct StopCase {
  const char* name;
  const char* missing;  // the host file taken away
  const char* file;     // as the stop line names it
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

// Takes the whole fixture and adds the parameter, so each case starts from a fresh, complete host
// and lacks exactly one file.
class RecordStopTest : public RecordRunTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RecordStopTest, AnEarlyStopNamesTheFileItsLinuxPathAndTheError) {
  fs::remove(host_.path() / GetParam().missing);
  run_it();
  // The stop line gives both names: the one the door uses, which for the log is the DOS path
  // C:\RA\RA.LOG, and the Linux path it led to.
  const std::string linux_path = (host_.path() / GetParam().missing).string();
  const JsonValue& stop = line("stop");
  EXPECT_EQ(stop.text_of("file"), GetParam().file);
  EXPECT_EQ(stop.text_of("path"), linux_path);
  EXPECT_EQ(stop.text_of("error"), "No such file or directory");
  EXPECT_TRUE(stop.find("run_ends")->boolean);
  // Even a run cut short closes its record with an end line, which says that the caller's counters
  // were not written.
  EXPECT_EQ(events().back(), "end");
  EXPECT_FALSE(line("end").find("counters_written")->boolean);
  ASSERT_EQ(messages_.said.size(), 1u);
  EXPECT_EQ(messages_.said[0], std::string(GetParam().file) + ": " + linux_path +
                                   ": No such file or directory; the run stops");
}

INSTANTIATE_TEST_SUITE_P(Files, RecordStopTest,
                         ::testing::Values(StopCase{"ExitInfo", "EXITINFO.BBS", "EXITINFO.BBS"},
                                           StopCase{"Config", "CONFIG.RA", "CONFIG.RA"},
                                           StopCase{"Log", "RA/RA.LOG", "C:\\RA\\RA.LOG"},
                                           StopCase{"AreaList", "FILES.RA", "FILES.RA"}),
                         [](const ::testing::TestParamInfo<StopCase>& param) {
                           return param.param.name;
                         });

TEST_F(RecordRunTest, ACallerLinkThatDoesNotOpenIsToldAndTheRunGoesOn) {
  driver_.init_answer = 0;  // no driver answers
  // P2 picks the second port, which the message and the stop line call COM2. Unlike a missing host
  // file, this failure has run_ends false, and the duplicate is still removed.
  run_it({"morvelix", "B2400", "P2"});
  EXPECT_EQ(messages_.said, std::vector<std::string>{"COM2: no driver answers; the caller sees "
                                                     "nothing, the run goes on on the local "
                                                     "console"});
  const JsonValue& stop = line("stop");
  EXPECT_EQ(stop.text_of("file"), "COM2");
  EXPECT_FALSE(stop.find("run_ends")->boolean);
  EXPECT_EQ(line("end").number_of("removed"), 1);

  // A driver that answers with no carrier on the line is a caller gone, not a failure.
  messages_.said.clear();
  driver_.init_answer = kDriverPresent;
  driver_.carrier = false;
  // The first run removed the upload, so it is put back for the second run to have a file to
  // judge.
  host_.write("UP/GAME.ZIP", "the upload");
  run_it({"morvelix", "B2400"});
  EXPECT_TRUE(messages_.said.empty());
}

TEST_F(RecordRunTest, AJournalThatCannotBeWrittenIsToldOnceAndKeepsTheDuplicate) {
  // Every append fails, yet the vector compared below holds one message: the failure is told once
  // and not for each line. Without a removal record on disk the upload, its listing line and the
  // count of 5 all stay.
  journal_file_.error = ENOSPC;
  const std::string listing = host_.read("UP/files.bbs");
  run_it();
  EXPECT_EQ(messages_.said, std::vector<std::string>{"the journal /host/MORVELIX.LOG cannot be "
                                                     "written: No space left on device; "
                                                     "nothing is removed without its record"});
  EXPECT_EQ(host_.read("UP/files.bbs"), listing);
  EXPECT_TRUE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(get_word(host_.read("EXITINFO.BBS"), kUploadsOffset), 5);
}

// --- Quarantine ----------------------------------------------------------------------------

class QuarantineRunTest : public RecordRunTest, public ::testing::WithParamInterface<bool> {};

// The parameter says whether the quarantine lies on another filesystem. There a rename fails and
// the bytes must be copied, but the listing, counters and journal must come out the same.
TEST_P(QuarantineRunTest, TheUploadIsMovedAndEverythingElseIsAsADeletion) {
  std::unique_ptr<OtherFilesystem> other;
  fs::path quarantine = host_.path() / "HELD";
  if (GetParam()) {
    other = std::make_unique<OtherFilesystem>(host_.path());
    if (other->path().empty()) GTEST_SKIP() << OtherFilesystem::kSkipMessage;
    quarantine = other->path();
  }
  // The relative name HELD is taken from the host's directory, and the start line must give it in
  // full; the other filesystem is named by its absolute path.
  environment_["MORVELIX_QUARANTINE"] = GetParam() ? quarantine.string() : "HELD";
  host_.write("HELD/" + std::string(kRemovalId) + ".GAME.ZIP", "in the way");  // not replaced
  run_it();
  // With HELD the planted file has the first name, so the upload becomes
  // 19910104-100000-7-1-2.GAME.ZIP. On the other filesystem nothing is in the way and the name has
  // no "-2".
  const std::string target =
      (quarantine / (std::string(kRemovalId) + (GetParam() ? "" : "-2") + ".GAME.ZIP")).string();
  std::ifstream moved(target, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(moved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "the upload");
  EXPECT_EQ(host_.read("HELD/" + std::string(kRemovalId) + ".GAME.ZIP"), "in the way");
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(host_.read("UP/files.bbs"), kListingAfter);
  EXPECT_EQ(host_.read("UP/files.bak"), kListing);
  EXPECT_EQ(get_word(host_.read("EXITINFO.BBS"), kUploadsOffset), 4);
  EXPECT_EQ(line("start").text_of("quarantine"), quarantine.string());
  EXPECT_EQ(line("removal").text_of("went"), "quarantine");
  EXPECT_EQ(line("removal").text_of("quarantine"), target);
  EXPECT_EQ(line("upload").text_of("decision"), "removed");
  EXPECT_EQ(journal_file_.untouched_at_sync, std::vector<bool>{true});
  EXPECT_TRUE(messages_.said.empty());
}

INSTANTIATE_TEST_SUITE_P(Filesystems, QuarantineRunTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Other" : "Same";
                         });

struct RefusalCase {
  const char* name;
  std::string setting;
  std::string areas;  // FILES.RA
  // Compared whole and in order, so an extra message fails the case as much as a missing one.
  std::vector<std::string> messages;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// Follows the message given at the start of the run, once the duplicate is met. NEW.ZIP is unique
// and gets no such line.
constexpr char kRefusedAtTheStart[] =
    "kept C:\\UP\\GAME.ZIP: the quarantine is refused (MORVELIX_QUARANTINE); nothing charged";

class QuarantineRefusalTest : public RecordRunTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

// The sysop who sets a quarantine asks to keep what is removed: one that is refused keeps
// the upload.
TEST_P(QuarantineRefusalTest, IsToldAndTheUploadIsKept) {
  environment_["MORVELIX_QUARANTINE"] = GetParam().setting;
  // Replaces the area list before the run, since two of the cases turn on whether the quarantine
  // is itself a listed area.
  host_.write("FILES.RA", GetParam().areas);
  run_it();
  EXPECT_EQ(messages_.said, GetParam().messages);
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), "the upload");
  EXPECT_EQ(host_.read("UP/files.bbs"), kListing);
  EXPECT_EQ(get_word(host_.read("EXITINFO.BBS"), kUploadsOffset), 5);
  for (const JsonValue& value : lines_) EXPECT_NE(value.text_of("event"), "removal");
  EXPECT_EQ(line("upload").text_of("decision"), "kept");
}

// The first three settings are refused at the start and again at the upload, hence two messages.
// UP/ is no area and passes the start; it is refused when an upload turns out to lie in it, hence
// one. Its trailing slash must not hide that the two directories are the same.
INSTANTIATE_TEST_SUITE_P(
    Settings, QuarantineRefusalTest,
    ::testing::Values(
        RefusalCase{"AFileArea",
                    "FILES",
                    area_record_bytes("C:\\FILES", 10),
                    {"MORVELIX_QUARANTINE=FILES is the file area C:\\FILES; duplicate uploads "
                     "are kept",
                     kRefusedAtTheStart}},
        RefusalCase{"AnAreaTheCallerCannotSee",
                    "HELD",
                    area_record_bytes("C:\\HELD", 100) + area_record_bytes("C:\\FILES", 10),
                    {"MORVELIX_QUARANTINE=HELD is the file area C:\\HELD; duplicate uploads are "
                     "kept",
                     kRefusedAtTheStart}},
        RefusalCase{"AFile",
                    "FILES.RA",
                    area_record_bytes("C:\\FILES", 10),
                    {"MORVELIX_QUARANTINE=FILES.RA is a file, not a directory; duplicate uploads "
                     "are kept",
                     kRefusedAtTheStart}},
        RefusalCase{"TheUploadDirectory",
                    "UP/",
                    area_record_bytes("C:\\FILES", 10),
                    {"kept C:\\UP\\GAME.ZIP: its directory is the quarantine "
                     "(MORVELIX_QUARANTINE); nothing charged"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

// A directory that does not exist is not refused at the start: the failure comes with the move
// itself, and must leave the upload, listing and all three counters as they were.
TEST_F(RecordRunTest, AnUploadThatCannotGoToTheQuarantineIsKeptAndNotCharged) {
  environment_["MORVELIX_QUARANTINE"] = "NOT-THERE";
  run_it();
  EXPECT_EQ(host_.read("UP/GAME.ZIP"), "the upload");
  EXPECT_EQ(host_.read("UP/files.bbs"), kListing);
  // No backup either: the rewriting of the listing, which leaves files.bak behind in a successful
  // run, has not begun when the move fails.
  EXPECT_FALSE(host_.exists("UP/files.bak"));
  const std::string exitinfo = host_.read("EXITINFO.BBS");
  EXPECT_EQ(get_word(exitinfo, kUploadsOffset), 5);
  EXPECT_EQ(get_word(exitinfo, kUploadKbOffset), 300);
  EXPECT_EQ(get_word(exitinfo, kTodayKbOffset), 40);
  const std::string target = (host_.path() / "NOT-THERE").string() + "/" + kRemovalId + ".GAME.ZIP";
  const JsonValue& upload = line("upload");
  EXPECT_EQ(upload.text_of("decision"), "kept");
  EXPECT_EQ(upload.text_of("reason"), "same-base-name");
  const std::string upload_path = (host_.path() / "UP" / "GAME.ZIP").string();
  EXPECT_EQ(upload.text_of("detail"), "it could not be moved to " + target + " (" + upload_path +
                                          ": No such file or directory)");
  // Nothing was charged, so there are no counters to show, though the reason is still the match
  // that made the upload a duplicate.
  EXPECT_EQ(upload.find("before")->kind, JsonValue::Kind::kNull);
  EXPECT_EQ(line("end").number_of("kept"), 1);
  ASSERT_EQ(messages_.said.size(), 1u);
  EXPECT_EQ(messages_.said[0], "kept C:\\UP\\GAME.ZIP: it could not be moved to " + target + " (" +
                                   upload_path + ": No such file or directory); nothing charged");
}

}  // namespace
}  // namespace morvelix
