/*
 * Checks how the sysop's settings become a policy: most tests build a small environment, hand it
 * to read_policy, then compare the resulting Policy as a whole and the readings beside it. Some
 * readings are picked by position (front, back, index 3 and 4), so the tests also hold the
 * reporting order in place. Time parsing and the comparison of keep names are tested directly as
 * well, without an environment.
 */
#include "dupes/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvelix {
namespace {

TEST(ReadPolicy, NothingSetIsTheProgramsOwnRule) {
  // The drive variable is no policy setting and must leave no trace, and an empty MORVELIX_MATCH
  // must read like an unset one, so the result equals a default-built Policy.
  PolicyReading reading = read_policy({{"MORVELIX_DRIVE_C", "/srv/bbs"}, {"MORVELIX_MATCH", ""}});
  EXPECT_EQ(reading.policy, Policy{});
  std::vector<std::string> shown;
  for (const SettingReading& setting : reading.settings) {
    EXPECT_TRUE(setting.is_default) << setting.variable;
    EXPECT_TRUE(setting.problems.empty()) << setting.variable;
    shown.push_back(std::string(setting.variable) + "=" + setting.in_effect);
  }
  // Comparing one list catches a setting that is missing, extra or out of order as well as a wrong
  // text. Settings with nothing in them read "none", and the time reads "the stamp".
  EXPECT_EQ(shown,
            (std::vector<std::string>{"MORVELIX_MATCH=base", "MORVELIX_SKIP_AREAS=none",
                                      "MORVELIX_EXEMPT_SECURITY=none", "MORVELIX_KEEP_NAMES=none",
                                      "MORVELIX_ACTION=remove", "MORVELIX_ARCHIVE_NOISE=none",
                                      "MORVELIX_SINCE=the stamp"}));
}

TEST(ReadPolicy, EverySettingSet) {
  // Several values use a looser spelling that must be accepted: a capital in the rule, an empty
  // item and a trailing separator in the areas, a plus sign on the level, a comma and a blank in
  // the noise list.
  PolicyReading reading = read_policy({{"MORVELIX_MATCH", "Bytes"},
                                       {"MORVELIX_SKIP_AREAS", "D:\\CDROM;;c:\\files\\old\\;"},
                                       {"MORVELIX_EXEMPT_SECURITY", "+100"},
                                       {"MORVELIX_KEEP_NAMES", "README;file_id;.X"},
                                       {"MORVELIX_ACTION", "report"},
                                       {"MORVELIX_ARCHIVE_NOISE", "*.NFO, READ.ME"},
                                       {"MORVELIX_SINCE", "2026-12-14 00:00:00"}});
  Policy expected;
  expected.match = {MatchRule::kSameBytes};
  // Area paths keep their case and their trailing backslash as typed; only the separators and the
  // empty items go.
  expected.skip_areas = {"D:\\CDROM", "c:\\files\\old\\"};
  expected.exempt_security = 100;
  // A dot in first place does not start an extension here, so .X passes as a base name, while
  // README.TXT is turned away in a later test.
  expected.keep_names = {"README", "file_id", ".X"};
  expected.action = DuplicateAction::kReport;
  expected.archive_noise = {"*.NFO", "READ.ME"};
  // The expected time comes from parse_since itself, so this shows only that read_policy passes
  // the value on; the stamps themselves are checked in the ParseSince test.
  expected.since = parse_since("2026-12-14 00:00:00");
  EXPECT_EQ(reading.policy, expected);
  std::vector<std::string> shown;
  for (const SettingReading& setting : reading.settings) {
    EXPECT_FALSE(setting.is_default) << setting.variable;
    EXPECT_TRUE(setting.problems.empty()) << setting.variable;
    shown.push_back(setting.in_effect);
  }
  // The texts are normalised, not echoed: Bytes comes back as bytes, +100 as 100, and a list typed
  // with commas is joined again with semicolons.
  EXPECT_EQ(shown, (std::vector<std::string>{"bytes", "D:\\CDROM;c:\\files\\old\\", "100",
                                             "README;file_id;.X", "report", "*.NFO;READ.ME",
                                             "2026-12-14 00:00:00"}));
  EXPECT_EQ(since_line(reading),
            "MORVELIX_SINCE: the uploads logged since 2026-12-14 00:00:00 are taken, in place of "
            "those since the stamp; unset it after this run");
  // Without a time set there is no line, so an ordinary run is not told to unset anything.
  EXPECT_EQ(since_line(read_policy({})), std::nullopt);
}

// The stamp of a time the sysop writes, its weekday worked out; nothing for a time that is
// not one.
TEST(ParseSince, GivesTheStampOfTheTimeOrNothing) {
  // The dates sit where calendar arithmetic easily slips: a leap day, 29 February 2000 (a century
  // year divisible by 400, so a leap year), a time before 1970, and 1 March of a year whose
  // February has 28 days.
  const std::pair<const char*, const char*> stamps[] = {
      {"2026-12-14 00:00:00", "Mon Dec 14 00:00:00 2026"},
      {"1991-01-03 14:05:09", "Thu Jan 03 14:05:09 1991"},
      {"2024-02-29 23:59:59", "Thu Feb 29 23:59:59 2024"},
      {"2000-02-29 12:00:00", "Tue Feb 29 12:00:00 2000"},
      {"1969-12-31 08:00:00", "Wed Dec 31 08:00:00 1969"},
      {"2026-03-01 00:00:00", "Sun Mar 01 00:00:00 2026"},
  };
  for (const auto& [text, stamp] : stamps) {
    std::optional<LastRunStamp> parsed = parse_since(text);
    ASSERT_TRUE(parsed) << text;
    // The length is given explicitly because a line feed, not a terminator, follows the 24
    // characters of text.
    EXPECT_EQ(std::string(parsed->data(), 24), stamp);
    EXPECT_EQ((*parsed)[24], '\n');
  }
  // Missing parts, a wrong separator, fields out of range and stray characters each give nothing.
  // 1900 is divisible by 100 but not by 400, so it has no 29 February; a trailing blank is not
  // trimmed; and "+026" has the right width but a sign where a digit belongs.
  for (const char* wrong :
       {"", "2026-12-14", "2026-12-14 00:00", "2026-12-14T00:00:00", "2026-13-01 00:00:00",
        "2026-00-01 00:00:00", "2026-02-29 00:00:00", "1900-02-29 00:00:00", "2026-04-31 00:00:00",
        "2026-12-14 24:00:00", "2026-12-14 00:60:00", "2026-12-14 00:00:60", "2026-12-14 00:00:00 ",
        "2026-1a-14 00:00:00", "+026-12-14 00:00:00"}) {
    EXPECT_EQ(parse_since(wrong), std::nullopt) << wrong;
  }
  PolicyReading reading = read_policy({{"MORVELIX_SINCE", "last week"}});
  // The action stays remove: a bad time falls back to the stamp and does not turn the run into a
  // report, as a bad rule or action does.
  EXPECT_EQ(reading.policy, Policy{});
  EXPECT_EQ(
      reading.settings.back().problems,
      std::vector<std::string>{"MORVELIX_SINCE: unknown value \"last week\" (a time as "
                               "YYYY-MM-DD hh:mm:ss); the uploads since the stamp are taken"});
}

// A typo in what decides a removal never removes: the run only reports, and says why.
TEST(ReadPolicy, AMatchOrActionNotUnderstoodRemovesNothing) {
  struct Case {
    const char* variable;
    const char* value;
    std::string problem;
  };
  // The last value holds an escape byte, which must appear in the message as the four visible
  // characters \x1B, so that printing the problem cannot send a control sequence to a terminal.
  const Case cases[] = {
      {"MORVELIX_MATCH", "exact",
       "MORVELIX_MATCH: unknown value \"exact\" (base, name, bytes, content or archive): nothing "
       "is removed, each duplicate is only reported"},
      {"MORVELIX_ACTION", "reprot",
       "MORVELIX_ACTION: unknown value \"reprot\" (remove or report): nothing is removed, each "
       "duplicate is only reported"},
      {"MORVELIX_ACTION", "delete\x1b[2J",
       "MORVELIX_ACTION: unknown value \"delete\\x1B[2J\" (remove or report): nothing is "
       "removed, each duplicate is only reported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    PolicyReading reading = read_policy({{c.variable, c.value}});
    // An unknown rule still leaves the default base rule in the policy, so duplicates are found
    // and reported; the action alone differs from the default.
    Policy expected;
    expected.action = DuplicateAction::kReport;
    EXPECT_EQ(reading.policy, expected);
    for (const SettingReading& setting : reading.settings) {
      // The flag and the message belong to the setting that held the bad value. With a bad match,
      // the action changes but has no problem of its own.
      const bool named = setting.variable == c.variable;
      EXPECT_EQ(setting.removes_nothing, named) << setting.variable;
      EXPECT_EQ(setting.problems,
                named ? std::vector<std::string>{c.problem} : std::vector<std::string>{})
          << setting.variable;
    }
    // Index 4 is the action. In the first case MORVELIX_ACTION is not set at all, yet its reading
    // must say report and not count as default, because the bad match changed what is in effect.
    EXPECT_EQ(reading.settings[4].in_effect, "report");
    EXPECT_FALSE(reading.settings[4].is_default);
  }
  // With a rule read right beside it, still nothing is removed.
  PolicyReading both = read_policy({{"MORVELIX_MATCH", "name"}, {"MORVELIX_ACTION", "Remove "}});
  // "Remove ", with its capital and trailing blank, is not taken as remove, but that does not cost
  // the good match beside it.
  EXPECT_EQ(both.policy.match, std::vector<MatchRule>{MatchRule::kWholeName});
  EXPECT_EQ(both.policy.action, DuplicateAction::kReport);
}

// MORVELIX_MATCH is a list of rules, tried in its order, each once; any item not understood
// removes nothing, the rules understood still deciding what is reported.
TEST(ReadPolicy, TheMatchIsAListOfRules) {
  using enum MatchRule;
  struct Case {
    const char* value;
    std::vector<MatchRule> rules;
    std::string in_effect;
    bool removes_nothing;
  };
  // In ",content,,content," the empty items drop out and the repeat is ignored, which leaves one
  // rule. "content,exact" keeps the rule that was understood, while "exact,other" leaves none, so
  // the default base rule takes its place.
  const Case cases[] = {
      {"base,content,archive", {kBaseName, kContent, kArchive}, "base,content,archive", false},
      {"Content", {kContent}, "content", false},
      {"archive; base", {kArchive, kBaseName}, "archive,base", false},
      {",content,,content,", {kContent}, "content", false},
      {"content,exact", {kContent}, "content", true},
      {"exact,other", {kBaseName}, "base", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    PolicyReading reading = read_policy({{"MORVELIX_MATCH", c.value}});
    EXPECT_EQ(reading.policy.match, c.rules);
    EXPECT_EQ(reading.settings.front().in_effect, c.in_effect);
    // The policy alone must give the same text as the reading, so the two ways of showing the
    // rules cannot drift apart.
    EXPECT_EQ(match_rules_text(reading.policy), c.in_effect);
    EXPECT_EQ(reading.settings.front().removes_nothing, c.removes_nothing);
    EXPECT_EQ(reading.policy.action,
              c.removes_nothing ? DuplicateAction::kReport : DuplicateAction::kRemove);
  }
  // The message quotes the unknown item alone, not the whole list.
  EXPECT_EQ(read_policy({{"MORVELIX_MATCH", "content,exact"}}).settings.front().problems,
            std::vector<std::string>{"MORVELIX_MATCH: unknown value \"exact\" (base, name, bytes, "
                                     "content or archive): nothing is removed, each duplicate is "
                                     "only reported"});
}

// Other values the program does not know cost that setting (or that item), never the run.
TEST(ReadPolicy, UnknownValuesGiveTheDefaultAndSaySo) {
  struct Case {
    const char* variable;
    const char* value;
    std::string in_effect;
    std::string problem;
  };
  // 32768 is one past the largest signed 16-bit value, 10x must not be read as 10, and " 10" shows
  // that this single value is not trimmed as list items are. The keep names fail for an extension
  // and for a path.
  const Case cases[] = {
      {"MORVELIX_EXEMPT_SECURITY", "32768", "none",
       "MORVELIX_EXEMPT_SECURITY: unknown value \"32768\" (a security level from -32768 to "
       "32767); no caller is exempt"},
      {"MORVELIX_EXEMPT_SECURITY", "10x", "none",
       "MORVELIX_EXEMPT_SECURITY: unknown value \"10x\" (a security level from -32768 to "
       "32767); no caller is exempt"},
      {"MORVELIX_EXEMPT_SECURITY", " 10", "none",
       "MORVELIX_EXEMPT_SECURITY: unknown value \" 10\" (a security level from -32768 to "
       "32767); no caller is exempt"},
      {"MORVELIX_KEEP_NAMES", "README.TXT", "none",
       "MORVELIX_KEEP_NAMES: \"README.TXT\" is left out: a base name ends before its "
       "extension"},
      {"MORVELIX_KEEP_NAMES", "C:\\UP\\SETUP", "none",
       "MORVELIX_KEEP_NAMES: \"C:\\UP\\SETUP\" is left out: it holds a path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    PolicyReading reading = read_policy({{c.variable, c.value}});
    EXPECT_EQ(reading.policy, Policy{});
    // Counts the readings that match the variable; without it, a setting missing from the list
    // would skip the checks in the loop and pass.
    int problems = 0;
    for (const SettingReading& setting : reading.settings) {
      EXPECT_TRUE(setting.is_default);
      if (setting.variable != c.variable) continue;
      EXPECT_EQ(setting.in_effect, c.in_effect);
      EXPECT_EQ(setting.problems, std::vector<std::string>{c.problem});
      ++problems;
    }
    EXPECT_EQ(problems, 1);
  }
}

TEST(ReadPolicy, ListItemsAreTrimmedAndSeparatedBySemicolonOrComma) {
  // A tab counts as a blank too, so the item between the last semicolon and comma is empty and is
  // dropped without a problem being noted.
  PolicyReading reading = read_policy({{"MORVELIX_SKIP_AREAS", " D:\\CDROM , C:\\OLD\\;\t;,"},
                                       {"MORVELIX_KEEP_NAMES", "README; TETRIS,FILE_ID ,"}});
  EXPECT_EQ(reading.policy.skip_areas, (std::vector<std::string>{"D:\\CDROM", "C:\\OLD\\"}));
  EXPECT_EQ(reading.policy.keep_names, (std::vector<std::string>{"README", "TETRIS", "FILE_ID"}));
  for (const SettingReading& setting : reading.settings) {
    EXPECT_TRUE(setting.problems.empty()) << setting.variable;
  }
  EXPECT_EQ(read_policy({{"MORVELIX_KEEP_NAMES", " ; , "}}).policy.keep_names,
            std::vector<std::string>{});
}

TEST(ReadPolicy, AKeepNameNotUnderstoodLeavesTheOthers) {
  PolicyReading reading = read_policy({{"MORVELIX_KEEP_NAMES", "README;SETUP.EXE;INSTALL"}});
  EXPECT_EQ(reading.policy.keep_names, (std::vector<std::string>{"README", "INSTALL"}));
  // Index 3 is the keep names. Two items survive, so the setting is not default although it has a
  // problem; when README.TXT was the sole item, nothing was left and it stayed default.
  EXPECT_EQ(reading.settings[3].in_effect, "README;INSTALL");
  EXPECT_FALSE(reading.settings[3].is_default);
  EXPECT_EQ(reading.settings[3].problems.size(), 1u);
}

TEST(ReadPolicy, SecurityLevelsAtTheEndsOfTheWord) {
  // Both ends of the range are accepted, 007 is read as 7, and 0 must arrive as a level that is
  // set, distinct from no level at all.
  const std::pair<const char*, std::int16_t> cases[] = {
      {"-32768", -32768}, {"32767", 32767}, {"0", 0}, {"-1", -1}, {"007", 7}};
  for (const auto& [value, level] : cases) {
    EXPECT_EQ(read_policy({{"MORVELIX_EXEMPT_SECURITY", value}}).policy.exempt_security, level)
        << value;
  }
}

TEST(IsKeptName, LettersCountEqualInEitherCase) {
  Policy policy;
  // One entry is in lower case and is asked for in upper case below, so the folding has to work on
  // the list as well as on the name given.
  policy.keep_names = {"README", "file_id"};
  EXPECT_TRUE(is_kept_name(policy, "readme"));
  EXPECT_TRUE(is_kept_name(policy, "FILE_ID"));
  // The whole name must agree: a longer name that starts with README does not match, nor does a
  // mere beginning of it.
  EXPECT_FALSE(is_kept_name(policy, "READMEX"));
  EXPECT_FALSE(is_kept_name(policy, "READ"));
  EXPECT_FALSE(is_kept_name(Policy{}, "README"));
}

}  // namespace
}  // namespace morvelix
