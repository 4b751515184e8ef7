// The system clock: localtime for the date and time, nanosleep for the pauses (resumed
// after a signal, so that nothing cuts a pause short).
#include "platform/clock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace morvelix {

namespace {

class SystemClock : public Clock {
 public:
  SystemClock() { tzset(); }

  std::tm local_time() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
  }

  void pause(int seconds) override {
    timespec remaining{seconds, 0};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<SystemClock>(); }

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
