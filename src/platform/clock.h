// The system clock: the local date and time to the second, and pauses of whole seconds.
#ifndef MORVELIX_PLATFORM_CLOCK_H_
#define MORVELIX_PLATFORM_CLOCK_H_

#include <ctime>
#include <memory>
#include <string>

#include "platform/signals.h"

namespace morvelix {

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time now.
  virtual std::tm local_time() = 0;
  // Holds the run for `seconds`; only a request to stop cuts it short.
  virtual void pause(int seconds) = 0;
};

// The clock of the system, in the process's time zone; its pauses end early once `stops`,
// when given, reports a request to stop.
std::unique_ptr<Clock> make_system_clock(const SignalWatch* stops = nullptr);

// `time` in ISO 8601 with its offset from UTC (tm_gmtoff), "2026-12-20T11:48:01+01:00".
std::string iso_8601(const std::tm& time);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_CLOCK_H_
