// Reading the sysop's rule. Each setting is read on its own, so that a value the program
// does not understand costs only that setting (or that item of a list) and never the run.
#include "dupes/policy.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <limits>
#include <string>

#include "data/text_rules.h"

namespace morvelix {

namespace {

constexpr char kListSeparator = ';';
// Neither can be in a DOS name, so either separates the items of a list.
constexpr std::string_view kListSeparators = ";,";
constexpr std::string_view kBlanks = " \t";
constexpr char kNone[] = "none";

// The value of `variable`, or nothing when it is unset or empty.
std::optional<std::string_view> value_of(const Environment& environment,
                                         std::string_view variable) {
  auto found = environment.find(variable);
  if (found == environment.end() || found->second.empty()) return std::nullopt;
  return std::string_view(found->second);
}

SettingReading setting(std::string_view variable) {
  SettingReading reading;
  reading.variable = variable;
  return reading;
}

// `text` without the blanks at its ends.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The non-empty items of a list separated by ';' or ',', each trimmed of blanks.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    std::size_t end = text.find_first_of(kListSeparators);
    std::string_view item = trimmed(text.substr(0, end));
    if (!item.empty()) items.emplace_back(item);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return items;
}

std::string join_list(const std::vector<std::string>& items) {
  if (items.empty()) return kNone;
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += kListSeparator;
    text += item;
  }
  return text;
}

// One of `names` (ignoring case) as its index, or nothing.
template <std::size_t N>
std::optional<std::size_t> choice(std::string_view value, const std::string_view (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (equal_ignoring_case(value, names[i])) return i;
  }
  return std::nullopt;
}

constexpr std::string_view kMatchNames[] = {"base", "name", "bytes", "content", "archive"};
constexpr char kMatchAlternatives[] = "base, name, bytes, content or archive";
constexpr std::string_view kActionNames[] = {"remove", "report"};

// A choice setting that decides what is removed: the chosen index, or `fallback` for a
// value not in `names`, which then removes nothing.
template <std::size_t N>
std::size_t read_choice(const Environment& environment, SettingReading& reading,
                        const std::string_view (&names)[N], std::size_t fallback,
                        std::string_view alternatives) {
  std::optional<std::string_view> value = value_of(environment, reading.variable);
  std::size_t chosen = fallback;
  if (value) {
    if (std::optional<std::size_t> known = choice(*value, names)) {
      chosen = *known;
      reading.is_default = false;
    } else {
      removes_nothing_for(reading, *value, alternatives);
    }
  }
  reading.in_effect = names[chosen];
  return chosen;
}

// A security level: an optional sign and decimal digits that fit a signed 16-bit word.
std::optional<std::int16_t> parse_security(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int16_t level = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return level;
}

// Why `name` can be no upload's base name, or nothing when it can be one: a base name holds
// no directory and no '.' after its leading ones.
std::optional<std::string_view> not_a_base_name(std::string_view name) {
  if (name.find_first_of("\\/:") != std::string_view::npos) return "it holds a path";
  std::size_t first = name.find_first_not_of('.');
  if (first != std::string_view::npos && name.find('.', first) != std::string_view::npos) {
    return "a base name ends before its extension";
  }
  return std::nullopt;
}

// The number of `text`'s decimal digits from `at`, `count` of them, or -1.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The day of the week (0 Sunday) of a date of the Gregorian calendar.
int weekday(int year, int month, int day) {
  // Days from 1970-01-01, a Thursday, counting years from March.
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const long days = static_cast<long>(era) * 146097 + day_of_era - 719468;
  return static_cast<int>(((days % 7) + 11) % 7);
}

constexpr char kSinceForm[] = "a time as YYYY-MM-DD hh:mm:ss";

// MORVELIX_MATCH: the rules of its list in their order, each once. An item not understood
// is left out and removes nothing; a list with no rule left gives the default.
SettingReading read_match(const Environment& environment, Policy& policy) {
  SettingReading reading = setting(kMatchVariable);
  std::vector<MatchRule> rules;
  if (std::optional<std::string_view> value = value_of(environment, reading.variable)) {
    for (const std::string& item : split_list(*value)) {
      if (std::optional<std::size_t> known = choice(item, kMatchNames)) {
        const auto rule = static_cast<MatchRule>(*known);
        if (std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.push_back(rule);
      } else {
        removes_nothing_for(reading, item, kMatchAlternatives);
      }
    }
  }
  reading.is_default = rules.empty();
  if (!rules.empty()) policy.match = std::move(rules);
  reading.in_effect = match_rules_text(policy);
  return reading;
}

// A setting that is a list: its items, trimmed, into `items`; the default when there are none.
SettingReading read_list(const Environment& environment, std::string_view variable,
                         std::vector<std::string>& items) {
  SettingReading reading = setting(variable);
  if (std::optional<std::string_view> value = value_of(environment, reading.variable)) {
    items = split_list(*value);
  }
  reading.is_default = items.empty();
  reading.in_effect = join_list(items);
  return reading;
}

}  // namespace

std::optional<LastRunStamp> parse_since(std::string_view text) {
  // "YYYY-MM-DD hh:mm:ss": the separators at their places, digits between.
  constexpr std::string_view kShape = "0000-00-00 00:00:00";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] != '0' && text[i] != kShape[i]) return std::nullopt;
  }
  const int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2), hour = digits_at(text, 11, 2);
  const int minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  time.tm_wday = weekday(year, month, day);
  return format_stamp(time);
}

std::optional<std::string> since_text(const LastRunStamp& stamp) {
  // "Www Mmm dd hh:mm:ss yyyy"
  const std::string_view text(stamp.data(), 24);
  std::size_t month = 0;
  while (month < std::size(kMonthNames) && text.substr(4, 3) != kMonthNames[month]) ++month;
  if (month == std::size(kMonthNames)) return std::nullopt;
  char written[32];
  std::snprintf(written, sizeof written, "%.4s-%02zu-%.2s %.8s", text.data() + 20, month + 1,
                text.data() + 8, text.data() + 11);
  // Only what reads back as the same time.
  if (parse_since(written) != stamp) return std::nullopt;
  return std::string(written);
}

std::optional<std::string> since_line(const PolicyReading& reading) {
  if (!reading.policy.since) return std::nullopt;
  for (const SettingReading& setting : reading.settings) {
    if (setting.variable != kSinceVariable) continue;
    return std::string(kSinceVariable) + ": the uploads logged since " + setting.in_effect +
           " are taken, in place of those since the stamp; unset it after this run";
  }
  return std::nullopt;
}

void removes_nothing_for(SettingReading& setting, std::string_view value,
                         std::string_view alternatives) {
  setting.problems.push_back(std::string(setting.variable) + ": unknown value " + in_quotes(value) +
                             " (" + std::string(alternatives) +
                             "): nothing is removed, each duplicate is only reported");
  setting.removes_nothing = true;
}

std::string_view match_rule_name(MatchRule rule) {
  return kMatchNames[static_cast<std::size_t>(rule)];
}

std::string_view action_name(DuplicateAction action) {
  return kActionNames[static_cast<std::size_t>(action)];
}

std::string match_rules_text(const Policy& policy) {
  std::string text;
  for (MatchRule rule : policy.match) {
    if (!text.empty()) text += ',';
    text += match_rule_name(rule);
  }
  return text;
}

bool has_rule(const Policy& policy, MatchRule rule) {
  return std::find(policy.match.begin(), policy.match.end(), rule) != policy.match.end();
}

bool is_kept_name(const Policy& policy, std::string_view base_name) {
  for (const std::string& name : policy.keep_names) {
    if (equal_ignoring_case(name, base_name)) return true;
  }
  return false;
}

PolicyReading read_policy(const Environment& environment) {
  PolicyReading reading;
  Policy& policy = reading.policy;

  reading.settings.push_back(read_match(environment, policy));

  reading.settings.push_back(read_list(environment, kSkipAreasVariable, policy.skip_areas));

  SettingReading exempt = setting(kExemptVariable);
  exempt.in_effect = kNone;
  if (std::optional<std::string_view> value = value_of(environment, exempt.variable)) {
    policy.exempt_security = parse_security(*value);
    if (policy.exempt_security) {
      exempt.is_default = false;
      exempt.in_effect = std::to_string(*policy.exempt_security);
    } else {
      exempt.problems.push_back(std::string(exempt.variable) + ": unknown value " +
                                in_quotes(*value) + " (a security level from " +
                                std::to_string(std::numeric_limits<std::int16_t>::min()) + " to " +
                                std::to_string(std::numeric_limits<std::int16_t>::max()) +
                                "); no caller is exempt");
    }
  }
  reading.settings.push_back(std::move(exempt));

  SettingReading keep = setting(kKeepNamesVariable);
  if (std::optional<std::string_view> value = value_of(environment, keep.variable)) {
    for (std::string& name : split_list(*value)) {
      if (std::optional<std::string_view> why = not_a_base_name(name)) {
        keep.problems.push_back(std::string(keep.variable) + ": " + in_quotes(name) +
                                " is left out: " + std::string(*why));
      } else {
        policy.keep_names.push_back(std::move(name));
      }
    }
  }
  keep.is_default = policy.keep_names.empty();
  keep.in_effect = join_list(policy.keep_names);
  reading.settings.push_back(std::move(keep));

  SettingReading action = setting(kActionVariable);
  policy.action = static_cast<DuplicateAction>(
      read_choice(environment, action, kActionNames, 0, "remove or report"));
  reading.settings.push_back(std::move(action));

  const std::size_t action_index = reading.settings.size() - 1;

  reading.settings.push_back(read_list(environment, kArchiveNoiseVariable, policy.archive_noise));

  SettingReading since = setting(kSinceVariable);
  since.in_effect = "the stamp";
  if (std::optional<std::string_view> value = value_of(environment, since.variable)) {
    policy.since = parse_since(*value);
    if (policy.since) {
      since.is_default = false;
      since.in_effect = std::string(*value);
    } else {
      since.problems.push_back(std::string(since.variable) + ": unknown value " +
                               in_quotes(*value) + " (" + kSinceForm +
                               "); the uploads since the stamp are taken");
    }
  }
  reading.settings.push_back(std::move(since));

  for (const SettingReading& read : reading.settings) {
    if (!read.removes_nothing) continue;
    policy.action = DuplicateAction::kReport;
    SettingReading& in_effect = reading.settings[action_index];
    in_effect.in_effect = action_name(policy.action);
    in_effect.is_default = false;
  }
  return reading;
}

}  // namespace morvelix
