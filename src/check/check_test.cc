// morvelix-check on the sample host: what it reports of the next run, that it changes no
// byte of any file, and how it names each host file that cannot be opened.
#include "check/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "check/check_json.h"
#include "doubles.h"
#include "journal_doubles.h"
#include "platform/append_file.h"
#include "platform/json_reader.h"
#include "run/run.h"
#include "sample/sample_host.h"

namespace morvelix {
namespace {

using namespace testing;
using Tree = std::map<std::string, std::string>;

class CheckTest : public ::testing::Test {
 protected:
  CheckTest() {
    std::string error;
    EXPECT_TRUE(write_sample_host(host_.path(), error)) << error;
    // The sample host's last area has no directory; here it has one, so that the host is
    // free of warnings unless a test makes one.
    std::filesystem::create_directory(host_.path() / "CDROM");
    environment_[kSampleDriveVariable] = host_.path().string();
  }

  // Runs the check on the host as it stands, as text or as JSON: its exit status.
  int check(bool json = false) {
    auto files = make_dos_file_services(environment_, host_.path().string());
    CheckSetting setting{*files, environment_, host_.path().string(), now_, RunOptions{}};
    out_.str("");
    errors_.str("");
    return json ? check_host_json(setting, out_, errors_) : check_host(setting, out_, errors_);
  }

  // The report's line that holds `text`, or "" when none does.
  std::string line_with(std::string_view text) const {
    std::istringstream lines(out_.str());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos) return line;
    }
    return {};
  }

  bool reports(std::string_view text) const { return out_.str().find(text) != std::string::npos; }

  // Runs the door itself on the host as it stands, on the local console, journalling into
  // `journal` (none: no journal): its exit status.
  int run_door(Journal* journal = nullptr) {
    auto files = make_dos_file_services(environment_, host_.path().string());
    RecordingDriver driver;
    StringChannel local;
    FakeConsole console;
    Platform platform{*files,       driver,    local,   console, clock_,
                      environment_, messages_, nullptr, journal, host_.path().string()};
    return run({"morvelix"}, platform);
  }

  // The line the check gives for the counters the run leaves, made of EXITINFO.BBS now.
  std::string counters_line() const {
    const std::string exitinfo = host_.read(kExitInfoName);
    return "  counters written back: uploads " +
           std::to_string(get_word(exitinfo, kUploadsOffset)) + ", upload KB " +
           std::to_string(get_word(exitinfo, kUploadKbOffset)) + ", today KB " +
           std::to_string(get_word(exitinfo, kTodayKbOffset));
  }

  TempDir host_;
  Environment environment_;
  std::ostringstream out_;
  std::ostringstream errors_;
  std::tm now_ = make_time(1991, 1, 4, 10, 0, 0);  // the check's, the day after the stamp
  FakeClock clock_{now_};
  RecordingMessages messages_;
};

TEST_F(CheckTest, ReportsTheNextRunAndWritesNothing) {
  const Tree before = host_.tree();
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(errors_.str(), "");
  EXPECT_EQ(host_.tree(), before);

  EXPECT_TRUE(reports("security 10, uploads 12, upload KB 340, today KB 25"));
  EXPECT_TRUE(reports("stamp:           \"Thu Jan 03 14:05:09 1991\""));
  EXPECT_TRUE(reports("day marker:      \"----------  Thu 03 Jan 91\""));
  EXPECT_TRUE(reports("time threshold:  \"> 14:05:09\""));
  EXPECT_TRUE(
      reports("    GAME.ZIP\n"
              "      log path:  C:\\UP\\GAME.ZIP\n"
              "      on disk:   " +
              (host_.path() / "UP/GAME.ZIP").string() +
              "\n"
              "      duplicate: C:\\FILES\\GAMES\\GAME.ARJ, 4 KB, in area C:\\FILES\\GAMES\n"
              "      would drop 1 line of C:\\UP\\files.bbs and delete the upload\n"));
  EXPECT_TRUE(
      reports("    BBSLIST.ZIP\n"
              "      log path:  C:\\UP\\BBSLIST.ZIP\n"
              "      on disk:   " +
              (host_.path() / "UP/BBSLIST.ZIP").string() +
              "\n"
              "      unique: kept\n"));
  // Uploaded before the stamp: the next run does not take it.
  EXPECT_FALSE(reports("NOTES.TXT"));
  EXPECT_TRUE(reports("counters written back: uploads 11, upload KB 336, today KB 29"));
}

TEST_F(CheckTest, ShowsEachAreaAsTheCallerAndTheDiskSeeIt) {
  std::filesystem::remove(host_.path() / "CDROM");
  EXPECT_EQ(check(), kCheckWarnings);
  const std::string root = host_.path().string();
  // The uploads' own directory is never searched for them.
  EXPECT_EQ(line_with("C:\\UP "), "     1       10 sees    C:\\UP           " + root +
                                      "/UP, not searched (upload directory)");
  EXPECT_EQ(line_with("C:\\FILES\\TEXT\\"),
            "     3        5 sees    C:\\FILES\\TEXT\\  " + root + "/FILES/TEXT");
  EXPECT_EQ(line_with("C:\\SYSOP"), "     4      100 no      C:\\SYSOP        " + root + "/SYSOP");
  EXPECT_EQ(line_with("C:\\CDROM"),
            "     5       10 sees    C:\\CDROM        not found (" + root + "/CDROM)");
  EXPECT_EQ(errors_.str(), "morvelix-check: warning: area 5 (C:\\CDROM): not found (" + root +
                               "/CDROM); the next run finds no duplicate there (create the "
                               "directory, or correct the area's path in the host)\n");
  EXPECT_TRUE(reports("\n0 errors, 1 warning\n"));
}

TEST_F(CheckTest, ShowsTheRuleInEffectAndDecidesByIt) {
  environment_["MORVELIX_ACTION"] = "report";
  environment_["MORVELIX_SKIP_AREAS"] = "c:/files/games/";
  environment_["MORVELIX_KEEP_NAMES"] = "SETUP.EXE";
  EXPECT_EQ(check(), kCheckWarnings);
  EXPECT_TRUE(
      reports("Duplicate rule\n"
              "  MORVELIX_MATCH             base  (default)\n"
              "  MORVELIX_SKIP_AREAS        c:/files/games/\n"
              "  MORVELIX_EXEMPT_SECURITY   none  (default)\n"
              "  MORVELIX_KEEP_NAMES        none  (default)\n"
              "    not understood: MORVELIX_KEEP_NAMES: \"SETUP.EXE\" is left out: a base name "
              "ends before its extension\n"
              "  MORVELIX_ACTION            report\n"));
  EXPECT_EQ(errors_.str(),
            "morvelix-check: warning: MORVELIX_KEEP_NAMES: \"SETUP.EXE\" is left out: a base "
            "name ends before its extension\n");
  EXPECT_EQ(line_with("C:\\FILES\\GAMES ").substr(0, 24), "     2       10 skipped ");
  // With C:\FILES\GAMES left out, GAME.ZIP is no duplicate; nothing is to be written back.
  EXPECT_TRUE(reports("    GAME.ZIP\n"));
  EXPECT_FALSE(reports("duplicate: C:\\FILES\\GAMES\\GAME.ARJ"));
  EXPECT_TRUE(reports("no duplicate: EXITINFO.BBS would be left as it is"));
}

TEST_F(CheckTest, AnExemptCallerIsNamedAndNothingOfItsIsRemoved) {
  environment_["MORVELIX_EXEMPT_SECURITY"] = "10";
  EXPECT_EQ(check(), kCheckAllGood);
  EXPECT_TRUE(
      reports("  security 10, uploads 12, upload KB 340, today KB 25\n"
              "  exempt (MORVELIX_EXEMPT_SECURITY=10): the next run checks none of this "
              "caller's uploads\n"));
  EXPECT_TRUE(reports("    GAME.ZIP\n"));
  EXPECT_TRUE(reports("      kept: the caller is exempt (MORVELIX_EXEMPT_SECURITY)\n"));
  EXPECT_TRUE(reports("no duplicate: EXITINFO.BBS would be left as it is"));
}

TEST_F(CheckTest, ShowsWhereTheJournalAndTheQuarantineResolve) {
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(line_with("journal  "),
            "  journal     " + (host_.path() / "MORVELIX.LOG").string() + ", made by the next run");
  EXPECT_EQ(line_with("quarantine  "), "  quarantine  not set: duplicate uploads are deleted");

  std::filesystem::create_directory(host_.path() / "HELD");
  environment_["MORVELIX_QUARANTINE"] = "HELD";
  environment_["MORVELIX_JOURNAL"] = "/no/such/directory/MORVELIX.LOG";
  EXPECT_EQ(check(), kCheckWarnings);
  EXPECT_EQ(line_with("quarantine  "), "  quarantine  " + (host_.path() / "HELD").string() +
                                           ", duplicate uploads are moved here");
  EXPECT_NE(errors_.str().find("warning: the journal /no/such/directory/MORVELIX.LOG cannot be "
                               "written: No such file or directory; the next run keeps every "
                               "duplicate"),
            std::string::npos)
      << errors_.str();

  environment_.erase("MORVELIX_JOURNAL");
  for (const auto& [setting, shown] :
       {std::pair{"NOT-THERE", (host_.path() / "NOT-THERE").string() + ", does not exist"},
        std::pair{"FILES/GAMES", std::string("refused: MORVELIX_QUARANTINE=FILES/GAMES is the "
                                             "file area C:\\FILES\\GAMES; duplicate uploads "
                                             "are kept")}}) {
    environment_["MORVELIX_QUARANTINE"] = setting;
    EXPECT_EQ(check(), kCheckWarnings) << setting;
    EXPECT_EQ(line_with("quarantine  "), "  quarantine  " + shown);
  }
}

TEST_F(CheckTest, AReportedDuplicateIsNotRemoved) {
  environment_["MORVELIX_ACTION"] = "report";
  EXPECT_EQ(check(), kCheckAllGood);
  EXPECT_TRUE(
      reports("      duplicate: C:\\FILES\\GAMES\\GAME.ARJ, 4 KB, in area C:\\FILES\\GAMES\n"
              "      reported only (MORVELIX_ACTION=report): nothing would be removed\n"));
  EXPECT_TRUE(reports("  duplicates reported only: EXITINFO.BBS would be left as it is\n"));
}

TEST_F(CheckTest, AnUnmappedDriveIsNamedWithItsVariable) {
  environment_.clear();
  EXPECT_EQ(check(), kCheckRunWouldStop);
  EXPECT_EQ(line_with("on disk:"),
            "  on disk: not found: drive C: is not mapped (set MORVELIX_DRIVE_C)");
  // Each area is named, then the log that stops the run.
  EXPECT_NE(errors_.str().find("morvelix-check: warning: area 5 (C:\\CDROM): not found: drive C: "
                               "is not mapped (set MORVELIX_DRIVE_C); the next run finds no "
                               "duplicate there\n"
                               "morvelix-check: the log C:\\RA\\RA.LOG cannot be opened: not "
                               "found: drive C: is not mapped (set MORVELIX_DRIVE_C); the next "
                               "run would stop with \"Acces to C:\\RA\\RA.LOG denied\"\n"),
            std::string::npos)
      << errors_.str();
  EXPECT_TRUE(reports("\n1 error, 5 warnings\n"));
}

TEST_F(CheckTest, WithoutAStampNothingIsTakenAndNoStampIsMade) {
  std::filesystem::remove(host_.path() / "KESTRAN.DAT");
  EXPECT_EQ(check(), 0);
  EXPECT_TRUE(
      reports("none: KESTRAN.DAT is missing; the next run takes only entries from its "
              "own time on"));
  EXPECT_TRUE(reports("uploads since the stamp:\n    none\n"));
  EXPECT_FALSE(host_.exists("KESTRAN.DAT"));
}

// The stamp is Thu Jan 03 14:05:09 1991. One more than 31 days old is told, with what it
// means in the log's layout; one that old is not.
TEST_F(CheckTest, AStampOlderThan31DaysIsToldWithWhatItMeans) {
  const std::string warning = "morvelix-check: warning: the stamp \"Thu Jan 03 14:05:09 1991\" is ";
  const std::string charged = ", and takes each duplicate it removes out of this caller's counters";
  const std::string mend =
      "; run once with MORVELIX_SINCE='YYYY-MM-DD hh:mm:ss' (the time to take the uploads from), "
      "which writes a good stamp\n";
  struct Case {
    const char* name;
    std::tm now;
    const char* dated_log;  // a log of dated lines in place of the sample's; none: the sample's
    std::string said;       // on standard error
  };
  const Case cases[] = {
      {"31 days", make_time(1991, 2, 3, 14, 5, 9), nullptr, ""},
      {"32 days", make_time(1991, 2, 4, 14, 5, 10), nullptr,
       warning +
           "32 days old, more than 31: the next run takes every upload logged since then, "
           "whichever caller made it" +
           charged + mend},
      {"dated lines", make_time(1992, 1, 10, 9, 0, 0),
       "> 03 Jan 14:20:31 Upload [Zmodem] C:\\UP\\GAME.ZIP\r\n",
       warning +
           "371 days old, more than 31: the log's dated lines carry no year, so the next run "
           "takes the uploads from the log's first line of 03 Jan, of whatever year, which need "
           "not be the stamp's" +
           charged + mend},
      // Without a line of its day the log gives nothing: the stamp is to mend, the log is not
      // blamed.
      {"dated lines, none of its day", make_time(1992, 1, 10, 9, 0, 0),
       "> 04 Jan 14:20:31 Upload [Zmodem] C:\\UP\\GAME.ZIP\r\n",
       warning +
           "371 days old, more than 31: no line of the log begins \"> 03 Jan \", so the next run "
           "takes no upload from it" +
           mend},
  };
  const std::string sample_config = host_.read(kConfigName);
  const std::string sample_log = host_.read("RA/RA.LOG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.write(kConfigName, c.dated_log ? config_bytes("C:\\RA\\RA.LOG", 0) : sample_config);
    host_.write("RA/RA.LOG", c.dated_log ? c.dated_log : sample_log);
    now_ = c.now;
    EXPECT_EQ(check(), c.said.empty() ? kCheckAllGood : kCheckWarnings);
    EXPECT_EQ(errors_.str(), c.said);
  }
  // MORVELIX_SINCE stands in for the stamp, which is then not judged.
  environment_["MORVELIX_SINCE"] = "1992-01-04 00:00:00";
  EXPECT_EQ(check(), kCheckAllGood) << errors_.str();
}

TEST_F(CheckTest, AStampFileThatCannotBeReadIsTold) {
  std::filesystem::remove(host_.path() / kStampFileName);
  std::filesystem::create_directory(host_.path() / kStampFileName);
  EXPECT_EQ(check(), kCheckWarnings);
  EXPECT_EQ(errors_.str(), "morvelix-check: warning: KESTRAN.DAT (" +
                               (host_.path() / kStampFileName).string() +
                               ") cannot be opened for reading; the next run takes only the "
                               "uploads logged from its own time on, none of those since the "
                               "previous run (let the door's user read and write it)\n");
}

struct MissingCase {
  const char* name;
  const char* file;  // taken away from the sample host
  const char* error;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class CheckMissing : public CheckTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(CheckMissing, IsNamedAndFailsTheCheck) {
  std::filesystem::remove(host_.path() / GetParam().file);
  const Tree before = host_.tree();
  EXPECT_EQ(check(), kCheckRunWouldStop);
  std::string expected = std::string("morvelix-check: ") + GetParam().error + "\n";
  if (const auto at = expected.find("{host}"); at != std::string::npos) {
    expected.replace(at, 6, host_.path().string());
  }
  EXPECT_EQ(errors_.str(), expected);
  EXPECT_EQ(host_.tree(), before);
}

INSTANTIATE_TEST_SUITE_P(
    HostFiles, CheckMissing,
    ::testing::Values(
        MissingCase{"ExitInfo", "EXITINFO.BBS",
                    "EXITINFO.BBS is missing; the next run would stop with \"Acces to "
                    "EXITINFO.BBS denied\""},
        MissingCase{"Config", "CONFIG.RA",
                    "CONFIG.RA is missing; the next run would stop with \"Acces to CONFIG.RA "
                    "denied\""},
        MissingCase{"AreaList", "FILES.RA",
                    "FILES.RA is missing; the next run would stop at its first upload with "
                    "\"Acces to FILES.RA denied\""},
        MissingCase{"Log", "RA/RA.LOG",
                    "the log C:\\RA\\RA.LOG ({host}/RA/RA.LOG) cannot be opened: No such file "
                    "or directory; the next run would stop with \"Acces to C:\\RA\\RA.LOG "
                    "denied\" (correct the log's path in the host's configuration, or set "
                    "MORVELIX_DRIVE_C to the directory drive C: stands for)"}),
    [](const ::testing::TestParamInfo<MissingCase>& test) { return test.param.name; });

TEST_F(CheckTest, AHostFileThatCannotBeOpenedIsToldFromAMissingOne) {
  std::filesystem::remove(host_.path() / "CONFIG.RA");
  std::filesystem::create_directory(host_.path() / "CONFIG.RA");
  EXPECT_EQ(check(), kCheckRunWouldStop);
  EXPECT_EQ(errors_.str(),
            "morvelix-check: CONFIG.RA cannot be opened for reading; the next run would stop "
            "with \"Acces to CONFIG.RA denied\"\n");
}

TEST_F(CheckTest, AnExitInfoThatCannotBeWrittenFailsTheCheck) {
  // The run opens the caller's record for update, so a read-only one stops it at once.
  namespace fs = std::filesystem;
  const fs::perms read_only =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(host_.path() / "EXITINFO.BBS", read_only);
  // The journal where anyone may write, so that the caller's record is all that is wrong.
  environment_["MORVELIX_JOURNAL"] = (fs::temp_directory_path() / "MORVELIX.LOG").string();
  const std::string expected =
      "morvelix-check: EXITINFO.BBS cannot be opened for update; the next run would stop "
      "with \"Acces to EXITINFO.BBS denied\"\n";
  auto fails_as_expected = [&] {
    return check() == kCheckRunWouldStop && errors_.str() == expected;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(fails_as_expected()) << errors_.str();
    return;
  }
  // The superuser may write any file: the check runs as an ordinary user in a child.
  constexpr uid_t kNobody = 65534;
  for (const auto& entry : fs::recursive_directory_iterator(host_.path())) {
    if (entry.is_directory())
      fs::permissions(entry.path(),
                      fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  }
  fs::permissions(host_.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  // The stamp stays the door's user's to write: this test is of the caller's record alone.
  if (fs::exists(host_.path() / kStampFileName)) {
    fs::permissions(host_.path() / kStampFileName, fs::perms(0666));
  }
  int status = run_in_child([&] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(2);
    _exit(fails_as_expected() ? 0 : 1);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two uploads of one base name in two upload directories that are both areas: each is the
// other's duplicate until the first is removed. The check counts the removal it predicts
// for the uploads after it, as the run does.
TEST_F(CheckTest, ARemovalItPredictsCountsForTheUploadsAfterIt) {
  host_.write(kAreaListName, host_.read(kAreaListName) + area_record_bytes("C:\\UP2", 10));
  host_.write("UP/TWIN.ZIP", std::string(3000, 't'));
  host_.write("UP2/TWIN.ZIP", std::string(3000, 't'));
  host_.write("RA/RA.LOG", host_.read("RA/RA.LOG") +
                               "> 14:30:00 Upload [Zmodem] C:\\UP\\TWIN.ZIP\r\n"
                               "> 14:31:00 Upload [Zmodem] C:\\UP2\\TWIN.ZIP\r\n");
  for (bool json : {false, true}) {
    EXPECT_EQ(check(json), 0);
    EXPECT_EQ(errors_.str(), "");
  }
  EXPECT_THAT(
      out_.str(),
      ::testing::HasSubstr("\"upload\":\"C:\\\\UP2\\\\TWIN.ZIP\",\"file_name\":\"TWIN.ZIP\","
                           "\"base_name\":\"TWIN\",\"on_disk\":{\"linux_path\":\"" +
                           (host_.path() / "UP2/TWIN.ZIP").string() +
                           "\",\"exists\":true},\"decision\":\"unique\",\"reason\":\"no-match\""));
  check();
  EXPECT_TRUE(reports("      log path:  C:\\UP\\TWIN.ZIP\n      on disk:   " +
                      (host_.path() / "UP/TWIN.ZIP").string() +
                      "\n      duplicate: C:\\UP2\\TWIN.ZIP, 2 KB, in area C:\\UP2\n"));
  EXPECT_TRUE(reports("      log path:  C:\\UP2\\TWIN.ZIP\n      on disk:   " +
                      (host_.path() / "UP2/TWIN.ZIP").string() + "\n      unique: kept\n"));
  const std::string predicted = line_with("counters written back");

  // The run on the same host removes what the check said, and charges what it said.
  EXPECT_EQ(run_door(), 0);
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_FALSE(host_.exists("UP/TWIN.ZIP"));
  EXPECT_TRUE(host_.exists("UP2/TWIN.ZIP"));
  EXPECT_EQ(counters_line(), predicted);
}

// A kept upload of the journal is listed before the log's uploads, as the run tries it
// again: charged to nobody, and passed over by the log's pass when the log names it too.
TEST_F(CheckTest, ListsTheKeptUploadsTheRunTriesAgainFirst) {
  host_.write("FILES/GAMES/TWIN.ARJ", std::string(3000, 'a'));
  host_.write("UP/TWIN.ZIP", std::string(2000, 't'));
  host_.write("MORVELIX.LOG",
              R"({"event":"upload","time":"x","run":"R0","upload":"C:\\UP\\TWIN.ZIP",)"
              R"("decision":"kept","removal":"R0-1","try_again":{"size":2000,"security":10}})"
              "\n");
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(errors_.str(), "");
  EXPECT_TRUE(
      reports("  kept uploads of the journal, tried again first:\n"
              "    TWIN.ZIP\n"
              "      log path:  C:\\UP\\TWIN.ZIP\n"
              "      on disk:   " +
              (host_.path() / "UP/TWIN.ZIP").string() +
              "\n"
              "      kept by:   the run R0; tried again first, unseen, charged to nobody\n"
              "      duplicate: C:\\FILES\\GAMES\\TWIN.ARJ, 2 KB, in area C:\\FILES\\GAMES\n"
              "      would drop 0 lines of C:\\UP\\files.bbs and delete the upload\n"
              "  uploads since the stamp:\n"));
  const std::string predicted = line_with("counters written back");
  EXPECT_EQ(check(true), 0);
  EXPECT_THAT(out_.str(),
              ::testing::HasSubstr("\"retries\":[{\"upload\":\"C:\\\\UP\\\\TWIN.ZIP\""));
  EXPECT_THAT(out_.str(),
              ::testing::HasSubstr("\"retry_of\":{\"run\":\"R0\",\"removal\":\"R0-1\"}}]"));

  // The log names it too: its pass leaves it alone.
  const std::string log = host_.read("RA/RA.LOG");
  host_.write("RA/RA.LOG", log + "> 14:30:00 Upload [Zmodem] C:\\UP\\TWIN.ZIP\r\n");
  check();
  EXPECT_TRUE(reports("      passed over: tried again above, as a kept upload\n"));
  EXPECT_EQ(line_with("counters written back"), predicted);

  // The run does what the check said, and charges what it said.
  host_.write("RA/RA.LOG", log);
  const std::string journal_path = (host_.path() / "MORVELIX.LOG").string();
  std::unique_ptr<LineAppender> file = open_append_file(journal_path);
  Journal journal(*file, journal_path, clock_, messages_, "R1");
  EXPECT_EQ(run_door(&journal), 0);
  EXPECT_EQ(counters_line(), predicted);
  EXPECT_FALSE(host_.exists("UP/TWIN.ZIP"));
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
}

// The JSON report and the run's journal give each upload the same decision and reason,
// those of the run's own passes (no upload, gone, no upload directory) included.
TEST_F(CheckTest, TheJsonAndTheJournalSpeakOfEachUploadInTheSameWords) {
  host_.write("ELSE/GAME.ZIP", "not listed anywhere");
  host_.write("RA/RA.LOG", host_.read("RA/RA.LOG") +
                               "> 14:30:00 Upload [Zmodem] C:\\UP\\..\\UP\\X.ZIP\r\n"
                               "> 14:31:00 Upload [Zmodem] C:\\UP\\GONE.ZIP\r\n"
                               "> 14:32:00 Upload [Zmodem] C:\\ELSE\\GAME.ZIP\r\n");
  using Words = std::map<std::string, std::pair<std::string, std::string>>;
  const Words expected = {
      {"C:\\UP\\GAME.ZIP", {"removed", "same-base-name"}},
      {"C:\\UP\\BBSLIST.ZIP", {"unique", "no-match"}},
      {"C:\\UP\\..\\UP\\X.ZIP", {"skipped", "not-an-upload"}},
      {"C:\\UP\\GONE.ZIP", {"skipped", "not-on-disk"}},
      {"C:\\ELSE\\GAME.ZIP", {"skipped", "not-an-upload-directory"}},
  };
  check(true);
  const std::optional<JsonValue> report = parse_json(out_.str());
  ASSERT_TRUE(report);
  Words checked;
  for (const JsonValue& upload : report->find("uploads")->items) {
    checked[*upload.text_of("upload")] = {*upload.text_of("decision"), *upload.text_of("reason")};
  }
  EXPECT_EQ(checked, expected);

  MemoryAppender journal_file;
  Journal journal(journal_file, (host_.path() / "MORVELIX.LOG").string(), clock_, messages_,
                  "19910104-100000-1");
  EXPECT_EQ(run_door(&journal), 0);
  Words journalled;
  for (const JsonValue& line : parse_lines(journal_file.lines)) {
    if (line.text_of("event") != "upload") continue;
    journalled[*line.text_of("upload")] = {*line.text_of("decision"), *line.text_of("reason")};
  }
  EXPECT_EQ(journalled, expected);
}

// Where the run would stop at an upload, the JSON says so in the journal's word for it.
TEST_F(CheckTest, AnUploadTheRunWouldStopAtIsAStop) {
  std::filesystem::remove(host_.path() / kAreaListName);
  EXPECT_EQ(check(true), kCheckRunWouldStop);
  const std::optional<JsonValue> report = parse_json(out_.str());
  ASSERT_TRUE(report);
  const JsonValue& first = report->find("uploads")->items.at(0);
  EXPECT_EQ(first.text_of("decision"), "stop");
  EXPECT_EQ(first.text_of("reason"), "area-list-denied");
}

}  // namespace
}  // namespace morvelix
