// The system clock: localtime for the date and time, nanosleep for the pauses (resumed
// after a signal, so that nothing cuts a pause short).
#include "platform/clock.h"

#include <cerrno>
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

}  // namespace morvelix
