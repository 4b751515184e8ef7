// Reads B<n> and P<n> from the command line. The number after the letter is read the way
// the C library's atoi reads one: white space skipped, one optional sign, decimal digits up
// to the first other character; no digits give 0.
#include "run/arguments.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace morvelix {

namespace {

struct Number {
  bool negative = false;
  std::string_view digits;
};

Number read_number(std::string_view text) {
  std::size_t at = 0;
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (at < text.size() && is_space(text[at])) ++at;
  Number number;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    number.negative = text[at] == '-';
    ++at;
  }
  std::size_t first = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  number.digits = text.substr(first, at - first);
  return number;
}

// The number as a 32-bit signed value; larger magnitudes saturate.
std::int32_t saturated(const Number& number) {
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (char c : number.digits) {
    value = value * 10 + (c - '0');
    if (value > kLimit) value = kLimit;
  }
  if (number.negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    value = std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// The number modulo 65536, as a 16-bit field keeps it.
std::uint16_t low_16_bits(const Number& number) {
  std::uint32_t value = 0;
  for (char c : number.digits) value = (value * 10 + static_cast<std::uint32_t>(c - '0')) & 0xFFFF;
  if (number.negative) value = (0x10000 - value) & 0xFFFF;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

ArgumentKind argument_kind(std::string_view element) {
  if (element.empty()) return ArgumentKind::kIgnored;
  char letter = element[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter == 'B') return ArgumentKind::kSpeed;
  if (letter == 'P') return ArgumentKind::kPort;
  return ArgumentKind::kIgnored;
}

RunOptions parse_arguments(const std::vector<std::string>& args) {
  RunOptions options;
  // Element 0 is the program's own path, whatever letter it starts with.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view element = args[i];
    const ArgumentKind kind = argument_kind(element);
    if (kind == ArgumentKind::kIgnored) continue;
    Number number = read_number(element.substr(1));
    if (kind == ArgumentKind::kSpeed) {
      options.speed = saturated(number);
    } else {
      options.port = static_cast<std::uint16_t>(low_16_bits(number) - 1);
    }
  }
  return options;
}

std::optional<PortElement> last_port_element(const std::vector<std::string>& args) {
  std::optional<PortElement> last;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (argument_kind(args[i]) != ArgumentKind::kPort) continue;
    const Number number = read_number(std::string_view(args[i]).substr(1));
    // The COM number the door takes, 1 to 65536, against the number written.
    const std::uint32_t com = static_cast<std::uint16_t>(low_16_bits(number) - 1) + 1u;
    const std::string_view digits =
        number.digits.substr(std::min(number.digits.find_first_not_of('0'), number.digits.size()));
    last = PortElement{args[i], !number.negative && !digits.empty() && digits.size() <= 5 &&
                                    std::to_string(com) == digits};
  }
  return last;
}

}  // namespace morvelix
