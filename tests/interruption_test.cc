// Whole runs of the real program interrupted from outside: signals at each pause, a hang-up
// of the line that is the run's controlling terminal, standard descriptors closed by the
// host, and a caller's side that holds XOFF or never reads. After each the run has done
// what a full run does, and ended with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/host_records.h"
#include "doubles.h"
#include "program.h"
#include "terminal/fossil_driver.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kPauseMs = 5000;

// The sample host with a second duplicate: C:\UP\DEMO.ZIP, found as C:\FILES\DEMO.LZH.
void write_two_duplicate_host(const TempDir& root) {
  write_host_with_sentinel(root.path());
  root.write("host/FILES/DEMO.LZH", std::string(3000, 'd'));
  root.write("host/UP/DEMO.ZIP", std::string(2048, 'u'));
  root.write("host/UP/files.bbs", std::string(kSampleListing) + "DEMO.ZIP  A demo\r\n");
  root.write("host/RA/RA.LOG", std::string(kSampleLogHeader) +
                                   sample_upload_line("C:\\UP\\GAME.ZIP") +
                                   sample_upload_line("C:\\UP\\DEMO.ZIP", "14:30:00"));
}

std::vector<std::string> drive_of(const TempDir& root) {
  return {"MORVELIX_DRIVE_C=" + (root.path() / "host").string()};
}

// What a run leaves in the host that a later run's end state is compared with: the
// listing, the uploads and the record.
struct EndState {
  std::string listing;
  bool game_left = false;
  bool demo_left = false;
  std::string exitinfo;
  bool operator==(const EndState&) const = default;
};

EndState end_state(const TempDir& root) {
  return {root.read("host/UP/files.bbs"), root.exists("host/UP/GAME.ZIP"),
          root.exists("host/UP/DEMO.ZIP"), root.read("host/EXITINFO.BBS")};
}

TEST(InterruptionTest, SignalsAtEachPauseEndLikeAFullRun) {
  // A run left alone gives the end state, beside the interrupted ones.
  TempDir full;
  write_two_duplicate_host(full);
  ProgramRun full_run(full.path() / "host", {}, drive_of(full));

  struct Interrupted {
    int signal_number;
    int pause;  // 0 and 1: the two notices; 2: the totals
    std::unique_ptr<TempDir> root;
    std::unique_ptr<ProgramRun> run;
  };
  std::vector<Interrupted> runs;
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT}) {
    for (int pause = 0; pause < 3; ++pause) {
      auto root = std::make_unique<TempDir>();
      write_two_duplicate_host(*root);
      auto run = std::make_unique<ProgramRun>(root->path() / "host", std::vector<std::string>{},
                                              drive_of(*root));
      runs.push_back({signal_number, pause, std::move(root), std::move(run)});
    }
  }
  // Each signal half way through its pause; the runs started together.
  const auto start = steady_clock::now();
  for (int pause = 0; pause < 3; ++pause) {
    std::this_thread::sleep_until(start + milliseconds(kPauseMs * pause + kPauseMs / 2));
    for (Interrupted& run : runs) {
      if (run.pause == pause) ::kill(run.run->pid(), run.signal_number);
    }
  }
  ASSERT_EQ(full_run.finish().status, 0);
  const EndState expected = end_state(full);
  ASSERT_FALSE(expected.game_left);
  ASSERT_FALSE(expected.demo_left);
  for (Interrupted& run : runs) {
    SCOPED_TRACE(std::string(strsignal(run.signal_number)) + " in pause " +
                 std::to_string(run.pause));
    ProgramResult result = run.run->finish();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("Thanks for using MORVELIX..."), std::string::npos);
    EXPECT_TRUE(end_state(*run.root) == expected);
  }
}

TEST(InterruptionTest, HangUpOfTheControllingTerminalLeavesTheRestLocal) {
  if (!have_program("setsid")) GTEST_SKIP() << "setsid is not installed";
  TempDir root;
  write_host_with_sentinel(root.path());
  PtyPair pty;
  // The line is the run's standard input and its controlling terminal, as a host that runs
  // the program on the caller's own line leaves it.
  ProgramRun run(
      root.path() / "host", {"B2400"},
      {drive_of(root)[0], "MORVELIX_COM1=" + pty.slave_path(), "LINE=" + pty.slave_path()},
      {"sh", "-c", "exec setsid -w -c \"$@\" <\"$LINE\"", "sh"});
  pty.read_caller(1000);  // the box and the notice; then the notice's pause
  pty.hang_up();
  ProgramResult result = run.finish();
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("Thanks for using MORVELIX..."), std::string::npos);
  EXPECT_FALSE(root.exists("host/UP/GAME.ZIP"));
  EXPECT_EQ(get_word(root.read("host/EXITINFO.BBS"), kUploadsOffset), 4);
}

TEST(InterruptionTest, ClosedStandardDescriptorsTakeNoHostFile) {
  struct Closed {
    const char* redirections;
    std::unique_ptr<TempDir> root;
    std::string before;
    std::unique_ptr<ProgramRun> run;
  };
  std::vector<Closed> runs;
  for (const char* redirections : {">&-", "<&- >&- 2>&-"}) {
    auto root = std::make_unique<TempDir>();
    write_host_with_sentinel(root->path());
    std::string before = root->read("host/EXITINFO.BBS");
    auto run = std::make_unique<ProgramRun>(
        root->path() / "host", std::vector<std::string>{}, drive_of(*root),
        std::vector<std::string>{"sh", "-c", std::string("exec \"$@\" ") + redirections, "sh"});
    runs.push_back({redirections, std::move(root), std::move(before), std::move(run)});
  }
  for (Closed& closed : runs) {
    SCOPED_TRACE(closed.redirections);
    EXPECT_EQ(closed.run->finish().status, 0);
    const std::string after = closed.root->read("host/EXITINFO.BBS");
    EXPECT_EQ(after.size(), closed.before.size()) << "screen text landed in the caller's record";
    EXPECT_EQ(get_word(after, kUploadsOffset), 4);
    EXPECT_FALSE(closed.root->exists("host/UP/GAME.ZIP"));
  }
}

// A log of `count` uploads found nowhere else, whose names fill the caller's side of a line
// that nobody reads, then the sample host's duplicate.
void write_many_uploads_host(const TempDir& root, int count) {
  write_host_with_sentinel(root.path());
  std::string log = kSampleLogHeader;
  for (int i = 0; i < count; ++i) {
    log += sample_upload_line("C:\\UP\\NEW" + std::to_string(i) + ".ZIP");
  }
  log += sample_upload_line("C:\\UP\\GAME.ZIP", "14:30:00");
  root.write("host/RA/RA.LOG", log);
}

TEST(InterruptionTest, CallerHoldingXoffOrNeverReadingCostsTheRunAtMostTheStallLimit) {
  // Each host twice: once with a caller whose side takes nothing, once local alone, all four
  // runs started together; the first must end within the stall limit of the second.
  struct Timed {
    std::unique_ptr<TempDir> root;
    std::unique_ptr<PtyPair> line;  // none: a local run
    std::unique_ptr<ProgramRun> run;
    double seconds = 0;
  };
  auto start_run = [](bool many_uploads, bool with_caller) {
    Timed timed{std::make_unique<TempDir>(), with_caller ? std::make_unique<PtyPair>() : nullptr,
                nullptr};
    if (many_uploads) {
      write_many_uploads_host(*timed.root, 400);
    } else {
      write_host_with_sentinel(timed.root->path());
    }
    std::vector<std::string> environment = drive_of(*timed.root);
    if (with_caller) environment.push_back("MORVELIX_COM1=" + timed.line->slave_path());
    timed.run = std::make_unique<ProgramRun>(timed.root->path() / "host",
                                             std::vector<std::string>{with_caller ? "B2400" : "B0"},
                                             environment);
    return timed;
  };
  const auto start = steady_clock::now();
  Timed xoff = start_run(false, true);
  Timed xoff_alone = start_run(false, false);
  Timed silent = start_run(true, true);
  Timed silent_alone = start_run(true, false);
  // Once the box begins to arrive, flow control is on: the caller sends XOFF and holds it.
  ASSERT_FALSE(xoff.line->read_caller(1000).empty());
  ASSERT_EQ(write(xoff.line->master_fd(), "\x13", 1), 1);
  // The runs alone end first, so each end is timed as it comes.
  for (Timed* timed : {&xoff_alone, &silent_alone, &xoff, &silent}) {
    ProgramResult result = timed->run->finish(120000);
    timed->seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
    SCOPED_TRACE(timed->root->path().string());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("Thanks for using MORVELIX..."), std::string::npos);
    EXPECT_FALSE(timed->root->exists("host/UP/GAME.ZIP"));
    EXPECT_EQ(get_word(timed->root->read("host/EXITINFO.BBS"), kUploadsOffset), 4);
  }
  const double limit = std::chrono::duration<double>(kLinkStallLimit).count();
  RecordProperty("xoff_seconds", std::to_string(xoff.seconds));
  RecordProperty("silent_seconds", std::to_string(silent.seconds));
  EXPECT_LT(xoff.seconds, xoff_alone.seconds + limit + 2);
  EXPECT_LT(silent.seconds, silent_alone.seconds + limit + 2);
  // It was the stall that held them: the caller's side did take nothing for a while.
  EXPECT_GT(xoff.seconds, xoff_alone.seconds + limit - 1);
  EXPECT_GT(silent.seconds, silent_alone.seconds + limit - 5);
}

}  // namespace
}  // namespace morvelix
