#include "dupes/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvelix {
namespace {

TEST(ReadPolicy, NothingSetIsTheProgramsOwnRule) {
  PolicyReading reading = read_policy({{"MORVELIX_DRIVE_C", "/srv/bbs"}, {"MORVELIX_MATCH", ""}});
  EXPECT_EQ(reading.policy, Policy{});
  std::vector<std::string> shown;
  for (const SettingReading& setting : reading.settings) {
    EXPECT_TRUE(setting.is_default) << setting.variable;
    EXPECT_TRUE(setting.problems.empty()) << setting.variable;
    shown.push_back(std::string(setting.variable) + "=" + setting.in_effect);
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"MORVELIX_MATCH=base", "MORVELIX_SKIP_AREAS=none",
                                      "MORVELIX_EXEMPT_SECURITY=none", "MORVELIX_KEEP_NAMES=none",
                                      "MORVELIX_ACTION=remove"}));
}

TEST(ReadPolicy, EverySettingSet) {
  PolicyReading reading = read_policy({{"MORVELIX_MATCH", "Bytes"},
                                       {"MORVELIX_SKIP_AREAS", "D:\\CDROM;;c:\\files\\old\\;"},
                                       {"MORVELIX_EXEMPT_SECURITY", "+100"},
                                       {"MORVELIX_KEEP_NAMES", "README;file_id;.X"},
                                       {"MORVELIX_ACTION", "report"}});
  Policy expected;
  expected.match = MatchRule::kSameBytes;
  expected.skip_areas = {"D:\\CDROM", "c:\\files\\old\\"};
  expected.exempt_security = 100;
  expected.keep_names = {"README", "file_id", ".X"};
  expected.action = DuplicateAction::kReport;
  EXPECT_EQ(reading.policy, expected);
  std::vector<std::string> shown;
  for (const SettingReading& setting : reading.settings) {
    EXPECT_FALSE(setting.is_default) << setting.variable;
    EXPECT_TRUE(setting.problems.empty()) << setting.variable;
    shown.push_back(setting.in_effect);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"bytes", "D:\\CDROM;c:\\files\\old\\", "100",
                                             "README;file_id;.X", "report"}));
}

// A typo in what decides a removal never removes: the run only reports, and says why.
TEST(ReadPolicy, AMatchOrActionNotUnderstoodRemovesNothing) {
  struct Case {
    const char* variable;
    const char* value;
    std::string problem;
  };
  const Case cases[] = {
      {"MORVELIX_MATCH", "exact",
       "MORVELIX_MATCH: unknown value \"exact\" (base, name or bytes): nothing is removed, each "
       "duplicate is only reported"},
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
    Policy expected;
    expected.action = DuplicateAction::kReport;
    EXPECT_EQ(reading.policy, expected);
    for (const SettingReading& setting : reading.settings) {
      const bool named = setting.variable == c.variable;
      EXPECT_EQ(setting.removes_nothing, named) << setting.variable;
      EXPECT_EQ(setting.problems,
                named ? std::vector<std::string>{c.problem} : std::vector<std::string>{})
          << setting.variable;
    }
    EXPECT_EQ(reading.settings.back().in_effect, "report");
    EXPECT_FALSE(reading.settings.back().is_default);
  }
  // With a rule read right beside it, still nothing is removed.
  PolicyReading both = read_policy({{"MORVELIX_MATCH", "name"}, {"MORVELIX_ACTION", "Remove "}});
  EXPECT_EQ(both.policy.match, MatchRule::kWholeName);
  EXPECT_EQ(both.policy.action, DuplicateAction::kReport);
}

// Other values the program does not know cost that setting (or that item), never the run.
TEST(ReadPolicy, UnknownValuesGiveTheDefaultAndSaySo) {
  struct Case {
    const char* variable;
    const char* value;
    std::string in_effect;
    std::string problem;
  };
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
  EXPECT_EQ(reading.settings[3].in_effect, "README;INSTALL");
  EXPECT_FALSE(reading.settings[3].is_default);
  EXPECT_EQ(reading.settings[3].problems.size(), 1u);
}

TEST(ReadPolicy, SecurityLevelsAtTheEndsOfTheWord) {
  const std::pair<const char*, std::int16_t> cases[] = {
      {"-32768", -32768}, {"32767", 32767}, {"0", 0}, {"-1", -1}, {"007", 7}};
  for (const auto& [value, level] : cases) {
    EXPECT_EQ(read_policy({{"MORVELIX_EXEMPT_SECURITY", value}}).policy.exempt_security, level)
        << value;
  }
}

TEST(IsKeptName, LettersCountEqualInEitherCase) {
  Policy policy;
  policy.keep_names = {"README", "file_id"};
  EXPECT_TRUE(is_kept_name(policy, "readme"));
  EXPECT_TRUE(is_kept_name(policy, "FILE_ID"));
  EXPECT_FALSE(is_kept_name(policy, "READMEX"));
  EXPECT_FALSE(is_kept_name(policy, "READ"));
  EXPECT_FALSE(is_kept_name(Policy{}, "README"));
}

}  // namespace
}  // namespace morvelix
