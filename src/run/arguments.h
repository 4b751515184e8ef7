// The command line: elements beginning with B (connection speed) or P (port, counted from
// 1), in either case; everything else is ignored.
#ifndef MORVELIX_RUN_ARGUMENTS_H_
#define MORVELIX_RUN_ARGUMENTS_H_

#include <cstdint>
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

// The options of `args`, element 0 being the program's own path (not an argument). A later
// element overrides an earlier one. Never fails.
RunOptions parse_arguments(const std::vector<std::string>& args);

}  // namespace morvelix

#endif  // MORVELIX_RUN_ARGUMENTS_H_
