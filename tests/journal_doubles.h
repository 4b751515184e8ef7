// Doubles for the journal's platform seams: a file that keeps its lines in memory (and can
// fail), and sysop messages kept in a list.
#ifndef MORVELIX_TESTS_JOURNAL_DOUBLES_H_
#define MORVELIX_TESTS_JOURNAL_DOUBLES_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/append_file.h"
#include "platform/json_reader.h"
#include "platform/sysop_messages.h"

namespace morvelix::testing {

class MemoryAppender : public LineAppender {
 public:
  int append(std::string_view line, bool to_disk) override {
    if (error != 0) return error;
    lines.emplace_back(line);
    synced.push_back(to_disk);
    return 0;
  }
  int error = 0;  // when not 0, every append fails with it
  std::vector<std::string> lines;
  std::vector<bool> synced;  // for each line, whether it was to go to the disk
};

class RecordingMessages : public SysopMessages {
 public:
  void say(std::string_view text) override { said.emplace_back(text); }
  std::vector<std::string> said;
};

// Each of `lines` parsed; a line that is no JSON object fails the test and is left out.
inline std::vector<JsonValue> parse_lines(const std::vector<std::string>& lines) {
  std::vector<JsonValue> values;
  for (const std::string& line : lines) {
    std::optional<JsonValue> value = parse_json(line);
    EXPECT_TRUE(value && value->kind == JsonValue::Kind::kObject) << line;
    if (value) values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace morvelix::testing

#endif  // MORVELIX_TESTS_JOURNAL_DOUBLES_H_
