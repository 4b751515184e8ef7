// The run sequence. The stages run once each, in a fixed order: link, box, stamp, host
// records, the kept uploads of the journal tried again (unseen, charged to nobody), log
// scan (the uploads read ahead are decided together; for each duplicate the notice, the
// pause, the removal, the counters written back for an upload removed, and the notice
// cleared), totals, then the closing sequence. The error exits are decided here and
// nowhere else.
#include "run/run.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/host_records.h"
#include "data/stamp.h"
#include "data/text_rules.h"
#include "dupes/area_search.h"
#include "dupes/decision.h"
#include "dupes/journal_records.h"
#include "dupes/journal_words.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"
#include "dupes/quarantine.h"
#include "dupes/removal.h"
#include "dupes/upload_queue.h"
#include "index/file_index.h"
#include "run/arguments.h"
#include "run/run_record.h"
#include "terminal/fossil_link.h"
#include "terminal/status_screen.h"

namespace morvelix {

namespace {

// The files that stay open from their stage to the end of the run.
struct RunFiles {
  std::unique_ptr<Stream> exitinfo;
  std::unique_ptr<Stream> log;
};

// Flushes and closes every file still open.
void close_all(RunFiles& open) {
  for (std::unique_ptr<Stream>* stream : {&open.exitinfo, &open.log}) {
    if (*stream) (*stream)->close();
    stream->reset();
  }
}

// What the run holds from its record on and what it has done, handed to each stage: a
// plain record owned by run().
struct RunState {
  Platform& platform;
  Channels& channels;
  StatusScreen& screen;
  RunRecord& record;
  QuarantineSetting quarantine;
  RunFiles open{};
  UserCounters counters{};                // the caller's, as read and as charged since
  std::vector<std::string> host_files{};  // never deleted as uploads
  bool dup_handled = false;               // a duplicate's notice has been shown
  bool counters_written = false;          // written through to EXITINFO.BBS at least once
  int area_list_error = 0;                // the errno of FILES.RA, when it could not be opened
  // The stamp the run found, put back when it stops early; nothing when there was none.
  std::optional<LastRunStamp> previous_stamp{};
  LastRunStamp own_stamp{};  // the one it wrote
  // The kept uploads tried again and still on disk, which the log's pass leaves alone: each
  // is tried at most once a run.
  std::set<std::pair<std::uint64_t, std::uint64_t>> tried_again{};
};

// A run that stops early puts the previous stamp back, so that the next run takes the same
// uploads again; where it cannot, the sysop is told which uploads that run will not see.
void keep_previous_stamp(RunState& state) {
  if (!state.previous_stamp || *state.previous_stamp == state.own_stamp) return;
  if (put_back_stamp(state.platform.files, *state.previous_stamp)) return;
  const std::optional<std::string> from = since_text(*state.previous_stamp);
  const std::optional<std::string> to = since_text(state.own_stamp);
  state.record.say(
      std::string(kStampFileName) + " (" + state.record.linux_path(kStampFileName) +
      ") could not be put back after the early stop: the next run will not see the uploads "
      "logged from " +
      (from ? *from : "the previous run") + " to " + (to ? *to : "this run") +
      "; once the cause is mended, run it with " + kSinceVariable + "='" +
      (from ? *from : "YYYY-MM-DD hh:mm:ss") + "'");
}

// The exit taken when a host file cannot be opened or read: the message on the local
// console only.
int access_denied_exit(RunState& state, DeniedFile file, std::string_view log_path = {}) {
  keep_previous_stamp(state);
  state.screen.show_access_denied(file, log_path);
  release_link(state.channels);
  close_all(state.open);
  state.screen.reset_local_colours();
  state.channels.local.flush();
  return 0;
}

// The same, with the sysop's line on standard error and the journal's, naming `error`.
int access_denied_exit(RunState& state, int error, DeniedFile file,
                       std::string_view log_path = {}) {
  state.record.stopped(file == DeniedFile::kExitInfo ? std::string_view(kExitInfoName)
                       : file == DeniedFile::kConfig ? std::string_view(kConfigName)
                                                     : log_path,
                       error);
  state.record.ended(false);
  return access_denied_exit(state, file, log_path);
}

// The exit taken when EXITINFO.BBS cannot be opened for update or read whole, `error` the
// errno of the call that failed.
int exitinfo_denied_exit(RunState& state, int error) {
  FileServices& files = state.platform.files;
  const std::optional<std::int64_t> size = files.size_of(kExitInfoName);
  if (size && *size < static_cast<std::int64_t>(kCountersEnd)) {
    // A record without every counter is left as it is.
    state.record.stopped(kExitInfoName, "holds " + std::to_string(*size) +
                                            " bytes, too few for the caller's counters (" +
                                            std::to_string(kCountersEnd) + ")");
    state.record.ended(false);
    return access_denied_exit(state, DeniedFile::kExitInfo);
  }
  return access_denied_exit(state, error, DeniedFile::kExitInfo);
}

// The exit taken when FILES.RA cannot be opened for an upload. The run ends here as the
// process would: no link release, no colour reset; the files still open are closed as
// their owners go.
int area_list_denied_exit(RunState& state) {
  keep_previous_stamp(state);
  state.record.stopped(kAreaListName, state.area_list_error);
  state.record.ended(state.counters_written);
  state.screen.show_area_list_denied();
  state.channels.local.flush();
  return 0;
}

// The sysop's line for a duplicate that report mode leaves where it is.
void report_duplicate(SysopMessages& messages, const UploadEntry& upload,
                      const UploadDecision& decision) {
  const DuplicateMatch& found = *decision.found;
  messages.say("report: " + escape_unprintable(upload.full_path) + " would be removed (" +
               std::string(reason_name(decision.reason)) + ": " +
               escape_unprintable(found.evidence.empty() ? found_path(found) : found.evidence) +
               ")");
}

// A caller who hung up leaves the rest of the run to the local console.
void answer_hang_up(const Platform& platform, Channels& channels) {
  if (platform.signals != nullptr && platform.signals->caller_hung_up()) {
    channels.link.link_active = 0;
  }
}

// The run's pause, skipped once the run has been asked to stop.
void pause(Platform& platform, Channels& channels) {
  if (platform.signals == nullptr || !platform.signals->stop_requested()) {
    platform.clock.pause(kPauseSeconds);
  }
  answer_hang_up(platform, channels);
}

// The removal of `upload` as removal `id` under the quarantine's `plan`, its journal line
// written first: nothing when a quarantine that refuses the upload keeps it.
std::optional<Removal> try_removal(RunState& state, const UploadEntry& upload,
                                   const std::string& id, const QuarantinePlan& plan) {
  if (!plan.refusal.empty()) return std::nullopt;
  return remove_upload(state.platform.files, upload, state.host_files,
                       state.record.witness(upload, id, plan.move), plan.move);
}

// One duplicate: the notice for the pause, the removal, and only for an upload removed
// the charge, written through to the disk at once.
void remove_duplicate(RunState& state, const UploadEntry& upload, const UploadDecision& decision) {
  FileServices& files = state.platform.files;
  const UserCounters before = state.counters;
  state.screen.show_duplicate_notice();
  pause(state.platform, state.channels);
  state.dup_handled = true;
  const std::string id = state.record.removal_id();
  const QuarantinePlan plan = plan_quarantine(files, state.quarantine, upload, id);
  const std::optional<Removal> removal = try_removal(state, upload, id, plan);
  bool written = true;
  if (removal && removal->outcome == RemovalOutcome::kRemoved) {
    take_out_removed_upload(state.counters, removal->size);
    written = write_back_counters(*state.open.exitinfo, state.counters);
    state.counters_written = state.counters_written || written;
  }
  state.record.removed(upload, decision, removal, before, state.counters, id, plan);
  if (!written) state.record.counters_not_written(state.open.exitinfo->error());
  state.screen.clear_notice();
}

// Takes every upload waiting in `queue` and does what its decision says: false when the
// run must stop, FILES.RA not opening.
bool handle_waiting(RunState& state, UploadQueue& queue) {
  while (std::optional<QueuedUpload> next = queue.take(state.counters)) {
    const UploadEntry& upload = next->upload;
    answer_hang_up(state.platform, state.channels);
    if (!next->is_upload) {
      state.record.skipped(upload, "a path with a \".\" or \"..\" component is not an upload");
      continue;
    }
    state.screen.show_upload_name(upload.file_name);
    // Gone before its turn (another node's run, a sysop): another run may have removed
    // it and charged it, so its caller is neither told nor charged, and its listing stays.
    const std::optional<FileIdentity> identity = state.platform.files.identify(upload.full_path);
    if (!identity) {
      state.record.skipped(upload, "not on disk", EntryReason::kNotOnDisk);
      continue;
    }
    // Tried again already, before the log: its journal line speaks for it.
    if (state.tried_again.contains({identity->device, identity->inode})) continue;
    if (!next->decision) {
      state.area_list_error = state.platform.files.last_error();
      return false;
    }
    const UploadDecision& decision = *next->decision;
    if (decision.verdict == Verdict::kReport) {
      report_duplicate(state.platform.messages, upload, decision);
    }
    if (decision.verdict != Verdict::kRemove) {
      state.record.not_removed(upload, decision);
      continue;
    }
    remove_duplicate(state, upload, decision);
    queue.removal_tried();
  }
  return true;
}

// One kept upload of the journal, `kept`, tried again: checked now as an upload of the log
// is, decided again for the caller it was decided for (no caller is exempt: the session
// is over), and removed without a notice, a pause or a charge. False when the run must
// stop, FILES.RA not opening.
bool try_kept_upload(RunState& state, const UploadEntry& upload, const KeptUpload& kept,
                     const Policy& policy, const IndexedSearch& search) {
  FileServices& files = state.platform.files;
  if (has_dot_component(upload.full_path)) {
    state.record.skipped(upload, "a path with a \".\" or \"..\" component is not an upload");
    return true;
  }
  const std::optional<FileIdentity> identity = files.identify(upload.full_path);
  if (!identity) {
    state.record.skipped(upload, "not on disk", EntryReason::kNotOnDisk);
    return true;
  }
  const std::optional<std::int64_t> size = files.size_of(upload.full_path);
  if (size != kept.then.size) {
    state.record.skipped(upload,
                         "not the file that was kept: " +
                             (size ? std::to_string(*size) + " bytes" : "no regular file") +
                             " now, " + std::to_string(kept.then.size) + " bytes then",
                         EntryReason::kChangedSinceKept);
    return true;
  }
  state.tried_again.insert({identity->device, identity->inode});
  UserCounters counters = state.counters;
  counters.security = static_cast<std::int16_t>(kept.then.security);
  const std::optional<UploadDecision> decision = decide(files, upload, counters, policy, search);
  if (!decision) {
    state.area_list_error = files.last_error();
    return false;
  }
  if (decision->verdict == Verdict::kReport) {
    report_duplicate(state.platform.messages, upload, *decision);
  }
  if (decision->verdict != Verdict::kRemove) {
    state.record.not_removed(upload, *decision);
    return true;
  }
  const std::string id = state.record.removal_id();
  const QuarantinePlan plan = plan_quarantine(files, state.quarantine, upload, id);
  state.record.removed(upload, *decision, try_removal(state, upload, id, plan), counters, counters,
                       id, plan);
  return true;
}

// The kept uploads the journal's end records, each tried again once, the longest waiting
// first: false when the run must stop, FILES.RA not opening. A refused journal is not read.
bool try_kept_uploads(RunState& state, Policy policy, const IndexedSearch& search) {
  const Journal* journal = state.platform.journal;
  if (journal == nullptr || journal->refused()) return true;
  std::vector<KeptUpload> kept = kept_uploads(journal_tail(state.platform.files, journal->path()));
  if (kept.size() > kMostRetries) kept.resize(kMostRetries);
  policy.exempt_security.reset();
  for (const KeptUpload& one : kept) {
    const std::optional<UploadEntry> upload = upload_entry_of(one.upload);
    if (!upload || upload->file_name.empty()) continue;  // no file named: not well-formed
    state.record.retrying(one);
    const bool go_on = try_kept_upload(state, *upload, one, policy, search);
    state.record.retrying(std::nullopt);
    if (!go_on) return false;
  }
  return true;
}

// Reads the uploads of `log` since the stamp and handles each, several read ahead at a
// time: false when the run must stop, FILES.RA not opening.
bool handle_uploads(RunState& state, UploadQueue& queue, Stream& log, LogScanner& scanner) {
  return scan_log(log, scanner,
                  [&state, &queue](const UploadEntry& upload) {
                    return queue.add(upload) || handle_waiting(state, queue);
                  }) &&
         handle_waiting(state, queue);
}

// The normal end: the totals after a duplicate, then the closing sequence.
int closing_exit(RunState& state) {
  if (state.dup_handled) {
    state.screen.show_totals(state.counters.today_kb, state.counters.uploads,
                             state.counters.upload_kb);
    pause(state.platform, state.channels);
    state.screen.clear_screens();
  }
  state.record.ended(state.counters_written);
  close_all(state.open);
  answer_hang_up(state.platform, state.channels);
  state.screen.reset_colours();
  release_link(state.channels);
  state.screen.show_closing();
  state.channels.local.flush();
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, Platform& platform) {
  RunOptions options = parse_arguments(args);
  const PolicyReading reading = read_policy(platform.environment);
  for (const SettingReading& setting : reading.settings) {
    for (const std::string& problem : setting.problems) platform.messages.say(problem);
  }
  for (const std::string& line : skip_areas_naming_nothing(platform.files, reading.policy)) {
    platform.messages.say(line);
  }
  if (std::optional<std::string> line = since_line(reading)) platform.messages.say(*line);
  Channels channels{platform.local, platform.driver,
                    LinkState{.link_active = options.speed, .port = options.port}};
  if (options.speed > 0) open_link(channels);
  // No driver answered (a carrier that is not there drops the link later, at the first
  // character, and is no failure of the port).
  const bool link_failed = options.speed > 0 && channels.link.link_active <= 0;

  StatusScreen screen(channels, platform.console);
  screen.draw_frame();

  FileServices& files = platform.files;
  const std::tm now = platform.clock.local_time();
  const LastRunStamp previous_stamp = load_and_advance_stamp(files, now);
  // Catching up on purpose: the uploads since that time, the stamp written as usual.
  const LastRunStamp stamp = reading.policy.since.value_or(previous_stamp);

  RunRecord record(platform.journal, platform.messages, files, platform.host_directory);
  RunState state{
      .platform = platform,
      .channels = channels,
      .screen = screen,
      .record = record,
      .quarantine = read_quarantine_setting(platform.environment, platform.host_directory, files),
  };
  // With no stamp before, the one written stays: the next run takes the uploads from now.
  state.own_stamp = format_stamp(now);
  if (previous_stamp != state.own_stamp) state.previous_stamp = previous_stamp;
  if (!state.quarantine.refusal.empty()) record.say(state.quarantine.refusal);
  if (state.quarantine.quarantine) {
    remove_stale_quarantine_copies(files, *state.quarantine.quarantine);
  }
  record.started(options, stamp, state.quarantine.quarantine);
  if (link_failed) record.link_failed(options.port, platform.driver.initialise_failure());

  int exitinfo_error = 0;
  std::optional<UserCounters> counters =
      read_user_counters(files, state.open.exitinfo, &exitinfo_error);
  if (!counters) return exitinfo_denied_exit(state, exitinfo_error);
  state.counters = *counters;
  std::optional<HostSettings> settings = read_host_settings(files);
  if (!settings) return access_denied_exit(state, files.last_error(), DeniedFile::kConfig);
  state.open.log = open_log(files, settings->log_path);
  if (!state.open.log) {
    return access_denied_exit(state, files.last_error(), DeniedFile::kLog, settings->log_path);
  }
  screen.blank_fill_text();

  // The host's files, and the program's own, are never deleted as uploads.
  state.host_files = {kExitInfoName, kConfigName, kAreaListName, kStampFileName,
                      settings->log_path};
  if (platform.journal) state.host_files.push_back(platform.journal->path());
  UploadQueue queue(files, reading.policy);
  // The rules of content and archives search with the index of the areas, when it opens.
  std::unique_ptr<FileIndex> index;
  IndexedSearch search;
  if (has_rule(reading.policy, MatchRule::kContent) ||
      has_rule(reading.policy, MatchRule::kArchive)) {
    std::string index_file;
    std::string note;
    // Only the header is checked: a door does not read the whole index at every call, and
    // stops using it once SQLite finds a page damaged.
    index = open_sysop_index(platform.environment, platform.host_directory, IndexAccess::kReadWrite,
                             index_file, note, IndexOpenCheck::kHeader);
    if (!note.empty()) record.say(note);
    for (const char* suffix : {"", "-wal", "-shm"}) state.host_files.push_back(index_file + suffix);
    search = IndexedSearch{index.get(), std::chrono::steady_clock::now() + kArchiveReadBudget};
    queue.set_search(search);
  }
  if (!try_kept_uploads(state, reading.policy, search)) return area_list_denied_exit(state);
  LogScanner scanner(stamp, settings->log_style);
  if (!handle_uploads(state, queue, *state.open.log, scanner)) return area_list_denied_exit(state);
  return closing_exit(state);
}

}  // namespace morvelix
