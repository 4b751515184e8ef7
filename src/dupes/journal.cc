// The journal's lines, each built as one JSON object and appended in one write.
#include "dupes/journal.h"

#include <cstdio>

namespace morvelix {

namespace {

// Serves both "before" and "after" of an upload line. counters_from in journal_records.cc looks
// for the same three keys and drops the whole set if one is missing, so a key must be renamed in
// both places.
JsonObject counters_object(const UserCounters& counters) {
  JsonObject object;
  object.number("uploads", counters.uploads)
      .number("upload_kb", counters.upload_kb)
      .number("today_kb", counters.today_kb);
  return object;
}

// A missing neighbour is written as null, which block_from reads back as nothing, so it stays
// distinct from a neighbour that is an empty line.
JsonObject block_object(const ListingBlock& block) {
  JsonObject object;
  object.number("line_number", block.line_number)
      .text_or_null("previous", block.previous)
      .texts("lines", block.lines)
      .text_or_null("next", block.next);
  return object;
}

}  // namespace

std::string journal_path(const Environment& environment, const std::string& host_directory) {
  auto setting = environment.find(kJournalVariable);
  std::string path = setting != environment.end() && !setting->second.empty()
                         ? setting->second
                         : std::string(kJournalName);
  // The path cannot be empty here, since an empty setting falls back to kJournalName, so front()
  // is defined. The host directory may end in a slash or not: "/ra" and "/ra/" both turn "x.log"
  // into "/ra/x.log".
  if (path.front() == '/' || host_directory.empty()) return path;
  return host_directory + (host_directory.back() == '/' ? "" : "/") + path;
}

JsonObject retry_of_object(const RetryOfRecord& of) {
  JsonObject object;
  object.text("run", of.run).text_or_null("removal", of.removal);
  return object;
}

std::string make_run_id(const std::tm& start, long process_id, std::string_view unique_tag) {
  char id[64];
  // std::tm counts years from 1900 and months from 0, hence the two additions. Date, time and
  // their dashes take 16 characters, which leaves ample room for the process ID; the tag is
  // appended outside the buffer, so its length does not matter.
  std::snprintf(id, sizeof id, "%04d%02d%02d-%02d%02d%02d-%ld", start.tm_year + 1900,
                start.tm_mon + 1, start.tm_mday, start.tm_hour, start.tm_min, start.tm_sec,
                process_id);
  std::string run_id = id;
  if (!unique_tag.empty()) run_id.append("-").append(unique_tag);
  return run_id;
}

// The file, the clock and the messages are held by reference and must outlive the journal.
Journal::Journal(LineAppender& file, std::string path, Clock& clock, SysopMessages& messages,
                 std::string run_id)
    : file_(file),
      path_(std::move(path)),
      clock_(clock),
      messages_(messages),
      run_id_(std::move(run_id)) {}

// The count rises when an ID is asked for, not when its line is written, so a removal that fails
// leaves a gap and never a repeated ID.
std::string Journal::next_removal_id() { return run_id_ + "-" + std::to_string(++removals_); }

void Journal::refuse(const std::string& why) {
  // Set before the early return, so that the refusal holds even when an earlier failure has used
  // up the one message.
  refused_ = true;
  if (failure_told_) return;
  failure_told_ = true;
  messages_.say("the journal " + path_ + " " + why + "; nothing is removed without its record");
}

// A refusal is final, but a write error is not: the next line is tried again, and only the telling
// is limited to once.
bool Journal::append(const std::string& line, bool to_disk) {
  if (refused_) return false;
  const int error = file_.append(line, to_disk);
  if (error == 0) return true;
  if (!failure_told_) {
    failure_told_ = true;
    messages_.say("the journal " + path_ + " cannot be written: " + error_text(error) +
                  "; nothing is removed without its record");
  }
  return false;
}

namespace {

// A line's opening fields: what happened, when, in which run.
JsonObject event(std::string_view name, Clock& clock, const std::string& run_id) {
  JsonObject object;
  // "event" must stay the first key: journal_refusal_reason knows a journal by it, and parse_line
  // searches for it to find a whole line behind a broken one.
  object.text("event", name).text("time", iso_8601(clock.local_time())).text("run", run_id);
  return object;
}

}  // namespace

void Journal::run_started(const RunStartRecord& record) {
  JsonObject line = event("start", clock_, run_id_);
  line.text("host_directory", record.host_directory)
      .text("since", record.since)
      .boolean("caller_on_line", record.caller_on_line)
      .number("speed", record.speed)
      .number("port", record.port)
      .text_or_null("quarantine", record.quarantine);
  // The result is dropped and the line is not forced to the disk; only removal and restore lines
  // tell their caller whether they were written.
  append(line.line(), false);
}

void Journal::upload_examined(const UploadRecord& record) {
  JsonObject line = event("upload", clock_, run_id_);
  line.text("upload", record.upload)
      .text("decision", decision_name(record.decision))
      .text("reason", record.reason);
  if (record.detail.empty()) {
    line.null("detail");
  } else {
    line.text("detail", record.detail);
  }
  if (record.found) {
    JsonObject found;
    found.text("path", record.found->path)
        .text("area", record.found->area)
        .number("size", record.found->size);
    // The one key left out when it has nothing to say; the others of this line are written as
    // null.
    if (!record.found->evidence.empty()) found.text("evidence", record.found->evidence);
    line.object("found", found);
  } else {
    line.null("found");
  }
  // Counters go in as a pair: if either is missing both become null, and read_journal likewise
  // accepts them only together.
  if (record.before && record.after) {
    line.object("before", counters_object(*record.before))
        .object("after", counters_object(*record.after));
  } else {
    line.null("before").null("after");
  }
  // Ties this line to its removal line, whose state read_journal then sets to made or not made.
  line.text_or_null("removal", record.removal);
  // kept_uploads takes this object as the request to try again, and null as a path that is
  // settled.
  if (record.try_again) {
    JsonObject again;
    again.number("size", record.try_again->size).number("security", record.try_again->security);
    line.object("try_again", again);
  } else {
    line.null("try_again");
  }
  if (record.retry_of) {
    line.object("retry_of", retry_of_object(*record.retry_of));
  } else {
    line.null("retry_of");
  }
  append(line.line(), false);
}

bool Journal::removal_prepared(const RemovalRecord& record) {
  JsonObject line = event("removal", clock_, run_id_);
  line.text("id", record.id)
      .text("upload", record.upload)
      .text("upload_path", record.upload_path)
      .text("listing", record.listing);
  std::vector<JsonObject> blocks;
  for (const ListingBlock& block : record.blocks) blocks.push_back(block_object(block));
  line.objects("blocks", blocks);
  // removal_from reads only the "quarantine" key, where null means deleted; "went" says the same
  // in words.
  if (record.quarantine) {
    line.text("went", "quarantine").text_or_null("quarantine", record.quarantine);
  } else {
    line.text("went", "deleted").null("quarantine");
  }
  // The caller must leave the upload in place when this returns false, or a removal would exist
  // without its record.
  return append(line.line(), true);
}

// A stop that names kExitInfoName has a further effect: read_journal marks the charges of that
// run's removals as unsure.
void Journal::stopped(const StopRecord& record) {
  JsonObject line = event("stop", clock_, run_id_);
  line.text("file", record.file)
      .text("path", record.path)
      .text("error", record.error)
      .boolean("run_ends", record.run_ends);
  append(line.line(), false);
}

// read_journal and kept_uploads pass over this line, so its totals change no removal's state.
void Journal::run_ended(const RunEndRecord& record) {
  JsonObject line = event("end", clock_, run_id_);
  line.number("removed", record.removed)
      .number("kept", record.kept)
      .number("unique", record.unique)
      .number("skipped", record.skipped)
      .boolean("counters_written", record.counters_written);
  append(line.line(), false);
}

bool Journal::restored(const RestoreRecord& record) {
  JsonObject line = event("restore", clock_, run_id_);
  // Both keys are read back: "removal" marks that removal as restored in read_journal, and
  // "upload" settles the path in kept_uploads.
  line.text("removal", record.removal)
      .text("upload", record.upload)
      .text("from", record.from)
      .text("listing", record.listing)
      .number("lines_in_place", record.lines_in_place)
      .number("lines_at_end", record.lines_at_end);
  return append(line.line(), true);
}

}  // namespace morvelix
