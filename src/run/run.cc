// The run sequence. The stages run once each, in a fixed order: link, box, stamp, host
// records, log scan (area search for the uploads read ahead; for each duplicate the notice,
// the pause, the removal, the counters written back for an upload removed, and the notice
// cleared),
// totals, then the closing sequence. The error exits are decided here and nowhere else.
#include "run/run.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/host_records.h"
#include "data/stamp.h"
#include "data/text_rules.h"
#include "dupes/decision.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"
#include "dupes/quarantine.h"
#include "dupes/removal.h"
#include "run/arguments.h"
#include "run/run_record.h"
#include "terminal/fossil_link.h"
#include "terminal/status_screen.h"

namespace morvelix {

namespace {

// Uploads read from the log ahead of the one in hand, so that the areas are searched once
// for several: at most this many, and at most this many bytes of their paths.
constexpr std::size_t kUploadsReadAhead = 1024;
constexpr std::size_t kBytesReadAhead = std::size_t{256} << 10;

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

// The exit taken when a host file cannot be opened or read: the message on the local
// console only.
int access_denied_exit(StatusScreen& screen, Channels& channels, RunFiles& open, DeniedFile file,
                       std::string_view log_path = {}) {
  screen.show_access_denied(file, log_path);
  release_link(channels);
  close_all(open);
  screen.reset_local_colours();
  channels.local.flush();
  return 0;
}

// The same, with the sysop's line on standard error and the journal's, naming `error`.
int access_denied_exit(StatusScreen& screen, Channels& channels, RunFiles& open, RunRecord& record,
                       int error, DeniedFile file, std::string_view log_path = {}) {
  record.stopped(file == DeniedFile::kExitInfo ? std::string_view(kExitInfoName)
                 : file == DeniedFile::kConfig ? std::string_view(kConfigName)
                                               : log_path,
                 error);
  record.ended(false);
  return access_denied_exit(screen, channels, open, file, log_path);
}

// The sysop's line for a duplicate that report mode leaves where it is.
void report_duplicate(SysopMessages& messages, const UploadEntry& upload,
                      const UploadDecision& decision) {
  messages.say("report: " + escape_unprintable(upload.full_path) + " would be removed (" +
               std::string(reason_name(decision.reason)) + ": " +
               escape_unprintable(found_path(*decision.found)) + ")");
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

}  // namespace

int run(const std::vector<std::string>& args, Platform& platform) {
  RunOptions options = parse_arguments(args);
  const PolicyReading reading = read_policy(platform.environment);
  for (const SettingReading& setting : reading.settings) {
    for (const std::string& problem : setting.problems) platform.messages.say(problem);
  }
  const Policy& policy = reading.policy;
  Channels channels{platform.local, platform.driver,
                    LinkState{.link_active = options.speed, .port = options.port}};
  if (options.speed > 0) open_link(channels);
  // No driver answered (a carrier that is not there drops the link later, at the first
  // character, and is no failure of the port).
  const bool link_failed = options.speed > 0 && channels.link.link_active <= 0;

  StatusScreen screen(channels, platform.console);
  screen.draw_frame();

  FileServices& files = platform.files;
  LastRunStamp stamp = load_and_advance_stamp(files, platform.clock.local_time());

  RunRecord record(platform.journal, platform.messages, platform.environment,
                   platform.host_directory);
  QuarantineSetting quarantine =
      read_quarantine_setting(platform.environment, platform.host_directory, files);
  if (!quarantine.refusal.empty()) record.say(quarantine.refusal);
  record.started(options, stamp, quarantine.quarantine);
  if (link_failed) record.link_failed(options.port, platform.driver.initialise_failure());

  // The system's error of a failed open is taken at once, before another call replaces it.
  RunFiles open;
  std::optional<UserCounters> counters = read_user_counters(files, open.exitinfo);
  if (!counters) {
    const int error = files.last_error();
    const std::optional<std::int64_t> size = files.size_of(kExitInfoName);
    if (size && *size < static_cast<std::int64_t>(kCountersEnd)) {
      // A record without every counter is left as it is.
      record.stopped(kExitInfoName, "holds " + std::to_string(*size) +
                                        " bytes, too few for the caller's counters (" +
                                        std::to_string(kCountersEnd) + ")");
      record.ended(false);
      return access_denied_exit(screen, channels, open, DeniedFile::kExitInfo);
    }
    return access_denied_exit(screen, channels, open, record, error, DeniedFile::kExitInfo);
  }
  std::optional<HostSettings> settings = read_host_settings(files);
  if (!settings) {
    return access_denied_exit(screen, channels, open, record, files.last_error(),
                              DeniedFile::kConfig);
  }

  open.log = open_log(files, settings->log_path);
  if (!open.log) {
    return access_denied_exit(screen, channels, open, record, files.last_error(), DeniedFile::kLog,
                              settings->log_path);
  }
  screen.blank_fill_text();

  // The host's files, and the program's own, are never deleted as uploads.
  std::vector<std::string> host_files = {kExitInfoName, kConfigName, kAreaListName, kStampFileName,
                                         settings->log_path};
  if (platform.journal) host_files.push_back(platform.journal->path());
  bool dup_handled = false;
  bool counters_written = false;
  bool area_list_denied = false;
  int area_list_error = 0;

  // One duplicate: the notice for the pause, the removal, and only for an upload removed
  // the charge, written through to the disk at once.
  auto remove_duplicate = [&](const UploadEntry& upload, const UploadDecision& decision) {
    const UserCounters before = *counters;
    screen.show_duplicate_notice();
    pause(platform, channels);
    dup_handled = true;
    const std::string id = record.removal_id();
    std::optional<QuarantineMove> move;
    if (quarantine.quarantine) {
      if (is_quarantine(files, *quarantine.quarantine, upload.upload_dir)) {
        record.say(std::string(kQuarantineVariable) + " is the upload directory of " +
                   upload.full_path + "; duplicate uploads are deleted");
        quarantine.quarantine.reset();
      } else {
        move = QuarantineMove{record.linux_path(upload.full_path),
                              quarantine_path(files, *quarantine.quarantine, id, upload.file_name)};
      }
    }
    Removal removal =
        remove_upload(files, upload, host_files, record.witness(upload, id, move), move);
    bool written = true;
    if (removal.outcome == RemovalOutcome::kRemoved) {
      take_out_removed_upload(*counters, removal.size);
      written = write_back_counters(*open.exitinfo, *counters);
      counters_written = counters_written || written;
    }
    record.removed(upload, decision, removal, before, *counters, id, move);
    if (!written) record.counters_not_written(files.last_error());
    screen.clear_notice();
  };

  // The uploads read from the log and not yet handled, in log order. The areas are
  // searched once for all of them; once a removal has been tried (and a pause taken),
  // those after it are searched again, so that each is decided on the areas as they are
  // after every removal before it. Handles them all: false when the run must stop.
  std::vector<UploadEntry> waiting;
  std::size_t waiting_bytes = 0;
  auto handle_waiting = [&] {
    std::size_t next = 0;
    while (next < waiting.size()) {
      std::vector<const UploadEntry*> to_decide;
      for (std::size_t i = next; i < waiting.size(); ++i) {
        if (!has_dot_component(waiting[i].full_path)) to_decide.push_back(&waiting[i]);
      }
      std::vector<std::optional<UploadDecision>> decisions =
          decide_all(files, to_decide, *counters, policy);
      std::size_t decided = 0;
      bool removal_tried = false;
      while (next < waiting.size() && !removal_tried) {
        const UploadEntry& upload = waiting[next++];
        answer_hang_up(platform, channels);
        if (has_dot_component(upload.full_path)) {
          record.skipped(upload, "a path with a \".\" or \"..\" component is not an upload");
          continue;
        }
        screen.show_upload_name(upload.file_name);
        std::optional<UploadDecision>& decision = decisions[decided++];
        if (!decision) {
          area_list_denied = true;
          area_list_error = files.last_error();
          return false;
        }
        if (decision->verdict == Verdict::kReport) {
          report_duplicate(platform.messages, upload, *decision);
        }
        if (decision->verdict != Verdict::kRemove) {
          record.not_removed(upload, *decision);
          continue;
        }
        remove_duplicate(upload, *decision);
        removal_tried = true;
      }
    }
    waiting.clear();
    waiting_bytes = 0;
    return true;
  };

  LogScanner scanner(stamp, settings->log_style);
  scan_log(*open.log, scanner, [&](const UploadEntry& upload) {
    waiting.push_back(upload);
    waiting_bytes += upload.full_path.size();
    return (waiting.size() < kUploadsReadAhead && waiting_bytes < kBytesReadAhead) ||
           handle_waiting();
  });
  if (!area_list_denied) handle_waiting();
  if (area_list_denied) {
    // The run ends here as the process would: no link release, no colour reset; the files
    // still open are closed as their owners go.
    record.stopped(kAreaListName, area_list_error);
    record.ended(counters_written);
    screen.show_area_list_denied();
    channels.local.flush();
    return 0;
  }

  if (dup_handled) {
    screen.show_totals(counters->today_kb, counters->uploads, counters->upload_kb);
    pause(platform, channels);
    screen.clear_screens();
  }
  record.ended(counters_written);

  close_all(open);
  answer_hang_up(platform, channels);
  screen.reset_colours();
  release_link(channels);
  screen.show_closing();
  channels.local.flush();
  return 0;
}

}  // namespace morvelix
