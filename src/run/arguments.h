// The command line: elements beginning with B (connection speed) or P (port, counted from
// 1), in either case; everything else is ignored.
#ifndef MORVELIX_RUN_ARGUMENTS_H_
#define MORVELIX_RUN_ARGUMENTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelix {

struct RunOptions {
  std::int32_t speed = 0;  // above zero when a caller is on line; larger numbers saturate
  std::uint16_t port = 0;  // the driver's port, 0-based: P<n> gives n - 1 modulo 65536
};

// What an element of the command line sets, told by its first letter in either case.
enum class ArgumentKind { kSpeed, kPort, kIgnored };
ArgumentKind argument_kind(std::string_view element);

// The command line's last P element, as written, and whether the COM number the door takes
// from it (counted from P1 for COM1, modulo 65536) is the number written there: for "P2"
// it is; "P0", "P-1", "Px" and "P65537" give COM65536, COM65535, COM65536 and COM1. Nothing
// when no element names a port.
struct PortElement {
  std::string written;
  bool as_written = true;
  bool operator==(const PortElement&) const = default;
};
std::optional<PortElement> last_port_element(const std::vector<std::string>& args);

// The settings the door and the check read from the environment, one line each, for their
// --help.
inline constexpr char kSettingsUsage[] =
    "Settings, from the environment (unset or empty: the default):\n"
    "  MORVELIX_DRIVE_<L>        the Linux directory DOS drive <L>: stands for, A to Z\n"
    "  MORVELIX_COM<n>           the device of serial port <n> (default /dev/ttyS<n-1>)\n"
    "  MORVELIX_MATCH            base (default), name or bytes: what another area must hold\n"
    "  MORVELIX_SKIP_AREAS       area paths never searched, separated by ; or ,\n"
    "  MORVELIX_EXEMPT_SECURITY  a security level: a caller at or above it is not checked\n"
    "  MORVELIX_KEEP_NAMES       base names that never count, separated by ; or ,\n"
    "  MORVELIX_ACTION           remove (default), or report: only name each duplicate\n"
    "  MORVELIX_JOURNAL          the journal's Linux path (default MORVELIX.LOG here)\n"
    "  MORVELIX_QUARANTINE       a directory duplicates are moved to instead of deleted\n"
    "  MORVELIX_SINCE            'YYYY-MM-DD hh:mm:ss': take the uploads since then, for one\n"
    "                            run, in place of those since the stamp\n"
    "A value of MORVELIX_MATCH or MORVELIX_ACTION that is not understood removes nothing.\n";

// The options of `args`, element 0 being the program's own path (not an argument). A later
// element overrides an earlier one. Never fails.
RunOptions parse_arguments(const std::vector<std::string>& args);

}  // namespace morvelix

#endif  // MORVELIX_RUN_ARGUMENTS_H_
