// The signal watch and the pauses it cuts short, each in a child process of its own, since
// the handlers stay for the life of the process.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "doubles.h"
#include "platform/clock.h"

namespace morvelix {
namespace {

using testing::run_in_child;

// The wait status of a child that exits with 0 when `body` gives true, and 1 otherwise.
int child_status(const std::function<bool()>& body) {
  return run_in_child([&] { _exit(body() ? 0 : 1); });
}

bool exited_with_zero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(SignalWatchTest, NotesEachSignalInsteadOfEnding) {
  struct Case {
    int signal_number;
    bool hung_up;
    bool stop;
  };
  for (const Case& c :
       {Case{SIGHUP, true, false}, Case{SIGTERM, false, true}, Case{SIGINT, false, true}}) {
    SCOPED_TRACE(strsignal(c.signal_number));
    const int status = child_status([&] {
      auto watch = watch_process_signals();
      if (watch->caller_hung_up() || watch->stop_requested()) return false;
      ::raise(c.signal_number);
      return watch->caller_hung_up() == c.hung_up && watch->stop_requested() == c.stop;
    });
    EXPECT_TRUE(exited_with_zero(status)) << "wait status " << status;
  }
}

TEST(SignalWatchTest, ASignalStartedIgnoredStaysIgnored) {
  const int status = child_status([] {
    ::signal(SIGHUP, SIG_IGN);
    auto watch = watch_process_signals();
    ::raise(SIGHUP);
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    return !watch->caller_hung_up() && now.sa_handler == SIG_IGN;
  });
  EXPECT_TRUE(exited_with_zero(status)) << "wait status " << status;
}

// How long a pause of `seconds` lasts when `signal_number` comes in 100 ms into it.
double pause_with_signal(int seconds, int signal_number) {
  const auto start = std::chrono::steady_clock::now();
  int status = child_status([&] {
    auto watch = watch_process_signals();
    auto clock = make_system_clock(watch.get());
    const pid_t self = ::getpid();
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(self, signal_number);
    });
    clock->pause(seconds);
    sender.join();
    return true;
  });
  EXPECT_TRUE(exited_with_zero(status)) << "wait status " << status;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SystemClockTest, AStopRequestCutsThePauseShort) {
  EXPECT_LT(pause_with_signal(5, SIGTERM), 2.0);
  EXPECT_LT(pause_with_signal(5, SIGINT), 2.0);
}

TEST(SystemClockTest, AHangUpDoesNotCutThePauseShort) {
  EXPECT_GE(pause_with_signal(1, SIGHUP), 1.0);
}

TEST(SystemClockTest, APauseAfterAStopRequestIsSkipped) {
  const auto start = std::chrono::steady_clock::now();
  const int status = child_status([] {
    auto watch = watch_process_signals();
    auto clock = make_system_clock(watch.get());
    ::raise(SIGTERM);
    clock->pause(5);
    return true;
  });
  EXPECT_TRUE(exited_with_zero(status));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
}

}  // namespace
}  // namespace morvelix
