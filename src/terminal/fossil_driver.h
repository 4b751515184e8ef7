// The serial driver the caller link talks to, in the shape of the eight FOSSIL requests the
// program makes. On Linux the real driver is a layer over termios: port n (0-based) is the
// device named by MORVELIX_COM<n+1>, by default /dev/ttyS<n>.
//
// Principles of operation of the termios driver:
//   - initialise opens the device non-blocking and not as the controlling terminal, and
//     answers kDriverPresent only for a terminal device;
//   - status reports carrier detect from the modem lines; a line without modem lines (a
//     pty, a virtual port) has carrier for as long as it is not hung up;
//   - speed, parity and word length are never changed, and DTR is never lowered, also not
//     when the device is closed;
//   - the original settings are saved at initialise and restored at deinitialise, except
//     that HUPCL stays cleared; letting the driver go closes the device and restores
//     nothing, so the line stays as the program left it;
//   - each termios change is a pure function on a termios record, kept apart from the step
//     that applies it to the device, and the settings are read back after they are set;
//   - a refused character makes the next transmit wait briefly for the line to become
//     writable instead of spinning;
//   - a line that takes nothing for the stall limit (the caller holds XOFF, or nobody
//     reads) counts as lost: status reports no carrier from then on. The waits of the
//     whole run count together, so the run never waits on the caller longer than that.
#ifndef MORVELIX_TERMINAL_FOSSIL_DRIVER_H_
#define MORVELIX_TERMINAL_FOSSIL_DRIVER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/descriptor.h"
#include "platform/environment.h"

struct termios;

namespace morvelix {

inline constexpr std::uint16_t kDriverPresent = 0x1954;  // initialise: a driver answered
inline constexpr std::uint8_t kCarrierDetect = 0x80;     // status: bit 7 of AL
inline constexpr std::uint8_t kFlowControlMask = 0xF9;   // XON/XOFF both ways, no CTS/RTS
// How long, in all, the caller's side may take no character before the line counts as lost.
inline constexpr std::chrono::milliseconds kLinkStallLimit{30000};

class FossilDriver {
 public:
  virtual ~FossilDriver() = default;

  // 04h: kDriverPresent when a driver answers for `port`, any other value when none does.
  virtual std::uint16_t initialise(std::uint16_t port) = 0;
  // Why the last initialise found no driver: the device it tried and the errno; nothing
  // when it found one, or when the driver cannot tell.
  virtual std::optional<std::pair<std::string, int>> initialise_failure() const { return {}; }
  // 03h: the low status byte; kCarrierDetect set while the carrier is present.
  virtual std::uint8_t status(std::uint16_t port) = 0;
  // 05h: the program has finished with the port; without effect when it was never opened.
  virtual void deinitialise(std::uint16_t port) = 0;
  // 06h with AL = 1.
  virtual void raise_dtr(std::uint16_t port) = 0;
  // 09h: output not yet sent is thrown away.
  virtual void purge_output(std::uint16_t port) = 0;
  // 0Ah: input received and not yet read is thrown away.
  virtual void purge_input(std::uint16_t port) = 0;
  // 0Bh: true when the driver took `character`, false when it had no room and took nothing.
  virtual bool transmit_no_wait(std::uint16_t port, std::uint8_t character) = 0;
  // 0Fh with AL = `mask`.
  virtual void set_flow_control(std::uint16_t port, std::uint8_t mask) = 0;
};

// Flow control after a FOSSIL mask: bit 0 XON/XOFF on output (IXON), bit 3 XON/XOFF on
// input (IXOFF), bit 1 CTS/RTS (CRTSCTS). Nothing else in `settings` changes.
void set_flow_control_mask(termios& settings, std::uint8_t mask);

// Clears HUPCL, so that closing the device does not lower DTR. Nothing else changes.
void keep_line_on_close(termios& settings);

// What the variable naming port n's device begins with: MORVELIX_COM<n+1>.
inline constexpr char kPortVariablePrefix[] = "MORVELIX_COM";

// The device of `port` (0-based): MORVELIX_COM<port+1> of `environment`, else /dev/ttyS<port>.
std::string port_device(const Environment& environment, std::uint16_t port);

// Opens `device` as the driver opens a port (read and write, non-blocking, not as the
// controlling terminal) and reads its settings into `settings`: the descriptor when the
// device is a terminal; else an invalid one, `error` being the errno of the failed open,
// or ENOTTY when the device is not a terminal. Changes nothing on the line.
UniqueFd open_port_device(const std::string& device, termios& settings, int& error);

// The termios driver, its ports named by MORVELIX_COM<n> of `environment`; a line that
// takes nothing for `stall_limit` in all counts as lost.
std::unique_ptr<FossilDriver> make_termios_driver(
    const Environment& environment, std::chrono::milliseconds stall_limit = kLinkStallLimit);

}  // namespace morvelix

#endif  // MORVELIX_TERMINAL_FOSSIL_DRIVER_H_
