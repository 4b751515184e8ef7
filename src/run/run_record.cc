// The run's record: each event turned into its journal line, and into a line on standard
// error when it is a failure the sysop must hear of.
#include "run/run_record.h"

#include "data/text_rules.h"
#include "dupes/journal_acceptance.h"

namespace morvelix {

namespace {

// Each event of a run becomes a journal record here, and a failure also becomes a line on standard
// error; with no journal only the lines are left. A run calls started first, then reports its
// uploads, and calls ended last to hand over the tally. Uploads passed over, left in place or
// removed all end in count and examined, which keep the tally and write the upload line. A removal
// takes three calls in order: removal_id, the witness made from that id, then removed with the
// same id. The retry set by retrying colours the upload lines until it is changed.
std::optional<FoundRecord> found_record(const std::optional<DuplicateMatch>& match) {
  if (!match) return std::nullopt;
  return FoundRecord{found_path(*match), match->area.area_path, match->file.size, match->evidence};
}

}  // namespace

RunRecord::RunRecord(Journal* journal, SysopMessages& messages, FileServices& files,
                     std::string host_directory_linux_path)
    : journal_(journal),
      messages_(messages),
      files_(files),
      host_directory_linux_path_(std::move(host_directory_linux_path)) {}

std::string RunRecord::linux_path(std::string_view dos_path) const {
  return files_.linux_path_of(dos_path).value_or(std::string(dos_path));
}

void RunRecord::started(const RunOptions& options, const LastRunStamp& stamp,
                        const std::optional<Quarantine>& quarantine) {
  if (!journal_) return;
  // An empty reason means the journal is accepted. The refusal is set before run_started, so the
  // journal already knows of it when its first record comes.
  if (std::string why = journal_refusal_reason(files_, journal_->path()); !why.empty()) {
    journal_->refuse(why);
  }
  RunStartRecord record;
  record.host_directory = host_directory_linux_path_;
  record.since = stamp_text(stamp);
  record.caller_on_line = options.speed > 0;
  record.speed = options.speed;
  record.port = options.port;
  if (quarantine) record.quarantine = quarantine->linux_path;
  journal_->run_started(record);
}

void RunRecord::stopped(std::string_view file, int error) {
  // The last value fills run_ends: true here because the run is over, false for failures the run
  // outlives.
  StopRecord record{std::string(file), linux_path(file), error_text(error), true};
  messages_.say(record.file + ": " + record.path + ": " + record.error + "; the run stops");
  if (journal_) journal_->stopped(record);
}

void RunRecord::link_failed(std::uint16_t port,
                            const std::optional<std::pair<std::string, int>>& why) {
  StopRecord record;
  // Ports count from 0 and COM names from 1, so port 1 is told as "COM2".
  record.file = "COM" + std::to_string(static_cast<unsigned>(port) + 1);
  // With no device known the path stays empty, and the line below leaves it out: "COM1: no driver
  // answers; the caller sees nothing...".
  record.path = why ? why->first : "";
  record.error = why ? error_text(why->second) : "no driver answers";
  record.run_ends = false;
  messages_.say(record.file + ": " + (why ? record.path + ": " : "") + record.error +
                "; the caller sees nothing, the run goes on on the local console");
  if (journal_) journal_->stopped(record);
}

void RunRecord::stopped(std::string_view file, const std::string& why) {
  StopRecord record{std::string(file), linux_path(file), why, true};
  messages_.say(record.file + ": " + record.path + ": " + record.error + "; the run stops");
  if (journal_) journal_->stopped(record);
}

void RunRecord::skipped(const UploadEntry& upload, const std::string& why, EntryReason reason) {
  UploadRecord record;
  record.upload = upload.full_path;
  record.decision = Decision::kSkipped;
  record.reason = reason_name(reason);
  record.detail = why;
  // The name is escaped for the sysop's line only; the record keeps it as the log gave it.
  say_of_upload("skipped " + escape_unprintable(upload.full_path) + ": " + why);
  count(record.decision);
  examined(record);
}

void RunRecord::counters_not_written(int error) {
  StopRecord record{kExitInfoName, linux_path(kExitInfoName), error_text(error), false};
  messages_.say(record.file + ": " + record.path +
                ": the corrected counters may not be on disk: " + record.error);
  if (journal_) journal_->stopped(record);
}

void RunRecord::not_removed(const UploadEntry& upload, const UploadDecision& decision) {
  UploadRecord record;
  record.upload = upload.full_path;
  record.decision = journal_decision(decision);
  record.reason = reason_name(decision.reason);
  record.found = found_record(decision.found);
  // A report leaves the upload in place. On a retry the earlier try-again values are copied on, so
  // that a later run still finds the upload due; a first report sets none.
  if (decision.verdict == Verdict::kReport) {
    record.detail = "report mode: nothing is removed";
    if (retry_) record.try_again = retry_->then;
  }
  // The separator is added only after earlier text, so a note alone starts the detail without ";
  // ".
  if (!decision.note.empty()) {
    record.detail += (record.detail.empty() ? "" : "; ") + decision.note;
  }
  // A read failure replaces the detail built so far, the report text and the note included, and is
  // the one case here that the sysop is told of.
  if (decision.read_failure) {
    const auto& [path, error] = *decision.read_failure;
    record.detail = "read failure: " + linux_path(path) + ": " + error_text(error);
    say_of_upload("skipped " + escape_unprintable(upload.full_path) + ": " +
                  escape_unprintable(record.detail) + "; nothing removed");
  }
  count(record.decision);
  examined(record);
}

void RunRecord::say_of_upload(const std::string& text) {
  messages_.say(retry_ ? text + " (tried again: kept by the run " +
                             escape_unprintable(retry_->line.run) + ")"
                       : text);
}

void RunRecord::examined(UploadRecord& record) {
  if (retry_) record.retry_of = retry_->line;
  if (journal_) journal_->upload_examined(record);
}

// A stop decision adds to no tally, since it settles no upload. The switch has no default, which
// lets a compiler warn when a new decision is not handled.
void RunRecord::count(Decision decision) {
  switch (decision) {
    case Decision::kRemoved:
      ++tally_.removed;
      break;
    case Decision::kKept:
      ++tally_.kept;
      break;
    case Decision::kUnique:
      ++tally_.unique;
      break;
    case Decision::kSkipped:
      ++tally_.skipped;
      break;
    case Decision::kStop:
      break;
  }
}

// Without a journal the IDs are "removal-1", "removal-2" and so on, unique only within this
// object.
std::string RunRecord::removal_id() {
  return journal_ ? journal_->next_removal_id() : "removal-" + std::to_string(++removals_);
}

// The lambda holds copies of the upload, the ID and the move, so it may outlive the arguments; it
// also holds this, so the record must outlive the lambda.
RemovalWitness RunRecord::witness(const UploadEntry& upload, const std::string& id,
                                  const std::optional<QuarantineMove>& quarantine) {
  return [this, upload, id, quarantine](const std::vector<ListingBlock>& blocks) {
    // With no journal there is nothing to write first, so the removal may go ahead.
    if (!journal_) return true;
    RemovalRecord record;
    record.id = id;
    record.upload = upload.full_path;
    // A planned move brings its own resolved source path, which is journalled as it stands; only
    // without one is the DOS path resolved here.
    record.upload_path = quarantine ? quarantine->upload_linux_path : linux_path(upload.full_path);
    record.listing = listing_path(upload.upload_dir);
    record.blocks = blocks;
    if (quarantine) record.quarantine = quarantine->target_linux_path;
    return journal_->removal_prepared(record);
  };
}

// The record starts out as a removal, and each outcome that left the upload in place changes the
// decision before the tally and the journal see it. Both therefore always agree on the final
// decision.
void RunRecord::removed(const UploadEntry& upload, const UploadDecision& decision,
                        const std::optional<Removal>& removal, const UserCounters& before,
                        const UserCounters& after, const std::string& id,
                        const QuarantinePlan& plan) {
  UploadRecord record;
  record.upload = upload.full_path;
  record.found = found_record(decision.found);
  record.removal = id;
  record.decision = Decision::kRemoved;
  record.reason = reason_name(decision.reason);
  // Why an upload was kept, for the journal and the sysop alike: the step, the Linux path
  // and the system's error text.
  auto failure = [&] {
    // This reads removal unchecked, so it may be called only where a removal took place. The DOS
    // path stands in when there is no Linux path, and an error of 0 adds no system text.
    std::string text = escape_unprintable(
        removal->failed_linux_path.empty() ? removal->failed_path : removal->failed_linux_path);
    if (removal->error != 0) text += ": " + error_text(removal->error);
    return text;
  };
  // `try_again`: for a cause that may pass, the next run tries the upload again.
  auto keep = [&](const std::string& why, bool tell = true, bool try_again = true) {
    record.decision = Decision::kKept;
    record.detail = why;
    if (try_again) {
      // The size and the caller's security as they were before the removal are kept for the next
      // try; a size that cannot be read is stored as 0.
      record.try_again =
          TryAgainRecord{files_.size_of(upload.full_path).value_or(0), before.security};
    }
    if (tell) {
      say_of_upload("kept " + escape_unprintable(upload.full_path) + ": " + why +
                    "; nothing charged");
    }
  };
  // With no removal the ID names nothing that happened, so it is taken off the record before the
  // refusal is noted.
  if (!removal) {
    // The quarantine refused it before anything was tried.
    record.removal.reset();
    keep(plan.refusal);
  } else {
    switch (removal->outcome) {
      case RemovalOutcome::kRemoved:
        if (retry_) {
          messages_.say("tried again: " + escape_unprintable(upload.full_path) +
                        ", kept by the run " + escape_unprintable(retry_->line.run) +
                        ", is removed; charged to nobody");
        }
        // The decision stays kRemoved and is counted so: the upload has left its place, and only
        // the detail tells of the listing.
        if (removal->listing.result == ListingResult::kFailed) {
          // Quarantined, and it could not be brought back beside its listing entry.
          record.detail =
              "its listing " + listing_path(upload.upload_dir) + " could not be rewritten";
          say_of_upload(escape_unprintable(upload.full_path) + ": the listing " +
                        escape_unprintable(linux_path(listing_path(upload.upload_dir))) +
                        " could not be rewritten");
        }
        break;
      case RemovalOutcome::kHostFile:
        // Neither a host file nor a missing one is a cause that passes with time, so these two
        // outcomes ask for no further try.
        keep("it is one of the host's own files", true, false);
        break;
      case RemovalOutcome::kUploadMissing:
        keep("there is no such file (" + failure() + ")", true, false);
        break;
      case RemovalOutcome::kNotUploadDirectory:
        // This counts as skipped, not kept: the reason of the decision is replaced, the ID is
        // dropped and no further try is asked for.
        record.decision = Decision::kSkipped;
        record.reason = reason_name(EntryReason::kNotAnUploadDirectory);
        record.detail = upload.upload_dir + " is no file area and holds no " + kListingName;
        record.removal.reset();
        say_of_upload("skipped " + escape_unprintable(upload.full_path) + ": " +
                      escape_unprintable(record.detail));
        break;
      case RemovalOutcome::kListingKept:
        keep(listing_path(upload.upload_dir) + " could not be rewritten (" +
             std::string(listing_step_name(removal->listing.failed_step)) + ": " + failure() + ")");
        break;
      case RemovalOutcome::kNotDeleted:
        keep("out of its listing, but it could not be deleted (" + failure() + ")");
        break;
      case RemovalOutcome::kNotMoved:
        // This outcome comes only from a planned move, so plan.move must be set here.
        keep("it could not be moved to " + plan.move->target_linux_path + " (" + failure() + ")");
        break;
      case RemovalOutcome::kNotJournalled:
        // The journal's failure is told once, when it happens.
        keep("its journal line could not be written", false);
        break;
    }
  }
  count(record.decision);
  // Counters go into the record only when one of the three changed, as when uploads falls from 12
  // to 11. Security is not compared, and an upload that cost nothing leaves both fields unset.
  if (before.uploads != after.uploads || before.upload_kb != after.upload_kb ||
      before.today_kb != after.today_kb) {
    record.before = before;
    record.after = after;
  }
  examined(record);
}

void RunRecord::ended(bool counters_written) {
  // Uploads counted after this call would be missing from the journal's end line.
  tally_.counters_written = counters_written;
  if (journal_) journal_->run_ended(tally_);
}

}  // namespace morvelix
