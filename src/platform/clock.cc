// The system clock: localtime for the date and time, and pauses that wait with the
// signals a run answers unblocked only inside ppoll, so that a request to stop that comes
// in just before the wait still cuts it short.
#include "platform/clock.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace morvelix {

namespace {

class SystemClock : public Clock {
 public:
  explicit SystemClock(const SignalWatch* stops) : stops_(stops) { tzset(); }

  std::tm local_time() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
  }

  void pause(int seconds) override {
    sigset_t answered;
    sigemptyset(&answered);
    for (int signal_number : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&answered, signal_number);
    sigset_t during_wait;
    ::sigprocmask(SIG_BLOCK, &answered, &during_wait);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (stops_ != nullptr && stops_->stop_requested()) break;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      const auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec wait{static_cast<std::time_t>(left_ns / 1'000'000'000),
                          static_cast<long>(left_ns % 1'000'000'000)};
      // Only a signal ends the wait before its time; then the rest is waited for.
      if (::ppoll(nullptr, 0, &wait, &during_wait) != -1 || errno != EINTR) break;
    }
    ::sigprocmask(SIG_SETMASK, &during_wait, nullptr);
  }

 private:
  const SignalWatch* stops_;
};

}  // namespace

std::unique_ptr<Clock> make_system_clock(const SignalWatch* stops) {
  return std::make_unique<SystemClock>(stops);
}

std::string iso_8601(const std::tm& time) {
  constexpr long kSecondsPerMinute = 60;
  constexpr long kMinutesPerHour = 60;
  const long offset_minutes = time.tm_gmtoff / kSecondsPerMinute;
  const long magnitude = std::labs(offset_minutes);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                time.tm_year + 1900, time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min,
                time.tm_sec, offset_minutes < 0 ? '-' : '+', magnitude / kMinutesPerHour,
                magnitude % kMinutesPerHour);
  return text;
}

}  // namespace morvelix
