// Fuzzes the reading of the sysop's duplicate rule: the input is the values of the seven
// settings, separated by zero bytes. Whatever they hold, every setting is read, what is in
// effect matches the rule, each kept name is a base name, and every line for the sysop is
// printable ASCII.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dupes/policy.h"
#include "fuzz_support.h"

namespace {

using morvelix::fuzz::check;

constexpr const char* kVariables[] = {morvelix::kMatchVariable,  morvelix::kSkipAreasVariable,
                                      morvelix::kExemptVariable, morvelix::kKeepNamesVariable,
                                      morvelix::kActionVariable, morvelix::kArchiveNoiseVariable,
                                      morvelix::kSinceVariable};

bool printable(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  morvelix::Environment environment;
  for (const char* variable : kVariables) {
    const std::size_t end = input.find('\0');
    environment[variable] = std::string(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  const morvelix::PolicyReading reading = morvelix::read_policy(environment);
  const morvelix::Policy& policy = reading.policy;
  check(reading.settings.size() == std::size(kVariables), "every setting is read");
  for (const morvelix::SettingReading& setting : reading.settings) {
    for (const std::string& problem : setting.problems) {
      check(printable(problem), "a problem is printable");
      check(problem.starts_with(setting.variable), "a problem names its variable");
    }
  }
  check(reading.settings[0].in_effect == morvelix::match_rules_text(policy),
        "the match in effect is the rule's");
  check(reading.settings[4].in_effect == morvelix::action_name(policy.action),
        "the action in effect is the rule's");
  check(reading.settings[2].is_default == !policy.exempt_security, "exempt default");
  check(reading.settings[1].is_default == policy.skip_areas.empty(), "skip default");
  for (const std::string& area : policy.skip_areas) {
    check(!area.empty() && area.find(';') == std::string::npos, "a skip area is one item");
  }
  for (const std::string& name : policy.keep_names) {
    check(!name.empty() && name.find_first_of(";\\/:") == std::string::npos,
          "a kept name is one name");
    const std::size_t first = name.find_first_not_of('.');
    check(first == std::string::npos || name.find('.', first) == std::string::npos,
          "a kept name is a base name");
  }
  return 0;
}
