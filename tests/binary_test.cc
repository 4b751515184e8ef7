// Whole runs of the real program in a temporary host directory: the exit status, the
// local output, the files left, and the caller link over a real pty pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "data/host_records.h"
#include "doubles.h"
#include "expected_screen.h"
#include "platform/version.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;

class BinaryTest : public ::testing::Test {
 protected:
  // The upload is 2 KB: what the caller is charged.
  BinaryTest() { HostBuilder().file("UP/GAME.ZIP", std::string(2048, 'u')).write(host_.path()); }
  std::string drive() const { return "MORVELIX_DRIVE_C=" + host_.path().string(); }
  TempDir host_;
};

// Every way of asking for help, and --version, of every program, in an empty directory:
// the text on standard output, status 0, and the directory still empty (the door makes no
// stamp file there). The help of the two that read the settings names each of them.
TEST(InfoRequestBinaryTest, EveryProgramAnswersAndTouchesNothing) {
  struct Program {
    const char* path;
    const char* name;
    bool reads_settings;
  };
  for (Program program :
       {Program{kDoorProgram, "morvelix", true}, Program{kCheckProgram, "morvelix-check", true},
        Program{kRestoreProgram, "morvelix-restore", false},
        Program{kSampleHostProgram, "morvelix-sample-host", false}}) {
    for (std::string request : {"--help", "-h", "-?", "/?", "--version"}) {
      SCOPED_TRACE(std::string(program.name) + " " + request);
      TempDir empty;
      ProgramRun run(empty.path(), {request}, {}, {}, program.path);
      ProgramResult result = run.finish();
      EXPECT_EQ(result.status, 0);
      if (request != "--version") {
        EXPECT_EQ(result.output.rfind(std::string("usage: ") + program.name + " ", 0), 0u)
            << result.output;
        if (program.reads_settings) {
          for (const char* setting :
               {"MORVELIX_DRIVE_<L>", "MORVELIX_COM<n>", "MORVELIX_MATCH", "MORVELIX_SKIP_AREAS",
                "MORVELIX_EXEMPT_SECURITY", "MORVELIX_KEEP_NAMES", "MORVELIX_ACTION",
                "MORVELIX_JOURNAL", "MORVELIX_QUARANTINE", "MORVELIX_SINCE"}) {
            EXPECT_NE(result.output.find(setting), std::string::npos) << setting;
          }
        }
      } else {
        EXPECT_EQ(result.output, std::string(program.name) + " " + kVersion + "\n");
      }
      EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
    }
  }
}

// A command line the restore does not take is named, with the usage, and changes nothing.
TEST(InfoRequestBinaryTest, TheRestoreNamesWhatItDoesNotTake) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--lsit"}, "morvelix-restore: unknown argument \"--lsit\"\n"},
      {{"--dry-run", "-x", "ID"}, "morvelix-restore: unknown argument \"-x\"\n"},
      {{"ID-1", "ID-2"},
       "morvelix-restore: a second ID \"ID-2\": one removal or one run at a time\n"},
      {{"--list", "ID-1"}, "morvelix-restore: --list and an ID: give one of them\n"},
      {{"--dry-run"}, "morvelix-restore: give --list, the ID of a removal or the ID of a run\n"},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(line);
    TempDir empty;
    ProgramRun run(empty.path(), args, {}, {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"},
                   kRestoreProgram);
    ProgramResult result = run.finish();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output.rfind(line + "usage: morvelix-restore ", 0), 0u) << result.output;
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
  }
}

TEST_F(BinaryTest, RemovesARealDuplicate) {
  ProgramResult result = run_program(host_.path(), {}, {drive()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.substr(0, expected::frame().size()), expected::frame());
  EXPECT_NE(result.output.find("File already existing on the BBS"), std::string::npos);
  EXPECT_NE(result.output.find("Thanks for using MORVELIX..."), std::string::npos);
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(host_.read("UP/files.bbs"), "OTHER.ZIP  Other\r\n");
  EXPECT_EQ(host_.read("UP/files.bak"), "GAME.ZIP  A game\r\nOTHER.ZIP  Other\r\n");
  std::string exitinfo = host_.read("EXITINFO.BBS");
  EXPECT_EQ(get_word(exitinfo, kUploadsOffset), 4);
  EXPECT_EQ(get_word(exitinfo, kUploadKbOffset), 298);
  EXPECT_EQ(get_word(exitinfo, kTodayKbOffset), 42);
}

TEST_F(BinaryTest, LogRotatedSinceTheLastRunStillGivesTheLaterUploads) {
  // The nightly rotation took the stamp's day away; the upload came after midnight, at a
  // time of day before the stamp's.
  host_.write("RA/RA.LOG",
              "----------  Fri 04 Jan 91\r\n"
              "> 00:20:31 Caller Upload [0] C:\\UP\\GAME.ZIP\r\n");
  ProgramResult result = run_program(host_.path(), {}, {drive()});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("File already existing on the BBS"), std::string::npos);
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(host_.read("UP/files.bbs"), "OTHER.ZIP  Other\r\n");
  EXPECT_EQ(get_word(host_.read("EXITINFO.BBS"), kUploadsOffset), 4);
}

// MORVELIX_SINCE takes the uploads logged since its time in place of the stamp's, in the
// check and in the run, and the stamp is still written as usual.
TEST_F(BinaryTest, SinceTakesTheUploadsBeforeTheStamp) {
  // Logged before the stamp's 14:05:09: no run looks at it again, unless told to.
  host_.write("RA/RA.LOG",
              std::string(kSampleLogHeader) + sample_upload_line("C:\\UP\\GAME.ZIP", "13:20:31"));
  const std::string since = "MORVELIX_SINCE=1991-01-03 13:00:00";
  const std::vector<std::string> both = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  ProgramResult plain = ProgramRun(host_.path(), {}, {drive()}, {}, kCheckProgram).finish();
  EXPECT_NE(plain.output.find("  uploads since the stamp:\n    none\n"), std::string::npos)
      << plain.output;
  ProgramResult checked =
      ProgramRun(host_.path(), {}, {drive(), since}, both, kCheckProgram).finish();
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_NE(checked.output.find("  MORVELIX_SINCE: the uploads logged since 1991-01-03 13:00:00 "
                                "are taken, in place of those since the stamp; unset it after "
                                "this run\n"),
            std::string::npos)
      << checked.output;
  EXPECT_NE(checked.output.find("      duplicate: C:\\FILES\\GAME.ARJ"), std::string::npos)
      << checked.output;

  ProgramResult result = ProgramRun(host_.path(), {}, {drive(), since}, both).finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("morvelix: MORVELIX_SINCE: the uploads logged since 1991-01-03 "
                               "13:00:00 are taken"),
            std::string::npos);
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(get_word(host_.read("EXITINFO.BBS"), kUploadsOffset), 4);
  // The stamp is this run's time, neither the old one nor MORVELIX_SINCE's.
  const std::string stamp = host_.read("KESTRAN.DAT");
  EXPECT_EQ(stamp.find("1991"), std::string::npos) << stamp;
  EXPECT_EQ(stamp.size(), 27u);
}

// A wrong log path stops the run: the stamp stays, and once the path is mended the next run
// takes the uploads logged before.
TEST_F(BinaryTest, ARunThatStopsEarlyKeepsTheStampForTheNext) {
  const std::string stamp = host_.read("KESTRAN.DAT");
  host_.write("CONFIG.RA", config_bytes("C:\\RA\\NO.LOG", 1));
  ProgramResult stopped = run_program(host_.path(), {}, {drive()});
  EXPECT_EQ(stopped.status, 0);
  EXPECT_NE(stopped.output.find("Acces to C:\\RA\\NO.LOG denied"), std::string::npos);
  EXPECT_EQ(host_.read("KESTRAN.DAT"), stamp);

  host_.write("CONFIG.RA", config_bytes("C:\\RA\\RA.LOG", 1));
  ProgramResult result = run_program(host_.path(), {}, {drive()});
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  EXPECT_EQ(get_word(host_.read("EXITINFO.BBS"), kUploadsOffset), 4);
  EXPECT_NE(host_.read("KESTRAN.DAT"), stamp);
}

TEST_F(BinaryTest, StandardOutputWhoseReaderIsGoneDoesNotEndTheRun) {
  // The pipe's reader leaves at once; every later write to standard output fails.
  ProgramRun run(host_.path(), {}, {drive()},
                 {"bash", "-c", "\"$@\" | true; exit ${PIPESTATUS[0]}", "bash"});
  ProgramResult result = run.finish();
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
  std::string exitinfo = host_.read("EXITINFO.BBS");
  EXPECT_EQ(get_word(exitinfo, kUploadsOffset), 4);
  EXPECT_EQ(get_word(exitinfo, kTodayKbOffset), 42);
}

TEST_F(BinaryTest, MissingExitInfoStopsWithItsMessageAndKeepsTheStamp) {
  std::filesystem::remove(host_.path() / "EXITINFO.BBS");
  ProgramResult result = run_program(host_.path(), {"B0"}, {drive()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            expected::frame() + "\x1b[12;18HAcces to EXITINFO.BBS denied\n\n\n" + kReset);
  EXPECT_EQ(host_.read("KESTRAN.DAT"), std::string("Thu Jan 03 14:05:09 1991\r\n") + '\0');
}

TEST_F(BinaryTest, MissingConfigStopsWithItsMessage) {
  std::filesystem::remove(host_.path() / "CONFIG.RA");
  ProgramResult result = run_program(host_.path(), {}, {drive()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            expected::frame() + "\x1b[12;18HAcces to CONFIG.RA denied\n\n\n" + kReset);
  EXPECT_EQ(host_.read("KESTRAN.DAT"), std::string("Thu Jan 03 14:05:09 1991\r\n") + '\0');
}

TEST_F(BinaryTest, CallerOnAPtyReceivesTheBoxByteForByte) {
  host_.write("RA/RA.LOG", "");  // nothing to do: the box, then the closing
  PtyPair pty;
  std::string received;
  ProgramResult result =
      run_program(host_.path(), {"B38400", "P1"}, {drive(), "MORVELIX_COM1=" + pty.slave_path()},
                  [&] { received = pty.read_caller(2000); });
  EXPECT_EQ(result.status, 0);
  // The box, blank_fill_text shows nothing, then the colour reset of the closing sequence.
  EXPECT_EQ(received, expected::frame() + kReset);
}

TEST_F(BinaryTest, CallerHangingUpMidwayLeavesTheRestLocal) {
  PtyPair pty;
  std::string received;
  // The caller goes away while the notice is held for its 5 seconds.
  ProgramResult result =
      run_program(host_.path(), {"B2400"}, {drive(), "MORVELIX_COM1=" + pty.slave_path()}, [&] {
        received = pty.read_caller(1000);
        pty.hang_up();
      });
  EXPECT_EQ(result.status, 0);
  std::string notice = "File already existing on the BBS\x1b[0m";
  ASSERT_GE(received.size(), notice.size());
  EXPECT_EQ(received.substr(received.size() - notice.size()), notice);
  EXPECT_EQ(result.output.substr(0, received.size()), received);
  // What followed the hang-up reached the local console only.
  EXPECT_NE(result.output.find("Today Xfer", received.size()), std::string::npos);
  EXPECT_NE(result.output.find("Thanks for using MORVELIX..."), std::string::npos);
  EXPECT_FALSE(host_.exists("UP/GAME.ZIP"));
}

}  // namespace
}  // namespace morvelix
