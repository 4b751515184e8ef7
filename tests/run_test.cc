// Whole runs in-process: a host tree in a temporary directory (drive C: mapped onto it),
// the recording driver as the caller link and a fake clock, so the pauses cost nothing.
#include "run/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "data/host_records.h"
#include "doubles.h"
#include "expected_screen.h"
#include "host_builder.h"
#include "journal_doubles.h"

namespace morvelix {
namespace {

using namespace testing;
using Requests = std::vector<std::string>;
using Said = std::vector<std::string>;

// Fixture for a run of the program held in memory around a real directory tree. The constructor
// lays out the host, a test adds log entries with write_log and may change host_, environment_ or
// the clock's hook, and run_with then starts the run. What the run did is read back from the tree
// and from the recording members.
class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    // With a caller of security 10, the SYSOP area at 100 is closed, so its UNIQUE.ZIP must not
    // make a duplicate of the upload of that name. The sizes pin the rounding down to whole KB:
    // 3000 / 1024 gives 2 and 3072 / 1024 gives 3.
    HostBuilder()
        .areas({{"C:\\UP", 10}, {"C:\\SYSOP", 100}, {"C:\\FILES", 10}})
        .file("FILES/TOOLS.LZH", std::string(2048, 't'))   // 2 KB
        .file("SYSOP/UNIQUE.ZIP", std::string(9000, 's'))  // not for this caller
        .file("UP/GAME.ZIP", std::string(3000, 'u'))       // 2 KB: what the caller is charged
        .file("UP/TOOLS.ZIP", std::string(3072, 'u'))      // 3 KB
        .file("UP/UNIQUE.ZIP", "upload")
        .file("UP/files.bbs",
              "GAME.ZIP     A game\r\nTOOLS.ZIP    Some tools\r\nUNIQUE.ZIP   New\r\n")
        .write(host_.path());
  }

  // The 10:00:00 entry lies before the host's stamp of 14:05:09, so no run may take it up; tests
  // put their own entries at 14:20 and later. If the stamp were ignored, UNIQUE.ZIP would turn up
  // in the exact screens compared below.
  void write_log(const std::string& entries) {
    host_.write("RA/RA.LOG", kSampleLogHeader +
                                 std::string("> 10:00:00 Old Upload [0] C:\\UP\\UNIQUE.ZIP\r\n") +
                                 entries);
  }

  // With the default arguments the caller's driver receives the screens; tests of a local session
  // pass the program name alone. The fixture's channels and messages keep growing from run to run,
  // so a test that runs twice clears what it wants to look at again.
  int run_with(std::vector<std::string> args = {"morvelix", "B2400"}) {
    environment_["MORVELIX_DRIVE_C"] = host_.path().string();
    // Built anew for each run and after the drive mapping is set, because the services are made
    // from the environment as it stands at this moment.
    files_ = make_dos_file_services(environment_, host_.path().string());
    Platform platform{*files_,      driver_,   local_,  console_,  clock_,
                      environment_, messages_, nullptr, &journal_, host_.path().string()};
    return run(args, platform);
  }

  // Every file of the host but the stamp, which every run advances.
  std::map<std::string, std::string> tree_but_stamp() const {
    auto tree = host_.tree();
    tree.erase("KESTRAN.DAT");
    return tree;
  }

  TempDir host_;
  Environment environment_;
  RecordingMessages messages_;
  std::unique_ptr<FileServices> files_;
  RecordingDriver driver_;
  StringChannel local_;
  FakeConsole console_;
  // Later than the host's stamp of 1991-01-03 14:05:09, so the log entries fall between the two.
  // This is also the time a completed run writes into KESTRAN.DAT.
  FakeClock clock_{make_time(1991, 1, 4, 10, 0, 0)};
  MemoryAppender journal_file_;
  // Declared after the appender, clock and messages it is constructed with: members are built in
  // this order and destroyed in reverse, so those three outlive the journal.
  Journal journal_{journal_file_, "MORVELIX.LOG", clock_, messages_, "19910104-100000-7"};
};

// The full path through a run with a unique upload between two duplicates, so that both the step
// from a removal to an untouched upload and the step back are covered.
TEST_F(RunTest, TwoDuplicatesFromOneDirectory) {
  write_log(
      "> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n"
      "> 14:21:00 Caller Upload [0] C:\\UP\\UNIQUE.ZIP\r\n"
      "> 14:22:00 Caller Upload [0] C:\\UP\\TOOLS.ZIP\r\n");
  EXPECT_EQ(run_with(), 0);

  // 5 - 2 uploads; 300 - 2 - 3 KB; 40 + 2 + 3 KB, by the uploads' own sizes
  const std::string caller =
      expected::frame() + expected::upload_name("GAME.ZIP") + expected::notice() +
      expected::cleared_notice() + expected::upload_name("UNIQUE.ZIP") +
      expected::upload_name("TOOLS.ZIP") + expected::notice() + expected::cleared_notice() +
      expected::totals("Today Xfer    45KB - # Upload:     3 - Kbytes Uploaded:   295") +
      expected::kEraseScreen + expected::kNormal;
  EXPECT_EQ(driver_.received, caller);
  // The local side shows the same bytes as the caller and may go on after them, hence the
  // comparison of the leading part only.
  EXPECT_EQ(local_.text.substr(0, caller.size()), caller);
  EXPECT_EQ(driver_.requests.back(), "deinit 0");
  // One pause of 5 for each of the two notices and one for the totals.
  EXPECT_EQ(clock_.pauses, (std::vector<int>{5, 5, 5}));

  std::string exitinfo = host_.read("EXITINFO.BBS");
  EXPECT_EQ(get_word(exitinfo, kUploadsOffset), 3);
  EXPECT_EQ(get_word(exitinfo, kUploadKbOffset), 295);
  EXPECT_EQ(get_word(exitinfo, kTodayKbOffset), 45);
  // Takes the record as it was before the run and copies in just the three two-byte counters from
  // the result. Comparing the whole then proves that no other byte of the record changed, while
  // the counters themselves are checked above.
  std::string untouched = exitinfo_bytes(10, 5, 300, 40);
  for (std::int64_t offset : {kUploadsOffset, kUploadKbOffset, kTodayKbOffset}) {
    untouched.replace(static_cast<std::size_t>(offset), 2, exitinfo.substr(offset, 2));
  }
  EXPECT_EQ(exitinfo, untouched);

  EXPECT_EQ(host_.read("UP/files.bbs"), "UNIQUE.ZIP   New\r\n");
  // The backup is the listing as it stood before the latest removal. Taking out GAME.ZIP leaves
  // the tools and UNIQUE.ZIP; taking out TOOLS.ZIP saves those two lines here and leaves one in
  // files.bbs.
  EXPECT_EQ(host_.read("UP/files.bak"), "TOOLS.ZIP    Some tools\r\nUNIQUE.ZIP   New\r\n");
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_FALSE(host_.exists("UP/TOOLS.ZIP"));
  EXPECT_TRUE(host_.exists("UP/UNIQUE.ZIP"));
  EXPECT_TRUE(host_.exists("FILES/GAME.ARJ"));
}

TEST_F(RunTest, TheNoticeIsUpForThePauseBeforeAnythingIsRemoved) {
  write_log("> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n");
  const std::string upto_notice =
      expected::frame() + expected::upload_name("GAME.ZIP") + expected::notice();
  const std::string listing = host_.read("UP/files.bbs");
  int checked = 0;
  // The hook runs in the middle of the run, during the pause, which is the one moment when the
  // notice is on screen and the removal has not begun. Checks made after the run could not tell
  // this order.
  clock_.on_pause = [&] {
    if (checked++ > 0) return;  // the totals' pause
    EXPECT_EQ(driver_.received, upto_notice);
    EXPECT_EQ(host_.read("UP/files.bbs"), listing);
    EXPECT_FALSE(host_.exists("UP/files.bak"));
    EXPECT_TRUE(host_.exists("UP/GAME.ZIP"));
  };
  EXPECT_EQ(run_with(), 0);
  // The notice's pause and the totals' pause. Without this count, a hook that was never called
  // would let the test pass with nothing checked.
  EXPECT_EQ(checked, 2);
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
}

// The upload shares its base name with a file in the SYSOP area, which this caller may not enter,
// so it has to count as unique: no totals, no pause, and counters and listing as they were.
TEST_F(RunTest, UniqueUploadLeavesEverythingAndShowsTheClosing) {
  write_log("> 14:21:00 Caller Upload [0] C:\\UP\\UNIQUE.ZIP\r\n");
  EXPECT_EQ(run_with({"morvelix"}), 0);

  const std::string local = expected::frame() + expected::upload_name("UNIQUE.ZIP") +
                            expected::kNormal + expected::closing();
  EXPECT_EQ(local_.text, local);
  EXPECT_EQ(driver_.requests, (Requests{"deinit 0"}));
  EXPECT_TRUE(clock_.pauses.empty());
  EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo_bytes(10, 5, 300, 40));
  EXPECT_FALSE(host_.exists("UP/files.bak"));
  EXPECT_TRUE(host_.exists("UP/UNIQUE.ZIP"));
  EXPECT_EQ(console_.calls.front(), "clear 07");
}

TEST_F(RunTest, ReportModeRemovesAndChargesNothingAndTellsOnlyTheSysop) {
  write_log(
      "> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n"
      "> 14:21:00 Caller Upload [0] C:\\UP\\UNIQUE.ZIP\r\n"
      "> 14:22:00 Caller Upload [0] C:\\UP\\TOOLS.ZIP\r\n");
  environment_["MORVELIX_ACTION"] = "report";
  // The stamp is left out because report mode still advances it. The counters, listing and uploads
  // are in the compared tree; the journal is not, as it goes to memory.
  auto before = tree_but_stamp();
  EXPECT_EQ(run_with(), 0);

  // The caller's screen goes from one name straight to the next, with no notice and no totals, so
  // nothing on it gives away that duplicates were found.
  const std::string caller = expected::frame() + expected::upload_name("GAME.ZIP") +
                             expected::upload_name("UNIQUE.ZIP") +
                             expected::upload_name("TOOLS.ZIP") + expected::kNormal;
  EXPECT_EQ(driver_.received, caller);
  EXPECT_TRUE(clock_.pauses.empty());
  EXPECT_EQ(messages_.said, (Said{"report: C:\\UP\\GAME.ZIP would be removed (same-base-name: "
                                  "C:\\FILES\\GAME.ARJ)",
                                  "report: C:\\UP\\TOOLS.ZIP would be removed (same-base-name: "
                                  "C:\\FILES\\TOOLS.LZH)"}));
  EXPECT_EQ(tree_but_stamp(), before);
}

// MORVELIX_MATCH=base,content: an upload of no known base name but of known bytes is a
// duplicate, named with its evidence, and the index of the areas is made beside the stamp.
TEST_F(RunTest, TheContentRuleFindsARenamedCopy) {
  // The same 2048 bytes as FILES/TOOLS.LZH under a base name that no area has, so the base rule
  // finds nothing and the match can come only from the content rule.
  host_.write("UP/RENAMED.ZIP", std::string(2048, 't'));
  write_log(
      "> 14:20:31 Caller Upload [0] C:\\UP\\RENAMED.ZIP\r\n"
      "> 14:21:00 Caller Upload [0] C:\\UP\\UNIQUE.ZIP\r\n");
  environment_["MORVELIX_MATCH"] = "base,content";
  environment_["MORVELIX_ACTION"] = "report";
  EXPECT_EQ(run_with(), 0);
  EXPECT_EQ(messages_.said, (Said{"report: C:\\UP\\RENAMED.ZIP would be removed (same-bytes: same "
                                  "bytes as C:\\FILES\\TOOLS.LZH, compared byte for byte)"}));
  EXPECT_TRUE(host_.exists("MORVELIX.IDX"));
  EXPECT_TRUE(host_.exists("UP/RENAMED.ZIP"));
}

TEST_F(RunTest, TheContentRuleRemovesARenamedCopyAndJournalsWhy) {
  host_.write("UP/RENAMED.ZIP", std::string(2048, 't'));
  write_log("> 14:20:31 Caller Upload [0] C:\\UP\\RENAMED.ZIP\r\n");
  environment_["MORVELIX_MATCH"] = "content";
  // Names another place for the index. The checks below want it there and also want none under the
  // default name, so a run that wrote both would fail.
  environment_["MORVELIX_INDEX"] = (host_.path() / "cache.idx").string();
  EXPECT_EQ(run_with(), 0);
  EXPECT_FALSE(host_.exists("UP/RENAMED.ZIP"));
  EXPECT_TRUE(host_.exists("cache.idx"));
  EXPECT_FALSE(host_.exists("MORVELIX.IDX"));
  std::string journal;
  for (const std::string& line : journal_file_.lines) journal += line;
  // The raw string holds doubled backslashes because the journal is JSON, which escapes each
  // backslash of the DOS path.
  EXPECT_NE(
      journal.find(R"("evidence":"same bytes as C:\\FILES\\TOOLS.LZH, compared byte for byte")"),
      std::string::npos)
      << journal;
}

TEST_F(RunTest, AnExemptCallerEndsAsARunWithoutDuplicates) {
  write_log("> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n");
  // Equal to the caller's own security of 10, so this also pins that the limit itself is already
  // exempt. GAME.ZIP would otherwise be a duplicate of FILES/GAME.ARJ.
  environment_["MORVELIX_EXEMPT_SECURITY"] = "10";
  // An exempt caller's uploads are never looked for, so the area list is not needed.
  std::filesystem::remove(host_.path() / "FILES.RA");
  // Taken after FILES.RA is deleted, so that the deletion does not show up as a difference made by
  // the run.
  auto before = tree_but_stamp();
  EXPECT_EQ(run_with({"morvelix"}), 0);

  const std::string local = expected::frame() + expected::upload_name("GAME.ZIP") +
                            expected::kNormal + expected::closing();
  EXPECT_EQ(local_.text, local);
  EXPECT_TRUE(clock_.pauses.empty());
  EXPECT_TRUE(messages_.said.empty());
  EXPECT_EQ(tree_but_stamp(), before);
}

// Both paths lead to real files with a match in an area: the first resolves to C:\USERS.BBS beside
// FILES/USERS.DAT, the second to GAME.ZIP beside GAME.ARJ. Only the refusal of dot components
// keeps the run from removing them, the host's user base among them.
TEST_F(RunTest, APathWithADotComponentIsNoUpload) {
  host_.write("USERS.BBS", "the host's user base");
  host_.write("FILES/USERS.DAT", "an area's file of the same base name");
  write_log(
      "> 14:20:31 Caller Upload [0] C:\\UP\\..\\USERS.BBS\r\n"
      "> 14:21:00 Caller Upload [0] C:\\UP\\.\\GAME.ZIP\r\n");
  auto before = tree_but_stamp();
  EXPECT_EQ(run_with(), 0);
  EXPECT_EQ(tree_but_stamp(), before);
  EXPECT_TRUE(clock_.pauses.empty());
  EXPECT_EQ(messages_.said,
            (Said{"skipped C:\\UP\\..\\USERS.BBS: a path with a \".\" or \"..\" component is not "
                  "an upload",
                  "skipped C:\\UP\\.\\GAME.ZIP: a path with a \".\" or \"..\" component is not an "
                  "upload"}));
}

// GAME.ARJ is still in the area, so the name alone would match. The check for the file on disk
// must therefore come before the notice and the charge.
TEST_F(RunTest, AnUploadGoneBeforeItsTurnIsPassedOverUntoldAndUncharged) {
  // Another node's run may have removed it, and charged its own caller: this caller is
  // neither told of a duplicate nor charged, and the listing stays.
  std::filesystem::remove(host_.path() / "UP/GAME.ZIP");
  write_log("> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n");
  EXPECT_EQ(run_with(), 0);
  EXPECT_NE(local_.text.find("GAME.ZIP"), std::string::npos);  // shown as every upload is
  EXPECT_EQ(local_.text.find("File already existing on the BBS"), std::string::npos);
  EXPECT_TRUE(clock_.pauses.empty());
  EXPECT_EQ(messages_.said, (Said{"skipped C:\\UP\\GAME.ZIP: not on disk"}));
  EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo_bytes(10, 5, 300, 40));
  EXPECT_EQ(host_.read("UP/files.bbs"),
            "GAME.ZIP     A game\r\nTOOLS.ZIP    Some tools\r\nUNIQUE.ZIP   New\r\n");
  std::string journal;
  for (const std::string& line : journal_file_.lines) journal += line;
  EXPECT_NE(journal.find("\"decision\":\"skipped\",\"reason\":\"not-on-disk\""), std::string::npos)
      << journal;
}

// A run that stops before it has looked at the uploads leaves the stamp as it found it, so
// that the next run takes them; the first run of a host keeps the stamp it wrote.
TEST_F(RunTest, AnEarlyStopPutsThePreviousStampBack) {
  const std::string previous = host_.read("KESTRAN.DAT");
  for (const char* missing : {"EXITINFO.BBS", "CONFIG.RA", "RA/RA.LOG", "FILES.RA"}) {
    SCOPED_TRACE(missing);
    // A copy of the whole tree, put back after each pass, so that each file is taken away from an
    // otherwise complete host and not from one already lacking the previous file.
    TempDir copy;
    std::filesystem::copy(host_.path(), copy.path(), std::filesystem::copy_options::recursive);
    std::filesystem::remove(host_.path() / missing);
    EXPECT_EQ(run_with(), 0);
    EXPECT_NE(local_.text.find("denied"), std::string::npos);
    EXPECT_EQ(host_.read("KESTRAN.DAT"), previous);
    // A stamp that went back without trouble is not mentioned. The emptiness test comes first
    // because said[0] exists only when something was said.
    EXPECT_TRUE(messages_.said.empty() || messages_.said[0].find("KESTRAN") == std::string::npos);
    std::filesystem::remove_all(host_.path());
    std::filesystem::copy(copy.path(), host_.path(), std::filesystem::copy_options::recursive);
    // Without clearing, the "denied" of an earlier pass would satisfy the search in the next one.
    local_.text.clear();
    messages_.said.clear();
  }
  // With no stamp to go back to, the early stop caused by CONFIG.RA leaves the new one, which
  // carries the fake clock's time.
  std::filesystem::remove(host_.path() / "KESTRAN.DAT");
  std::filesystem::remove(host_.path() / "CONFIG.RA");
  EXPECT_EQ(run_with(), 0);
  // The NUL is appended as a character of its own, since a std::string made from a literal ends at
  // the first NUL.
  EXPECT_EQ(host_.read("KESTRAN.DAT"), std::string("Fri Jan 04 10:00:00 1991\r\n") + '\0');
}

TEST_F(RunTest, AStampThatCannotBePutBackNamesTheUploadsTheNextRunWillNotSee) {
  // run_with builds its own file services, so this test sets the drive mapping and assembles the
  // platform itself to put the failing services in between.
  environment_["MORVELIX_DRIVE_C"] = host_.path().string();
  auto real = make_dos_file_services(environment_, host_.path().string());
  // CONFIG.RA does not open; after the stamp's advance (the run's first replace), the stamp
  // file can be neither replaced nor opened.
  bool advanced = false;
  // Returning true makes the call fail. std::exchange gives back the old value, so the first
  // replace passes with false and sets the flag, and each later one fails. The stamp file can be
  // opened until then, so the run gets as far as advancing it.
  FailingFileServices files(*real, [&](std::string_view call, std::string_view path) {
    if (call == "open" && path.find("CONFIG.RA") != std::string_view::npos) return true;
    if (call == "replace") return std::exchange(advanced, true);
    return advanced && call == "open" && path.find("KESTRAN.DAT") != std::string_view::npos;
  });
  Platform platform{files,        driver_,   local_,  console_,  clock_,
                    environment_, messages_, nullptr, &journal_, host_.path().string()};
  EXPECT_EQ(run({"morvelix"}, platform), 0);
  // The message spans the old stamp to the clock's time, which are the uploads that would be lost,
  // and the value it offers for MORVELIX_SINCE is the old stamp.
  EXPECT_EQ(
      messages_.said,
      (Said{"CONFIG.RA: " + host_.path().string() + "/CONFIG.RA: Input/output error; the run stops",
            "KESTRAN.DAT (" + host_.path().string() +
                "/KESTRAN.DAT) could not be put back after the early stop: the next run will "
                "not see the uploads logged from 1991-01-03 14:05:09 to 1991-01-04 10:00:00; "
                "once the cause is mended, run it with MORVELIX_SINCE='1991-01-03 14:05:09'"}));
}

TEST_F(RunTest, EachRemovalIsWrittenBackBeforeTheNextUpload) {
  // FILES.RA goes during the first notice: the run stops at the second upload's search,
  // and the first removal's correction is on disk all the same.
  write_log(
      "> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n"
      "> 14:22:00 Caller Upload [0] C:\\UP\\TOOLS.ZIP\r\n");
  // Removing a file that is already gone is no error for std::filesystem::remove, so the hook
  // could run at further pauses without harm.
  clock_.on_pause = [&] { std::filesystem::remove(host_.path() / "FILES.RA"); };
  EXPECT_EQ(run_with(), 0);
  EXPECT_TRUE(local_.text.ends_with("\nAcces to FILES.RA denied"));
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_TRUE(host_.exists("UP/TOOLS.ZIP"));
  const std::string exitinfo = host_.read("EXITINFO.BBS");
  // Only GAME.ZIP with its 2 KB has been charged: 5 - 1 uploads, 300 - 2 KB and 40 + 2 KB.
  // Counters written only at the end of a run would still read 5, 300 and 40 here.
  EXPECT_EQ(get_word(exitinfo, kUploadsOffset), 4);
  EXPECT_EQ(get_word(exitinfo, kUploadKbOffset), 298);
  EXPECT_EQ(get_word(exitinfo, kTodayKbOffset), 42);
}

TEST_F(RunTest, AnUploadRemovedIsNoDuplicateForTheUploadsAfterIt) {
  // Two uploads of one base name in two upload directories, each an area of the other: the
  // first goes as a duplicate of the second, which then has nothing left to match and stays.
  host_.write("FILES.RA", area_record_bytes("C:\\UP", 10) + area_record_bytes("C:\\UP2", 10));
  host_.write("UP/TWIN.ZIP", "first");
  host_.write("UP2/TWIN.LZH", "second");
  host_.write("UP2/files.bbs", "TWIN.LZH     The second\r\n");
  write_log(
      "> 14:20:31 Caller Upload [0] C:\\UP\\TWIN.ZIP\r\n"
      "> 14:21:00 Caller Upload [0] C:\\UP2\\TWIN.LZH\r\n");
  EXPECT_EQ(run_with(), 0);
  EXPECT_FALSE(host_.exists("UP/TWIN.ZIP"));
  EXPECT_TRUE(host_.exists("UP2/TWIN.LZH"));
  EXPECT_EQ(host_.read("UP2/files.bbs"), "TWIN.LZH     The second\r\n");
  // One notice and the totals. A third pause would mean that the second upload had been matched
  // against the first, which is no longer there.
  EXPECT_EQ(clock_.pauses, (std::vector<int>{5, 5}));
  EXPECT_EQ(get_word(host_.read("EXITINFO.BBS"), kUploadsOffset), 4);
}

TEST_F(RunTest, MoreUploadsThanAreReadAheadAreEachHandledInLogOrder) {
  // Uploads past the read-ahead, with duplicates at its edges: each is shown in log order,
  // and exactly the duplicates go.
  constexpr int kUploads = 1100;
  // Counted from 0, so 1023 and 1024 are the 1024th and 1025th entries, the neighbours on either
  // side of the edge, and 1099 is the last entry of all.
  const std::set<int> duplicates = {7, 1023, 1024, 1099};
  auto name = [](int i) {
    // Room for "N", four digits and the closing NUL, six bytes in all for the numbers used here;
    // the padding makes 7 into N0007.
    char text[8];
    std::snprintf(text, sizeof text, "N%04d", i);
    return std::string(text);
  };
  std::string entries;
  for (int i = 0; i < kUploads; ++i) {
    entries += "> 14:20:31 Caller Upload [0] C:\\UP\\" + name(i) + ".ZIP\r\n";
  }
  // Only the duplicates are put on disk, each with a partner in the area. The other uploads exist
  // as log entries alone and must still be shown.
  for (int i : duplicates) {
    host_.write("UP/" + name(i) + ".ZIP", "upload");
    host_.write("FILES/" + name(i) + ".ARJ", "in an area");
  }
  write_log(entries);
  EXPECT_EQ(run_with(), 0);
  std::size_t at = 0;
  for (int i = 0; i < kUploads; ++i) {
    // Each search starts where the previous name was found, so a name shown out of log order is
    // not found and the test stops there, before the position is used below.
    at = driver_.received.find(expected::upload_name(name(i) + ".ZIP"), at);
    ASSERT_NE(at, std::string::npos) << name(i);
    // Looks at the bytes directly behind the name: a notice there belongs to this upload, whereas
    // one further on belongs to a later upload.
    const bool noticed =
        driver_.received.compare(at + expected::upload_name(name(i) + ".ZIP").size(),
                                 expected::notice().size(), expected::notice()) == 0;
    EXPECT_EQ(noticed, duplicates.contains(i)) << name(i);
  }
  for (int i : duplicates) EXPECT_FALSE(host_.exists("UP/" + name(i) + ".ZIP")) << name(i);
  // A pause for each of the four duplicates and one for the totals; the count of uploads falls
  // from 5 to 1.
  EXPECT_EQ(clock_.pauses, std::vector<int>(duplicates.size() + 1, 5));
  EXPECT_EQ(get_word(host_.read("EXITINFO.BBS"), kUploadsOffset), 1);
}

// A typo in what decides a removal never removes: the run reports each duplicate instead.
TEST_F(RunTest, AnUnknownRuleOrActionRemovesNothingAndSaysSo) {
  write_log("> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n");
  const std::string exitinfo = host_.read("EXITINFO.BBS");
  const std::string listing = host_.read("UP/files.bbs");
  environment_["MORVELIX_MATCH"] = "exact";
  environment_["MORVELIX_ACTION"] = "dry-run";
  EXPECT_EQ(run_with(), 0);
  // An assertion that ends the test, because the lines below index the three messages. Each of the
  // two wrong settings is reported by itself, followed by the one duplicate.
  ASSERT_EQ(messages_.said.size(), 3u);
  EXPECT_EQ(messages_.said[0],
            "MORVELIX_MATCH: unknown value \"exact\" (base, name, bytes, content or archive): "
            "nothing is removed, "
            "each duplicate is only reported");
  EXPECT_EQ(messages_.said[1],
            "MORVELIX_ACTION: unknown value \"dry-run\" (remove or report): nothing is removed, "
            "each duplicate is only reported");
  // rfind with position 0 tests for a prefix. The rule named after the bracket is left open, since
  // this test is about what happens to the upload.
  EXPECT_EQ(messages_.said[2].rfind("report: C:\\UP\\GAME.ZIP would be removed (", 0), 0u)
      << messages_.said[2];
  EXPECT_TRUE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(host_.read("UP/files.bbs"), listing);
  EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo);
}

TEST_F(RunTest, TheStampAdvancesAndTheNextRunSeesNothingNew) {
  write_log("> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n");
  run_with();
  EXPECT_EQ(host_.read("KESTRAN.DAT"), std::string("Fri Jan 04 10:00:00 1991\r\n") + '\0');
  const std::string exitinfo = host_.read("EXITINFO.BBS");
  const std::string listing = host_.read("UP/files.bbs");

  // The same log again, the upload back in its place: it is older than the stamp now.
  host_.write("UP/GAME.ZIP", "upload");
  // Only the second run's output may be searched: the first run did show the upload and did pause.
  local_.text.clear();
  clock_.pauses.clear();
  run_with();
  EXPECT_EQ(local_.text.find("Uploaded File"), std::string::npos);
  EXPECT_TRUE(clock_.pauses.empty());
  EXPECT_TRUE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo);
  EXPECT_EQ(host_.read("UP/files.bbs"), listing);
}

// One host file whose absence ends the run before any upload is shown, with the exact text the
// local screen must then carry.
struct ExitCase {
  const char* name;
  const char* missing;  // the host file taken away
  std::string message;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in failures instead
// of the bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class ErrorExit : public RunTest, public ::testing::WithParamInterface<ExitCase> {};

// These stops come after the box is drawn. The caller gets the box and nothing more, the message
// and reset go to the local side alone, the link is released, and the stamp is back at its old
// time so that the upload waits for the next run.
TEST_P(ErrorExit, MessageReleaseCloseAndReset) {
  write_log("> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n");
  std::filesystem::remove(host_.path() / GetParam().missing);
  EXPECT_EQ(run_with(), 0);

  const std::string box = expected::frame();
  EXPECT_EQ(driver_.received, box);
  EXPECT_EQ(local_.text, box + GetParam().message + kReset);
  EXPECT_EQ(driver_.requests.back(), "deinit 0");
  EXPECT_TRUE(console_.calls.empty());
  EXPECT_EQ(host_.read("KESTRAN.DAT"), std::string("Thu Jan 03 14:05:09 1991\r\n") + '\0');
  EXPECT_TRUE(host_.exists("UP/GAME.ZIP"));
}

// FILES.RA is not among the cases because the run notices its absence only when it searches for an
// upload, and then ends differently, as the next test shows. The last argument turns the case
// names into test names, which GoogleTest requires to be unique.
INSTANTIATE_TEST_SUITE_P(
    Files, ErrorExit,
    ::testing::Values(
        ExitCase{"ExitInfo", "EXITINFO.BBS", "\x1b[12;18HAcces to EXITINFO.BBS denied\n\n\n"},
        ExitCase{"Config", "CONFIG.RA", "\x1b[12;18HAcces to CONFIG.RA denied\n\n\n"},
        ExitCase{"Log", "RA/RA.LOG", "\x1b[12;18H\tAcces to C:\\RA\\RA.LOG denied\n\n\n"}),
    [](const auto& test) { return test.param.name; });

// Unlike the stops above, this one comes with the upload's name already on screen: the local
// message carries no reset after it and the driver's last request is not the release.
TEST_F(RunTest, AreaListMissingStopsAtTheFirstUpload) {
  write_log("> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n");
  std::filesystem::remove(host_.path() / "FILES.RA");
  EXPECT_EQ(run_with(), 0);

  const std::string caller = expected::frame() + expected::upload_name("GAME.ZIP");
  EXPECT_EQ(driver_.received, caller);
  EXPECT_EQ(local_.text, caller + "\nAcces to FILES.RA denied");
  EXPECT_NE(driver_.requests.back(), "deinit 0");
  EXPECT_TRUE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(host_.read("EXITINFO.BBS"), exitinfo_bytes(10, 5, 300, 40));
}

// The log holds just the entry older than the stamp, so no search takes place and the absent area
// list does not matter.
TEST_F(RunTest, AreaListMissingWithoutUploadsEndsNormally) {
  write_log("");
  std::filesystem::remove(host_.path() / "FILES.RA");
  EXPECT_EQ(run_with(), 0);
  EXPECT_EQ(driver_.requests.back(), "deinit 0");
  EXPECT_NE(local_.text.find("Thanks for using MORVELIX..."), std::string::npos);
}

TEST_F(RunTest, CallerHangingUpMidwayLeavesTheRestLocal) {
  write_log("> 14:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n");
  // The link takes the first 100 bytes, which is still inside the opening box, and nothing after
  // that. The run must carry on locally: the duplicate is removed, the closing is shown and the
  // driver is still released.
  driver_.drop_carrier_after = 100;
  EXPECT_EQ(run_with(), 0);
  const std::string full = expected::frame();
  EXPECT_EQ(driver_.received, full.substr(0, 100));
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(driver_.requests.back(), "deinit 0");
  EXPECT_NE(local_.text.find("Thanks for using MORVELIX..."), std::string::npos);
}

}  // namespace
}  // namespace morvelix
