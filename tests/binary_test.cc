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

// --help and --version of every program, in an empty directory: the text on standard
// output, status 0, and the directory still empty (the door makes no stamp file there).
TEST(InfoRequestBinaryTest, EveryProgramAnswersAndTouchesNothing) {
  struct Program {
    const char* path;
    const char* name;
  };
  for (Program program :
       {Program{kDoorProgram, "morvelix"}, Program{kCheckProgram, "morvelix-check"},
        Program{kSampleHostProgram, "morvelix-sample-host"}}) {
    for (std::string request : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program.name) + " " + request);
      TempDir empty;
      ProgramRun run(empty.path(), {request}, {}, {}, program.path);
      ProgramResult result = run.finish();
      EXPECT_EQ(result.status, 0);
      if (request == "--help") {
        EXPECT_EQ(result.output.rfind(std::string("usage: ") + program.name + " ", 0), 0u)
            << result.output;
      } else {
        EXPECT_EQ(result.output, std::string(program.name) + " " + kVersion + "\n");
      }
      EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
    }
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

TEST_F(BinaryTest, MissingExitInfoStopsWithItsMessageAndAdvancesTheStamp) {
  std::filesystem::remove(host_.path() / "EXITINFO.BBS");
  ProgramResult result = run_program(host_.path(), {"B0"}, {drive()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            expected::frame() + "\x1b[12;18HAcces to EXITINFO.BBS denied\n\n\n" + kReset);
  EXPECT_NE(host_.read("KESTRAN.DAT").substr(0, 24), "Thu Jan 03 14:05:09 1991");
  EXPECT_EQ(host_.read("KESTRAN.DAT").size(), 27u);
}

TEST_F(BinaryTest, MissingConfigStopsWithItsMessage) {
  std::filesystem::remove(host_.path() / "CONFIG.RA");
  ProgramResult result = run_program(host_.path(), {}, {drive()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            expected::frame() + "\x1b[12;18HAcces to CONFIG.RA denied\n\n\n" + kReset);
  EXPECT_NE(host_.read("KESTRAN.DAT").substr(0, 24), "Thu Jan 03 14:05:09 1991");
  EXPECT_EQ(host_.read("KESTRAN.DAT").size(), 27u);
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
