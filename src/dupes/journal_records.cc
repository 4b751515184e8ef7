// The journal read line by line; the removal lines are taken back into records, and the
// upload and restore lines after them give each its state.
#include "dupes/journal_records.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>

#include "platform/json_reader.h"

namespace morvelix {

namespace {

// Must agree with the opening that event() in journal.cc gives each line.
constexpr std::string_view kLineStart = "{\"event\":";

// The object of `line`, or of the last whole line that begins inside it.
std::optional<JsonValue> parse_line(std::string_view line) {
  if (std::optional<JsonValue> value = parse_json(line)) return value;
  // A write cut short leaves no newline, so the next line lands behind the fragment:
  // {"event":"upl{"event":"end",...} does not parse as a whole, but its last line start gives the
  // whole "end" line.
  const std::size_t start = line.rfind(kLineStart);
  // A start at 0 is the text that has just failed to parse, so there is nothing further to try.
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
      // An item that is not text is left out, and the block keeps its other lines.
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
    // The range is checked before the cast: a count of 40000 lies above 32767 and drops the whole
    // set, where the cast alone would turn it into another number.
    if (!number || *number < INT16_MIN || *number > INT16_MAX) return std::nullopt;
    words[at] = static_cast<std::int16_t>(*number);
  }
  // The security keeps its default, as the journal's counters do not hold it.
  return UserCounters{.uploads = words[0], .upload_kb = words[1], .today_kb = words[2]};
}

// Missing fields become empty text and do not reject the line; read_journal drops only a removal
// without an ID. The state is not set here, since it comes from later lines.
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

// One pass in file order: a removal line must precede the lines that give its state, and an upload
// or restore line with an ID not yet seen is ignored. The latest line wins, so a removal made and
// later restored ends as kRestored.
JournalContents read_journal(std::string_view journal) {
  JournalContents contents;
  std::map<std::string, std::size_t, std::less<>> by_id;
  std::vector<std::string> counters_unsure;  // the runs that could not write the counters
  while (!journal.empty()) {
    const std::size_t end = journal.find('\n');
    const std::string_view line = journal.substr(0, end);
    // A last line without a newline is still read: find gives npos, substr takes the rest, and the
    // view is emptied so that the loop ends.
    journal.remove_prefix(end == std::string_view::npos ? journal.size() : end + 1);
    std::optional<JsonValue> value = parse_line(line);
    if (!value) continue;
    const std::string event = value->text_of("event").value_or("");
    if (event == "start") {
      // Repeated IDs are kept, because runs_of counts them.
      contents.runs.push_back(value->text_of("run").value_or(""));
    } else if (event == "stop" && value->text_of("file") == kExitInfoName) {
      counters_unsure.push_back(value->text_of("run").value_or(""));
    } else if (event == "removal") {
      JournalRemoval removal = removal_from(*value);
      if (removal.record.id.empty()) continue;
      // An index and not a pointer, since the vector moves its elements as it grows. When an ID
      // occurs twice, later lines go to the newer removal, and the older one stays in the list
      // with the state it had.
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
        // Half a pair cannot tell what the upload was charged, so both are dropped.
        if (!removal.before || !removal.after) removal.before = removal.after = std::nullopt;
      } else {
        // Any decision other than "removed" means that the announced removal did not take place.
        removal.state = RemovalState::kNotMade;
        removal.note = value->text_of("detail").value_or(value->text_of("reason").value_or(""));
      }
    }
  }
  // Done after the whole journal is read, because a run's stop line may come after its removals.
  for (JournalRemoval& removal : contents.removals) {
    removal.charge_unsure = std::find(counters_unsure.begin(), counters_unsure.end(),
                                      removal.run) != counters_unsure.end();
  }
  return contents;
}

// The pointers lead into `journal`, so it must outlive them and its removals must not be changed
// meanwhile. More than one means that the ID is repeated.
std::vector<const JournalRemoval*> removals_of(const JournalContents& journal,
                                               std::string_view id) {
  std::vector<const JournalRemoval*> found;
  for (const JournalRemoval& removal : journal.removals) {
    if (removal.record.id == id) found.push_back(&removal);
  }
  return found;
}

// A count above 1 tells that several runs started under the same ID.
std::size_t runs_of(const JournalContents& journal, std::string_view run) {
  return static_cast<std::size_t>(std::count(journal.runs.begin(), journal.runs.end(), run));
}

namespace {

// One key for the spellings of a DOS path that name one file.
std::string path_key(std::string_view path) {
  // Turns c:/up/foo.zip into C:\UP\FOO.ZIP. Only ASCII letters are folded, other bytes stay as
  // they are, and "." or ".." parts are not resolved.
  std::string key(path);
  for (char& c : key) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// The retry that `line`'s "try_again" asks for: nothing when it asks for none; `formed`
// false when the field is there but not as a kept line writes it.
std::optional<TryAgainRecord> try_again_of(const JsonValue& line, bool& formed) {
  formed = true;
  const JsonValue* again = line.find("try_again");
  // An absent or null field is well formed: it says that no retry is wanted.
  if (again == nullptr || again->kind == JsonValue::Kind::kNull) return std::nullopt;
  const std::optional<std::int64_t> size = again->number_of("size");
  const std::optional<std::int64_t> security = again->number_of("security");
  // The security must fit 16 bits and the size must not be negative. With a security of 40000 the
  // field is malformed, and the caller skips the line instead of taking the upload as settled.
  formed = again->kind == JsonValue::Kind::kObject && size && *size >= 0 && security &&
           *security >= std::numeric_limits<std::int16_t>::min() &&
           *security <= std::numeric_limits<std::int16_t>::max();
  if (!formed) return std::nullopt;
  return TryAgainRecord{*size, static_cast<int>(*security)};
}

}  // namespace

std::vector<KeptUpload> kept_uploads(std::string_view journal) {
  // For each path, its latest line: a kept upload to try again, or nothing once settled.
  std::map<std::string, std::optional<KeptUpload>, std::less<>> latest;
  std::vector<std::string> order;  // the paths, by their latest line
  while (!journal.empty()) {
    const std::size_t end = journal.find('\n');
    const std::string_view text = journal.substr(0, end);
    journal.remove_prefix(end == std::string_view::npos ? journal.size() : end + 1);
    // Only the lines of an upload (upload, removal, restore) name one.
    if (text.find("\"upload\"") == std::string_view::npos) continue;
    std::optional<JsonValue> line = parse_line(text);
    if (!line) continue;
    const std::optional<std::string> event = line->text_of("event");
    const std::optional<std::string> upload = line->text_of("upload");
    const std::optional<std::string> run = line->text_of("run");
    if (!event || !upload || upload->empty() || !run) continue;
    std::optional<KeptUpload> state;
    if (*event == "upload") {
      const std::optional<std::string> decision = line->text_of("decision");
      bool formed = true;
      std::optional<TryAgainRecord> again = try_again_of(*line, formed);
      // Skipping here leaves the path with the state of its previous line, so a damaged line does
      // not cancel a retry.
      if (!decision || !formed) continue;
      // For any other decision, or a kept upload without a retry, `state` stays empty and settles
      // the path below.
      if (*decision == decision_name(Decision::kKept) && again) {
        state = KeptUpload{*upload, RetryOfRecord{*run, line->text_of("removal")}, *again};
      }
    } else if (*event != "restore") {
      // A removal line only announces what is about to happen; the upload line that follows gives
      // the outcome.
      continue;
    }
    std::string key = path_key(*upload);
    // Moves the path to the end: lines for A, B and A again leave the order B, A.
    std::erase(order, key);
    order.push_back(key);
    latest[std::move(key)] = std::move(state);
  }
  std::vector<KeptUpload> kept;
  for (const std::string& key : order) {
    // Every key in `order` was also put into `latest`, so this lookup adds nothing; a settled path
    // has an empty state and is passed over.
    if (std::optional<KeptUpload>& state = latest[key]) kept.push_back(std::move(*state));
  }
  return kept;
}

// Gives whole lines from the end of the file. Every failure returns an empty string, so the caller
// cannot tell it from an empty journal.
std::string journal_tail(FileServices& files, std::string_view path, std::size_t most) {
  const std::optional<std::int64_t> size = files.size_of(path);
  std::unique_ptr<Stream> stream = size ? files.open(path, OpenMode::kBinaryRead) : nullptr;
  if (!stream) return "";
  // One byte before the part to give, which tells whether that part begins a line.
  const std::int64_t start = std::max<std::int64_t>(0, *size - static_cast<std::int64_t>(most) - 1);
  // With 100 bytes and `most` 20 the start is 79 and 21 bytes are read. A file of up to `most` + 1
  // bytes starts at 0, needs no seek and is given whole.
  if (start > 0 && !stream->seek(start)) return "";
  std::string bytes(static_cast<std::size_t>(*size - start), '\0');
  std::size_t got = 0;
  // One read may return less than was asked for; 0 means the end or an error, which failed() tells
  // apart afterwards.
  while (got < bytes.size()) {
    const std::size_t read = stream->read(bytes.data() + got, bytes.size() - got);
    if (read == 0) break;
    got += read;
  }
  const bool failed = stream->failed();
  stream->close();
  if (failed) return "";
  // The file may have become shorter since its size was taken, so the unread rest of the buffer is
  // cut off.
  bytes.resize(got);
  if (start > 0) {
    // The first line may begin before the part given.
    const std::size_t first = bytes.find('\n');
    // If the extra byte in front is itself a newline, only that byte goes and the part stays
    // whole; otherwise the broken first line goes with it. Without any newline the part lies
    // inside one long line, and nothing is left.
    bytes.erase(0, first == std::string::npos ? bytes.size() : first + 1);
  }
  return bytes;
}

}  // namespace morvelix
