// What counts as a duplicate, and what becomes of one, as the sysop sets it in the
// environment (MORVELIX_MATCH, MORVELIX_SKIP_AREAS, MORVELIX_EXEMPT_SECURITY,
// MORVELIX_KEEP_NAMES, MORVELIX_ACTION), and which uploads a run takes (MORVELIX_SINCE).
// Unset, every setting is the program's own rule: the same base name under any extension,
// in every area the caller may see, removed, for the uploads since the last-run stamp.
#ifndef MORVELIX_DUPES_POLICY_H_
#define MORVELIX_DUPES_POLICY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/stamp.h"
#include "platform/environment.h"

namespace morvelix {

inline constexpr char kMatchVariable[] = "MORVELIX_MATCH";
inline constexpr char kSkipAreasVariable[] = "MORVELIX_SKIP_AREAS";
inline constexpr char kExemptVariable[] = "MORVELIX_EXEMPT_SECURITY";
inline constexpr char kKeepNamesVariable[] = "MORVELIX_KEEP_NAMES";
inline constexpr char kActionVariable[] = "MORVELIX_ACTION";
inline constexpr char kArchiveNoiseVariable[] = "MORVELIX_ARCHIVE_NOISE";
inline constexpr char kSinceVariable[] = "MORVELIX_SINCE";

// What another area must hold for an upload to be a duplicate.
enum class MatchRule {
  kBaseName,   // "base": a file of the same base name under any extension
  kWholeName,  // "name": a file of the same name, extension included, ignoring case
  kSameBytes,  // "bytes": a file of the same base name holding the same bytes
  kContent,    // "content": a file of any name holding the same bytes
  kArchive,    // "archive": an archive holding the same members, repacked or not
};

// What becomes of a duplicate.
enum class DuplicateAction {
  kRemove,  // "remove": taken away and charged back
  kReport,  // "report": left as it is, only reported
};

// The sysop's rule, as one plain record.
struct Policy {
  // The rules, in the order they are tried: the first that finds a duplicate makes it.
  std::vector<MatchRule> match = {MatchRule::kBaseName};
  std::vector<std::string> skip_areas;          // DOS paths of areas that are never searched
  std::optional<std::int16_t> exempt_security;  // a caller at or above it is never checked
  std::vector<std::string> keep_names;          // base names that never count as duplicates
  DuplicateAction action = DuplicateAction::kRemove;
  // The time the uploads are taken from in place of the stamp's, as a stamp.
  std::optional<LastRunStamp> since;
  // Member names (or wildcards of '*' and '?') the rule archive leaves out, beside the
  // advert files FILE_ID.DIZ and DESC.SDI it always leaves out.
  std::vector<std::string> archive_noise;
  bool operator==(const Policy&) const = default;
};

// One setting as it was read.
struct SettingReading {
  std::string_view variable;          // "MORVELIX_MATCH", ...
  std::string in_effect;              // the value in effect, as the sysop would write it
  bool is_default = true;             // nothing of the variable is in effect
  std::vector<std::string> problems;  // what of its value was not understood, one line each
  // A value not understood that stops every removal: the run only reports (fail safe).
  bool removes_nothing = false;
};

// The policy of an environment, and how each setting of it was read, in a fixed order:
// match, skip areas, exempt security, keep names, action, archive noise, since.
struct PolicyReading {
  Policy policy;
  std::vector<SettingReading> settings;
};

// Reads the settings of `environment`. A variable that is unset or empty gives the default;
// a value that is not understood is left out (for a list: the item), the default taking its
// place, and named in the setting's problems. A value of MORVELIX_MATCH (any item of its
// list) or MORVELIX_ACTION that is not understood makes the action report, so that a typo
// never removes anything.
// List items are separated by ';' or ',' and trimmed of blanks. It never fails.
PolicyReading read_policy(const Environment& environment);

// The stamp of `text`, a local time written "YYYY-MM-DD hh:mm:ss", or nothing when it is no
// such time (a day the month does not have, an hour past 23, ...).
std::optional<LastRunStamp> parse_since(std::string_view text);

// "1991-01-03 14:05:09" for the stamp "Thu Jan 03 14:05:09 1991": what MORVELIX_SINCE takes
// for it. Nothing for a stamp that names no such time.
std::optional<std::string> since_text(const LastRunStamp& stamp);

// The line that tells the sysop MORVELIX_SINCE is in effect, or nothing when it is not.
std::optional<std::string> since_line(const PolicyReading& reading);

// Marks `setting` as holding `value`, not understood (`alternatives`: what it may be), in a
// setting that decides what is removed: the run removes nothing. read_policy then makes the
// action report.
void removes_nothing_for(SettingReading& setting, std::string_view value,
                         std::string_view alternatives);

// The setting names used in values: "base", "name", "bytes", "content", "archive"; "remove",
// "report".
std::string_view match_rule_name(MatchRule rule);
// The rules of `policy` as the sysop writes them: "base", "base,content", ...
std::string match_rules_text(const Policy& policy);
// Whether `policy` tries `rule`.
bool has_rule(const Policy& policy, MatchRule rule);
std::string_view action_name(DuplicateAction action);

// Whether `base_name` is one of the policy's keep names (the letters a to z equal to A to Z).
bool is_kept_name(const Policy& policy, std::string_view base_name);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_POLICY_H_
