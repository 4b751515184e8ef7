// The system clock: the local date and time to the second, and pauses of whole seconds.
#ifndef MORVELIX_PLATFORM_CLOCK_H_
#define MORVELIX_PLATFORM_CLOCK_H_

#include <ctime>
#include <memory>

namespace morvelix {

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time now.
  virtual std::tm local_time() = 0;
  // Holds the run for `seconds`; nothing cuts it short.
  virtual void pause(int seconds) = 0;
};

// The clock of the system, in the process's time zone.
std::unique_ptr<Clock> make_system_clock();

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_CLOCK_H_
