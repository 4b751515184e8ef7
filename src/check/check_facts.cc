// Gathering the facts. The host's files are read in the order a run reads them, through the
// run's own readers, log scan and upload queue, on a copy of the counters. Every DOS path
// is resolved by the file services; what the run would need of the system (a write, a
// port) is asked of it without being done.
#include "check/check_facts.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <system_error>

#include "check/after_removals.h"
#include "check/read_only_files.h"
#include "check/removal_access.h"
#include "data/dos_path.h"
#include "data/stamp.h"
#include "dupes/journal.h"
#include "dupes/journal_acceptance.h"
#include "dupes/listing.h"
#include "dupes/quarantine.h"
#include "dupes/upload_directory.h"
#include "dupes/upload_queue.h"
#include "index/file_index.h"
#include "index/index_build.h"
#include "terminal/fossil_driver.h"

namespace morvelix {

namespace {

constexpr std::string_view kPortPrefix = kPortVariablePrefix;
constexpr std::string_view kExclusionNames[] = {"searched", "caller-security", "blank-path",
                                                "skip-setting", "upload-directory"};

// Whether the run could write at `linux_path` (an existing file), or create it in its
// directory: "" when it could, else why not. Asked of the system; nothing is written.
std::string why_not_writable(const std::string& linux_path, bool directory) {
  std::error_code failure;
  const bool exists = std::filesystem::exists(linux_path, failure);
  if (exists && std::filesystem::is_directory(linux_path, failure) != directory) {
    return directory ? "is not a directory" : "is a directory";
  }
  if (!exists && directory) return "does not exist";
  const std::string target =
      exists ? linux_path : std::filesystem::path(linux_path).parent_path().string();
  if (::access(target.empty() ? "." : target.c_str(), W_OK) != 0) {
    return std::string("cannot be written: ") + std::strerror(errno);
  }
  return "";
}

constexpr long kSecondsADay = 24L * 60 * 60;

// The seconds of "YYYY-MM-DD hh:mm:ss" from a fixed day, each day 24 hours long: what two
// local times are apart, daylight saving time aside.
long seconds_of(const std::string& since) {
  std::tm time{};
  std::sscanf(since.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &time.tm_year, &time.tm_mon, &time.tm_mday,
              &time.tm_hour, &time.tm_min, &time.tm_sec);
  time.tm_year -= 1900;
  time.tm_mon -= 1;
  return static_cast<long>(::timegm(&time));
}

class Gatherer {
 public:
  explicit Gatherer(const CheckSetting& setting)
      : setting_(setting), read_only_(setting.files), files_(read_only_) {}

  CheckFacts gather() {
    facts_.linux_directory = setting_.linux_directory;
    gather_mappings();
    facts_.policy = read_policy(setting_.environment);
    facts_.skips_naming_nothing = skip_areas_naming_nothing(files_, facts_.policy.policy);
    gather_records();
    gather_link();
    facts_.stamp_linux_path = files_.linux_path_of(kStampFileName)
                                  .value_or(setting_.linux_directory + "/" + kStampFileName);
    std::optional<LastRunStamp> stamp = read_stamp(files_);
    if (stamp) {
      facts_.stamp = stamp_text(*stamp).substr(0, kStampTextLength);
      if (!facts_.policy.policy.since) judge_stamp(*stamp);
    } else {
      facts_.stamp_trouble = why_not_read(kStampFileName);
    }
    facts_.stamp_unwritable = why_stamp_unwritable(stamp.has_value());
    // MORVELIX_SINCE stands in for the stamp.
    const LastRunStamp since =
        facts_.policy.policy.since.value_or(stamp.value_or(format_stamp(setting_.now)));
    gather_caller();
    gather_log(since);
    gather_areas();
    gather_index();
    // The run reads the log only with EXITINFO.BBS open for update.
    if (run_reaches_log(facts_) && facts_.log->opens) gather_uploads(since);
    mark_upload_directories();
    return std::move(facts_);
  }

 private:
  Resolution resolve(std::string_view dos_path, bool directory) {
    Resolution resolution;
    resolution.linux_path = files_.linux_path_of(dos_path);
    if (resolution.linux_path) {
      std::error_code failure;
      resolution.exists = directory
                              ? std::filesystem::is_directory(*resolution.linux_path, failure)
                              : std::filesystem::is_regular_file(*resolution.linux_path, failure);
    }
    return resolution;
  }

  // What the drive of `dos_path` is mapped to, when that is not a directory.
  std::optional<std::string> drive_target_missing(std::string_view dos_path) const {
    const char letter = drive_letter(dos_path);
    if (letter == 0) return std::nullopt;
    const auto mapped = setting_.environment.find(drive_variable(letter));
    std::error_code failure;
    if (mapped == setting_.environment.end() ||
        std::filesystem::is_directory(mapped->second, failure)) {
      return std::nullopt;
    }
    return mapped->second;
  }

  // Why the host file `name`, in the current directory, cannot be opened for reading.
  HostFileTrouble why_not_read(std::string_view name) {
    return files_.identify(name) ? HostFileTrouble::kUnopenable : HostFileTrouble::kMissing;
  }

  void gather_mappings() {
    for (const auto& [name, value] : setting_.environment) {
      const std::string_view key = name;
      std::error_code failure;
      if (key.starts_with(kDriveVariablePrefix) && !variable_drive(key)) {
        facts_.unread_drive_variables.push_back(name);
      } else if (key.starts_with(kDriveVariablePrefix)) {
        facts_.mappings.push_back({false, name.substr(kDriveVariablePrefix.size()), value,
                                   std::filesystem::is_directory(value, failure)});
      } else if (key.starts_with(kPortPrefix) && key.size() > kPortPrefix.size()) {
        facts_.mappings.push_back({true, name.substr(kPortPrefix.size()), value,
                                   std::filesystem::exists(value, failure)});
      }
    }
  }

  void gather_records() {
    RecordFacts& records = facts_.records;
    records.journal_linux_path = journal_path(setting_.environment, setting_.linux_directory);
    records.journal_unwritable = journal_refusal_reason(files_, records.journal_linux_path);
    journal_refused_ = !records.journal_unwritable.empty();
    if (records.journal_unwritable.empty()) {
      records.journal_unwritable = why_not_writable(records.journal_linux_path, false);
    }
    std::error_code failure;
    records.journal_exists = std::filesystem::exists(records.journal_linux_path, failure);
    QuarantineSetting quarantine =
        read_quarantine_setting(setting_.environment, setting_.linux_directory, files_);
    records.quarantine_refusal = quarantine.refusal;
    if (!quarantine.refusal.empty()) {
      records.quarantine_linux_path = quarantine.refused_path;
      return;
    }
    if (!quarantine.quarantine) return;
    records.quarantine_linux_path = quarantine.quarantine->linux_path;
    records.quarantine_unwritable = why_not_writable(quarantine.quarantine->linux_path, true);
  }

  // The index read only (opened so that SQLite makes no file beside it), its coverage of
  // the directories of the areas gathered already.
  void gather_index() {
    const Policy& policy = facts_.policy.policy;
    if (!has_rule(policy, MatchRule::kContent) && !has_rule(policy, MatchRule::kArchive)) return;
    IndexFacts facts;
    const auto setting = setting_.environment.find(kIndexVariable);
    facts.linux_path =
        index_path(setting == setting_.environment.end() ? std::string_view() : setting->second,
                   setting_.linux_directory);
    IndexState state;
    std::string rebuilt_why;
    std::unique_ptr<FileIndex> index =
        FileIndex::open(facts.linux_path, IndexAccess::kReadOnly, state, rebuilt_why, facts.why);
    std::error_code failure;
    if (index) {
      facts.found = IndexFound::kOpened;
    } else if (std::filesystem::exists(facts.linux_path, failure)) {
      facts.found = IndexFound::kUnreadable;
    } else {
      facts.why.clear();
    }
    facts.unwritable = why_not_writable(facts.linux_path, false);
    if (index && facts_.areas) {
      std::vector<std::string> directories;
      for (const AreaFacts& area : *facts_.areas) {
        if (!area.resolution.exists) continue;
        const std::string& directory = *area.resolution.linux_path;
        if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
          directories.push_back(directory);
        }
      }
      facts.coverage = index_coverage(*index, directories);
    }
    facts_.index = std::move(facts);
  }

  // The run writes the stamp over in place, or as a new file beside it when there is none.
  std::string why_stamp_unwritable(bool stamp_exists) const {
    if (stamp_exists) {
      if (::access(facts_.stamp_linux_path.c_str(), W_OK) == 0) return "";
      return std::string("cannot be written (") + std::strerror(errno) + ")";
    }
    if (::access(setting_.linux_directory.c_str(), W_OK | X_OK) == 0) return "";
    return "cannot be made in " + setting_.linux_directory + " (" + std::strerror(errno) + ")";
  }

  // Whether the stamp is a time the door writes, not later than now, and not old.
  void judge_stamp(const LastRunStamp& stamp) {
    const std::optional<std::string> taken = since_text(stamp);
    const std::optional<std::string> now = since_text(format_stamp(setting_.now));
    if (!taken) {
      facts_.stamp_no_time = true;
    } else if (now && *taken > *now) {
      facts_.stamp_later_than = now;
    } else if (now) {
      const long days = (seconds_of(*now) - seconds_of(*taken)) / kSecondsADay;
      if (days > kStampOldDays) facts_.stamp_days_old = days;
    }
  }

  void gather_link() {
    LinkFacts& link = facts_.link;
    link.speed = setting_.options.speed;
    link.port = setting_.options.port;
    link.port_element = setting_.port_element;
    if (link.speed <= 0) return;
    link.device_linux_path = port_device(setting_.environment, link.port);
    termios settings{};
    // Opened and let go at once, as the driver opens a port; nothing on the line changes.
    link.opens = open_port_device(link.device_linux_path, settings, link.error).valid();
  }

  void gather_caller() {
    std::unique_ptr<Stream> exitinfo = files_.open(kExitInfoName, OpenMode::kBinaryRead);
    if (!exitinfo) {
      facts_.caller_trouble = why_not_read(kExitInfoName);
      return;
    }
    const std::optional<UserCounters> counters = read_counters(*exitinfo);
    exitinfo->close();
    // The run opens it for update; asked of the system without opening it so.
    const Resolution resolution = resolve(kExitInfoName, false);
    const bool writable =
        resolution.linux_path && ::access(resolution.linux_path->c_str(), R_OK | W_OK) == 0;
    if (!writable) {
      facts_.caller_trouble = HostFileTrouble::kNotWritable;
    } else if (!counters) {
      facts_.caller_trouble = HostFileTrouble::kTooShort;
      std::error_code failure;
      const auto size = std::filesystem::file_size(*resolution.linux_path, failure);
      facts_.exitinfo_size = failure ? 0 : static_cast<std::int64_t>(size);
    }
    // A record without every counter is no caller: the run takes its EXITINFO.BBS exit.
    if (!counters) return;
    const Policy& policy = facts_.policy.policy;
    facts_.caller = CallerFacts{
        .counters = *counters,
        .writable = writable,
        .exempt = policy.exempt_security && counters->security >= *policy.exempt_security};
  }

  void gather_log(const LastRunStamp& stamp) {
    std::optional<HostSettings> settings = read_host_settings(files_);
    if (!settings) {
      facts_.log_trouble = why_not_read(kConfigName);
      return;
    }
    LogFacts log{.settings = *settings,
                 .resolution = resolve(settings->log_path, false),
                 .opens = false,
                 .error = 0,
                 .markers = build_markers(stamp, settings->log_style)};
    std::unique_ptr<Stream> opened = open_log(files_, settings->log_path);
    log.opens = opened != nullptr;
    if (opened) {
      opened->close();
    } else if (!settings->log_path.empty()) {
      log.error = files_.last_error();
    }
    facts_.log = std::move(log);
  }

  void gather_areas() {
    std::unique_ptr<Stream> list = open_area_list(files_);
    if (!list) {
      facts_.areas_trouble = why_not_read(kAreaListName);
      return;
    }
    const SkipList skips(files_, facts_.policy.policy);
    std::vector<AreaFacts> areas;
    while (std::optional<AreaRecord> area = read_area_record(*list)) {
      std::string path;
      // The run's own blank test, asked as of a caller who may see every area.
      const bool blank = area_exclusion(files_, *area, std::numeric_limits<std::int16_t>::max(),
                                        skips, path) == AreaExclusion::kBlankPath;
      AreaFacts facts{.record = *area,
                      .resolution = blank ? Resolution{} : resolve(area->area_path, true),
                      .blank = blank,
                      .unmapped_drive_target = std::nullopt,
                      .exclusion = std::nullopt};
      if (!blank && !facts.resolution.exists && facts.resolution.linux_path) {
        facts.unmapped_drive_target = drive_target_missing(area->area_path);
      }
      if (facts_.caller) {
        facts.exclusion =
            area_exclusion(files_, *area, facts_.caller->counters.security, skips, path);
      }
      areas.push_back(std::move(facts));
    }
    list->close();
    facts_.areas = std::move(areas);
  }

  // The areas the next run searches for the caller but not for an upload of theirs: each is
  // the directory of one of the uploads.
  void mark_upload_directories() {
    if (!facts_.areas || !facts_.caller) return;
    for (AreaFacts& area : *facts_.areas) {
      if (area.exclusion != AreaExclusion::kNone) continue;
      for (const UploadFacts& upload : facts_.uploads) {
        if (upload.is_upload && !area_is_searched(files_, area.record, upload.entry,
                                                  facts_.caller->counters, facts_.policy.policy)) {
          area.exclusion = AreaExclusion::kUploadDirectory;
          break;
        }
      }
    }
  }

  UploadDirectoryFacts gather_upload_directory(const UploadEntry& upload) {
    UploadDirectoryFacts directory{.resolution = resolve(upload.upload_dir, true),
                                   .blocker = std::nullopt};
    if (!directory.resolution.exists) return directory;
    const Resolution listing = resolve(listing_path(upload.upload_dir), false);
    std::vector<std::string> replaced;
    for (const Resolution& file : {listing, resolve(backup_path(upload.upload_dir), false),
                                   resolve(upload.full_path, false)}) {
      if (file.exists) replaced.push_back(*file.linux_path);
    }
    directory.blocker =
        removal_blocker(*directory.resolution.linux_path,
                        listing.exists ? listing.linux_path : std::nullopt, replaced);
    return directory;
  }

  // Takes every upload waiting in `queue` into the facts, as the run would handle them,
  // charging `counters` for each removal: false when the run would stop.
  bool take_waiting(UploadQueue& queue, UserCounters& counters) {
    while (std::optional<QueuedUpload> next = queue.take(counters)) {
      UploadFacts facts{.entry = std::move(next->upload),
                        .is_upload = next->is_upload,
                        .resolution = {},
                        .directory = std::nullopt,
                        .decision = std::move(next->decision),
                        .listing_entries = std::nullopt};
      const UploadEntry& upload = facts.entry;
      if (!facts.is_upload) {
        facts_.uploads.push_back(std::move(facts));
        continue;
      }
      facts.resolution = resolve(upload.full_path, false);
      const std::optional<FileIdentity> identity = files_.identify(upload.full_path);
      facts.present = identity.has_value();
      facts.tried_again = identity && tried_again_.contains({identity->device, identity->inode});
      if (!facts.present || facts.tried_again) {
        facts_.uploads.push_back(std::move(facts));
        continue;
      }
      if (upload_directories_.insert(upload.upload_dir).second) {
        facts.directory = gather_upload_directory(upload);
      }
      const bool stops = !facts.decision;
      if (facts.decision && facts.decision->verdict == Verdict::kRemove) {
        facts.in_file_area = is_upload_directory(files_, upload.upload_dir);
      }
      if (facts.decision && facts.decision->verdict == Verdict::kRemove && facts.in_file_area) {
        // As the run charges it: by the upload's own size.
        take_out_removed_upload(counters, files_.size_of(upload.full_path).value_or(0));
        removals_ = true;
        // The uploads after it are decided on the areas without it, as the run decides them.
        predict_removal(facts, &queue);
      }
      facts_.uploads.push_back(std::move(facts));
      if (stops) return false;
    }
    return true;
  }

  // A removal the next run would make: the listing lines it drops, and the host without
  // the upload for what follows.
  void predict_removal(UploadFacts& facts, UploadQueue* queue) {
    const UploadEntry& upload = facts.entry;
    facts.listing_entries = count_listing_entries(files_, upload.upload_dir, upload.file_name);
    files_.mark_removed(upload.full_path);
    if (queue) queue->removal_tried();
  }

  // The kept uploads of the journal, as the run tries them again before the log's: false
  // when the run would stop there.
  bool gather_retries() {
    if (journal_refused_) return true;
    std::vector<KeptUpload> kept =
        kept_uploads(journal_tail(files_, facts_.records.journal_linux_path));
    if (kept.size() > kMostRetries) kept.resize(kMostRetries);
    Policy policy = facts_.policy.policy;
    policy.exempt_security.reset();  // the uploader's session is over
    for (KeptUpload& one : kept) {
      std::optional<UploadEntry> entry = upload_entry_of(one.upload);
      if (!entry || entry->file_name.empty()) continue;
      UploadFacts facts;
      facts.entry = std::move(*entry);
      facts.retry = std::move(one);
      const UploadEntry& upload = facts.entry;
      facts.is_upload = !has_dot_component(upload.full_path);
      facts.resolution = resolve(upload.full_path, false);
      const std::optional<FileIdentity> identity = files_.identify(upload.full_path);
      facts.present = facts.is_upload && identity;
      facts.changed = facts.present && files_.size_of(upload.full_path) != facts.retry->then.size;
      if (!facts.present || facts.changed) {
        facts_.retries.push_back(std::move(facts));
        continue;
      }
      tried_again_.insert({identity->device, identity->inode});
      UserCounters counters = facts_.caller->counters;
      counters.security = static_cast<std::int16_t>(facts.retry->then.security);
      facts.decision = decide(files_, upload, counters, policy);
      const bool stops = !facts.decision;
      if (facts.decision && facts.decision->verdict == Verdict::kRemove) {
        facts.in_file_area = is_upload_directory(files_, upload.upload_dir);
        if (facts.in_file_area) predict_removal(facts, nullptr);
      }
      facts_.retries.push_back(std::move(facts));
      if (stops) return false;
    }
    return true;
  }

  void gather_uploads(const LastRunStamp& stamp) {
    std::unique_ptr<Stream> log = open_log(files_, facts_.log->settings.log_path);
    if (!log) return;
    if (!gather_retries()) {
      log->close();
      facts_.uploads_scanned = true;
      return;
    }
    UserCounters counters = facts_.caller->counters;
    UploadQueue queue(files_, facts_.policy.policy);
    LogScanner scanner(stamp, facts_.log->settings.log_style);
    scan_log(*log, scanner,
             [this, &queue, &counters](const UploadEntry& upload) {
               return queue.add(upload) || take_waiting(queue, counters);
             }) &&
        take_waiting(queue, counters);
    log->close();
    facts_.uploads_scanned = true;
    facts_.day_reached = scanner.day_reached();
    if (removals_) facts_.written_back = counters;
  }

  const CheckSetting& setting_;
  ReadOnlyFiles read_only_;
  AfterRemovals files_;  // the host as the run would leave it after the removals so far
  CheckFacts facts_;
  std::set<std::string> upload_directories_;  // those looked at already
  bool journal_refused_ = false;              // the run would not read it
  // The kept uploads the run tries again, which its pass over the log leaves alone.
  std::set<std::pair<std::uint64_t, std::uint64_t>> tried_again_;
  bool removals_ = false;
};

}  // namespace

CheckFacts gather_check_facts(const CheckSetting& setting) { return Gatherer(setting).gather(); }

std::string_view exclusion_name(AreaExclusion exclusion) {
  return kExclusionNames[static_cast<std::size_t>(exclusion)];
}

}  // namespace morvelix
