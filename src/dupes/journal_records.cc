// The journal read line by line; the removal lines are taken back into records, and the
// upload and restore lines after them give each its state.
#include "dupes/journal_records.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "platform/json_reader.h"

namespace morvelix {

namespace {

constexpr std::string_view kLineStart = "{\"event\":";

// The object of `line`, or of the last whole line that begins inside it.
std::optional<JsonValue> parse_line(std::string_view line) {
  if (std::optional<JsonValue> value = parse_json(line)) return value;
  const std::size_t start = line.rfind(kLineStart);
  if (start == std::string_view::npos || start == 0) return std::nullopt;
  return parse_json(line.substr(start));
}

ListingBlock block_from(const JsonValue& value) {
  ListingBlock block;
  block.line_number = value.number_of("line_number").value_or(0);
  block.previous = value.text_of("previous");
  block.next = value.text_of("next");
  if (const JsonValue* lines = value.find("lines")) {
    for (const JsonValue& line : lines->items) {
      if (line.kind == JsonValue::Kind::kText) block.lines.push_back(line.text);
    }
  }
  return block;
}

// The counters `key` of an upload line: nothing when a count is missing or no 16-bit word.
std::optional<UserCounters> counters_from(const JsonValue& line, std::string_view key) {
  const JsonValue* counters = line.find(key);
  if (!counters) return std::nullopt;
  std::int16_t words[3] = {};
  const std::string_view names[3] = {"uploads", "upload_kb", "today_kb"};
  for (int at = 0; at < 3; ++at) {
    const std::optional<std::int64_t> number = counters->number_of(names[at]);
    if (!number || *number < INT16_MIN || *number > INT16_MAX) return std::nullopt;
    words[at] = static_cast<std::int16_t>(*number);
  }
  return UserCounters{.uploads = words[0], .upload_kb = words[1], .today_kb = words[2]};
}

JournalRemoval removal_from(const JsonValue& line) {
  JournalRemoval removal;
  RemovalRecord& record = removal.record;
  record.id = line.text_of("id").value_or("");
  record.upload = line.text_of("upload").value_or("");
  record.upload_path = line.text_of("upload_path").value_or("");
  record.listing = line.text_of("listing").value_or("");
  record.quarantine = line.text_of("quarantine");
  if (const JsonValue* blocks = line.find("blocks")) {
    for (const JsonValue& block : blocks->items) record.blocks.push_back(block_from(block));
  }
  removal.run = line.text_of("run").value_or("");
  removal.time = line.text_of("time").value_or("");
  return removal;
}

}  // namespace

JournalContents read_journal(std::string_view journal) {
  JournalContents contents;
  std::map<std::string, std::size_t, std::less<>> by_id;
  std::vector<std::string> counters_unsure;  // the runs that could not write the counters
  while (!journal.empty()) {
    const std::size_t end = journal.find('\n');
    const std::string_view line = journal.substr(0, end);
    journal.remove_prefix(end == std::string_view::npos ? journal.size() : end + 1);
    std::optional<JsonValue> value = parse_line(line);
    if (!value) continue;
    const std::string event = value->text_of("event").value_or("");
    if (event == "start") {
      contents.runs.push_back(value->text_of("run").value_or(""));
    } else if (event == "stop" && value->text_of("file") == kExitInfoName) {
      counters_unsure.push_back(value->text_of("run").value_or(""));
    } else if (event == "removal") {
      JournalRemoval removal = removal_from(*value);
      if (removal.record.id.empty()) continue;
      by_id[removal.record.id] = contents.removals.size();
      contents.removals.push_back(std::move(removal));
    } else if (event == "upload" || event == "restore") {
      const std::string id = value->text_of("removal").value_or("");
      auto found = by_id.find(id);
      if (found == by_id.end()) continue;
      JournalRemoval& removal = contents.removals[found->second];
      if (event == "restore") {
        removal.state = RemovalState::kRestored;
        removal.note = value->text_of("time").value_or("");
      } else if (value->text_of("decision") == "removed") {
        removal.state = RemovalState::kMade;
        if (const JsonValue* match = value->find("found")) removal.found = match->text_of("path");
        removal.before = counters_from(*value, "before");
        removal.after = counters_from(*value, "after");
        if (!removal.before || !removal.after) removal.before = removal.after = std::nullopt;
      } else {
        removal.state = RemovalState::kNotMade;
        removal.note = value->text_of("detail").value_or(value->text_of("reason").value_or(""));
      }
    }
  }
  for (JournalRemoval& removal : contents.removals) {
    removal.charge_unsure = std::find(counters_unsure.begin(), counters_unsure.end(),
                                      removal.run) != counters_unsure.end();
  }
  return contents;
}

std::vector<const JournalRemoval*> removals_of(const JournalContents& journal,
                                               std::string_view id) {
  std::vector<const JournalRemoval*> found;
  for (const JournalRemoval& removal : journal.removals) {
    if (removal.record.id == id) found.push_back(&removal);
  }
  return found;
}

std::size_t runs_of(const JournalContents& journal, std::string_view run) {
  return static_cast<std::size_t>(std::count(journal.runs.begin(), journal.runs.end(), run));
}

}  // namespace morvelix
