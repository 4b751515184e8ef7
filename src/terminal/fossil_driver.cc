// The FOSSIL requests over termios: each port is a terminal device opened non-blocking,
// its settings saved at initialise and put back at deinitialise with HUPCL left cleared,
// and each character offered with a non-blocking write of one byte.
#include "terminal/fossil_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/descriptor.h"

namespace morvelix {

namespace {

constexpr char kDefaultDevicePrefix[] = "/dev/ttyS";
constexpr std::uint16_t kNoDriver = 0;
constexpr std::uint8_t kNoCarrier = 0;
constexpr std::uint8_t kMaskXonXoffOutput = 0x01;  // FOSSIL flow-control bit 0
constexpr std::uint8_t kMaskCtsRts = 0x02;         // bit 1
constexpr std::uint8_t kMaskXonXoffInput = 0x08;   // bit 3
constexpr int kRoomWaitMs = 20;                    // wait for room after a refused character
constexpr int kNoWait = 0;

void set_flag(tcflag_t& flags, tcflag_t flag, bool on) {
  if (on) {
    flags |= flag;
  } else {
    flags &= ~flag;
  }
}

// Applies `wanted` at once and reads the settings back; true when the line holds the
// flags asked for. The requests that use it have no answer, so a line that refuses a
// setting simply keeps its own.
bool apply_settings(int fd, const termios& wanted) {
  if (retry_on_interrupt([&] { return ::tcsetattr(fd, TCSANOW, &wanted); }) == -1) return false;
  termios in_force{};
  if (::tcgetattr(fd, &in_force) == -1) return false;
  return in_force.c_iflag == wanted.c_iflag && in_force.c_cflag == wanted.c_cflag;
}

// Reads the modem lines into `lines`; false when the line has none (a pty, a virtual port).
bool modem_lines(int fd, int& lines) { return ::ioctl(fd, TIOCMGET, &lines) == 0; }

bool hung_up(int fd) {
  pollfd line{fd, 0, 0};
  if (retry_on_interrupt([&] { return ::poll(&line, 1, kNoWait); }) == -1) return true;
  return (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

using SteadyClock = std::chrono::steady_clock;

struct OpenPort {
  UniqueFd fd;
  termios original{};
  bool refused_last = false;           // the last character offered was not taken
  SteadyClock::time_point refused_at;  // when the characters began to be refused
  SteadyClock::duration waited{};      // the earlier waits for a character to be taken
  bool stalled = false;                // the caller's side took nothing for the limit
};

class TermiosDriver : public FossilDriver {
 public:
  TermiosDriver(Environment environment, std::chrono::milliseconds stall_limit)
      : environment_(std::move(environment)), stall_limit_(stall_limit) {}

  std::uint16_t initialise(std::uint16_t port) override {
    if (ports_.contains(port)) return kDriverPresent;
    OpenPort opened;
    int error = 0;
    const std::string device = port_device(environment_, port);
    UniqueFd fd = open_port_device(device, opened.original, error);
    if (!fd.valid()) {
      failure_ = std::pair{device, error};
      return kNoDriver;
    }
    failure_.reset();
    termios settings = opened.original;
    keep_line_on_close(settings);
    apply_settings(fd.get(), settings);
    opened.fd = std::move(fd);
    ports_.emplace(port, std::move(opened));
    return kDriverPresent;
  }

  std::optional<std::pair<std::string, int>> initialise_failure() const override {
    return failure_;
  }

  std::uint8_t status(std::uint16_t port) override {
    const auto found = ports_.find(port);
    if (found == ports_.end() || found->second.stalled) return kNoCarrier;
    const int fd = found->second.fd.get();
    int lines = 0;
    if (modem_lines(fd, lines)) return (lines & TIOCM_CD) != 0 ? kCarrierDetect : kNoCarrier;
    return hung_up(fd) ? kNoCarrier : kCarrierDetect;
  }

  void deinitialise(std::uint16_t port) override {
    const auto found = ports_.find(port);
    if (found == ports_.end()) return;
    termios restored = found->second.original;
    keep_line_on_close(restored);
    apply_settings(found->second.fd.get(), restored);
    ports_.erase(found);
  }

  void raise_dtr(std::uint16_t port) override {
    const int fd = descriptor(port);
    const int dtr = TIOCM_DTR;
    // A line without modem lines refuses the request, which leaves it as it was.
    if (fd >= 0) ::ioctl(fd, TIOCMBIS, &dtr);
  }

  void purge_output(std::uint16_t port) override { flush(port, TCOFLUSH); }
  void purge_input(std::uint16_t port) override { flush(port, TCIFLUSH); }

  bool transmit_no_wait(std::uint16_t port, std::uint8_t character) override {
    const auto found = ports_.find(port);
    if (found == ports_.end()) return false;
    OpenPort& line = found->second;
    if (line.stalled) return false;
    if (line.refused_last) {
      pollfd room{line.fd.get(), POLLOUT, 0};
      retry_on_interrupt([&] { return ::poll(&room, 1, kRoomWaitMs); });
    }
    const ssize_t written =
        retry_on_interrupt([&] { return ::write(line.fd.get(), &character, sizeof character); });
    const bool taken = written == 1;
    note_wait(line, taken);
    return taken;
  }

  void set_flow_control(std::uint16_t port, std::uint8_t mask) override {
    const int fd = descriptor(port);
    termios settings{};
    if (fd < 0 || ::tcgetattr(fd, &settings) == -1) return;
    set_flow_control_mask(settings, mask);
    apply_settings(fd, settings);
  }

 private:
  int descriptor(std::uint16_t port) const {
    const auto found = ports_.find(port);
    return found == ports_.end() ? -1 : found->second.fd.get();
  }

  // Counts the time from the first refused character to the one taken after it; once the
  // waits of the run reach the stall limit, the line is lost.
  void note_wait(OpenPort& line, bool taken) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (!line.refused_last) line.refused_at = now;
    const SteadyClock::duration waited = line.waited + (now - line.refused_at);
    if (taken) {
      if (line.refused_last) line.waited = waited;
    } else if (waited >= stall_limit_) {
      line.stalled = true;
    }
    line.refused_last = !taken;
  }

  void flush(std::uint16_t port, int queue) {
    const int fd = descriptor(port);
    if (fd >= 0) ::tcflush(fd, queue);
  }

  Environment environment_;
  std::chrono::milliseconds stall_limit_;
  // Letting a port go closes its device and restores nothing.
  std::map<std::uint16_t, OpenPort> ports_;
  std::optional<std::pair<std::string, int>> failure_;  // of the last initialise
};

}  // namespace

void set_flow_control_mask(termios& settings, std::uint8_t mask) {
  set_flag(settings.c_iflag, IXON, (mask & kMaskXonXoffOutput) != 0);
  set_flag(settings.c_iflag, IXOFF, (mask & kMaskXonXoffInput) != 0);
  set_flag(settings.c_cflag, CRTSCTS, (mask & kMaskCtsRts) != 0);
}

void keep_line_on_close(termios& settings) { settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL); }

std::string port_device(const Environment& environment, std::uint16_t port) {
  // Counted as DOS does: port 0 is COM1.
  const unsigned com_number = static_cast<unsigned>(port) + 1;
  const auto named = environment.find(kPortVariablePrefix + std::to_string(com_number));
  if (named != environment.end()) return named->second;
  return kDefaultDevicePrefix + std::to_string(port);
}

UniqueFd open_port_device(const std::string& device, termios& settings, int& error) {
  UniqueFd fd = open_descriptor(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!fd.valid()) {
    error = errno;
    return fd;
  }
  if (::isatty(fd.get()) != 1 || ::tcgetattr(fd.get(), &settings) == -1) {
    error = ENOTTY;
    return UniqueFd();
  }
  return fd;
}

std::unique_ptr<FossilDriver> make_termios_driver(const Environment& environment,
                                                  std::chrono::milliseconds stall_limit) {
  return std::make_unique<TermiosDriver>(environment, stall_limit);
}

}  // namespace morvelix
