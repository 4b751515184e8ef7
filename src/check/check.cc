// The dry run. It reads the host's files in the order a run does (stamp, EXITINFO.BBS,
// CONFIG.RA, FILES.RA, the log) and reports each, then lets the log scan and the area
// search of the program run over the log as the next run would, and takes each duplicate out
// of its own record of the counters by the run's rule.
// File services that refuse every change stand between it and the disk. An error is what
// would stop the next run; a warning, what the run would go past without doing it.
#include "check/check.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "check/read_only_files.h"
#include "check/removal_access.h"
#include "data/area_list.h"
#include "data/dos_path.h"
#include "data/host_records.h"
#include "data/stamp.h"
#include "data/text_rules.h"
#include "dupes/area_search.h"
#include "dupes/decision.h"
#include "dupes/journal.h"
#include "dupes/journal_acceptance.h"
#include "dupes/listing.h"
#include "dupes/log_scan.h"
#include "dupes/quarantine.h"
#include "dupes/upload_directory.h"
#include "index/file_index.h"
#include "index/index_build.h"
#include "terminal/fossil_driver.h"
#include "terminal/status_screen.h"

namespace morvelix {

namespace {

constexpr char kProgram[] = "morvelix-check: ";
constexpr std::string_view kPortPrefix = kPortVariablePrefix;
constexpr std::size_t kStampTextLength = 24;
constexpr char kWarning[] = "warning: ";

// The consequence of a host file the run cannot open: the run's own message, quoted.
std::string stop_with(std::string_view name) {
  std::string text = "the next run would stop with \"";
  text += access_denied_text(name);
  text += '"';
  return text;
}

// The stamp's text up to its newline or first zero byte.
std::string_view stamp_text(const LastRunStamp& stamp) {
  std::string_view text(stamp.data(), stamp.size());
  return text.substr(0, std::min(text.find_first_of(std::string_view("\n\0", 2)), text.size()));
}

// "1 error", "2 warnings".
// Whether the run could write at `path` (an existing file), or create it in its directory:
// "" when it could, else why not. Asked of the system; nothing is written.
std::string why_not_writable(const std::string& path, bool directory) {
  std::error_code failure;
  const bool exists = std::filesystem::exists(path, failure);
  if (exists && std::filesystem::is_directory(path, failure) != directory) {
    return directory ? "is not a directory" : "is a directory";
  }
  if (!exists && directory) return "does not exist";
  const std::string target = exists ? path : std::filesystem::path(path).parent_path().string();
  if (::access(target.empty() ? "." : target.c_str(), W_OK) != 0) {
    return std::string("cannot be written: ") + std::strerror(errno);
  }
  return "";
}

std::string counted(int number, std::string_view thing) {
  return std::to_string(number) + " " + std::string(thing) + (number == 1 ? "" : "s");
}

// Where a DOS path lies on disk.
struct Location {
  bool present = false;    // the file or directory is there
  std::string linux_path;  // empty when the path names a drive that is not mapped
  std::string shown;       // the Linux path, or why it is found nowhere
};

// The report's parts and what it has found wrong.
class Check {
 public:
  Check(const CheckSetting& setting, std::ostream& out, std::ostream& errors,
        CheckMessages& messages)
      : setting_(setting),
        files_(setting.files),
        out_(out),
        errors_(errors),
        messages_(messages),
        policy_(read_policy(setting.environment)) {}

  int run();

 private:
  void report_environment();
  // The duplicate rule in effect; a setting not understood is a warning.
  void report_rule();
  // Where the journal and the quarantine resolve, and whether the run could write them.
  void report_records();
  // How much of the areas the index of the rules content and archive covers.
  void report_index();
  // "sees", "no" or "skipped" (left out by MORVELIX_SKIP_AREAS): whether the next run
  // searches `area` for `caller`.
  std::string_view area_seen(const AreaRecord& area, const UserCounters& caller,
                             const SkipList& skips);
  void report_link();
  std::optional<LastRunStamp> report_stamp();
  // Warns of a stamp that cannot be read as a time, or is later than now.
  void judge_stamp(const LastRunStamp& stamp);
  std::optional<UserCounters> report_caller();
  std::optional<HostSettings> report_log_settings();
  std::optional<std::vector<AreaRecord>> report_areas(const std::optional<UserCounters>& caller);
  void report_next_run(const HostSettings& settings, const LastRunStamp& stamp, bool stamp_read,
                       UserCounters counters);
  // Warns when the run could not remove a duplicate from `upload`'s directory; each
  // directory once.
  void check_upload_directory(const UploadEntry& upload);
  // `present`: the upload is on disk; one that is not is passed over, as the run does.
  void report_upload(const UploadEntry& upload, const std::optional<UploadDecision>& decision,
                     bool present = true);

  // "missing" or "cannot be opened", for a host file in the current directory.
  std::string why_not_opened(std::string_view name);
  // Reports a host file that cannot be opened; the next run's stop follows `consequence`.
  void host_file_error(std::string_view what, std::string_view consequence);
  // Reports what would stop the next run, or make it remove nothing.
  void error(std::string text);
  // Reports something the run would go past without doing it.
  void warn(std::string_view what);
  // Where `dos_path` lies on disk; `directory` asks for a directory, else a file.
  Location locate(std::string_view dos_path, bool directory) const;
  std::string on_disk(std::string_view dos_path, bool directory) const {
    return locate(dos_path, directory).shown;
  }

  const CheckSetting& setting_;
  ReadOnlyFiles files_;
  std::ostream& out_;
  std::ostream& errors_;
  CheckMessages& messages_;
  PolicyReading policy_;
  int error_count_ = 0;
  int warning_count_ = 0;
  std::set<std::string> upload_directories_;  // those checked already
  bool stamp_wrong_ = false;                  // the stamp is no time, or later than now
};

std::string Check::why_not_opened(std::string_view name) {
  return files_.identify(name) ? " cannot be opened for reading" : " is missing";
}

void Check::host_file_error(std::string_view what, std::string_view consequence) {
  std::string text(what);
  text += "; ";
  text += consequence;
  error(text);
}

void Check::error(std::string text) {
  errors_ << kProgram << text << "\n";
  messages_.errors.push_back(std::move(text));
  ++error_count_;
}

void Check::warn(std::string_view what) {
  errors_ << kProgram << kWarning << what << "\n";
  messages_.warnings.emplace_back(what);
  ++warning_count_;
}

Location Check::locate(std::string_view dos_path, bool directory) const {
  std::optional<std::string> linux_path =
      resolve_dos_path(setting_.environment, dos_path, setting_.current_directory);
  if (!linux_path) {
    const char letter = drive_letter(dos_path);
    const std::string drive = letter != 0 ? std::string(1, letter) : std::string("?");
    const std::string variable =
        letter != 0 ? drive_variable(letter) : std::string(kDriveVariablePrefix) + drive;
    return {false, "", "not found: drive " + drive + ": is not mapped (set " + variable + ")"};
  }
  std::error_code failure;
  const bool present = directory ? std::filesystem::is_directory(*linux_path, failure)
                                 : std::filesystem::is_regular_file(*linux_path, failure);
  return {present, *linux_path, present ? *linux_path : "not found (" + *linux_path + ")"};
}

void Check::report_environment() {
  out_ << "Drives and ports\n";
  bool any = false;
  for (const auto& [name, value] : setting_.environment) {
    std::string_view key = name;
    if (key.starts_with(kDriveVariablePrefix) && key.size() == kDriveVariablePrefix.size() + 1) {
      out_ << "  drive " << key.substr(kDriveVariablePrefix.size()) << ":  " << value << "\n";
      any = true;
    } else if (key.starts_with(kPortPrefix) && key.size() > kPortPrefix.size()) {
      out_ << "  COM" << key.substr(kPortPrefix.size()) << ":     " << value << "\n";
      any = true;
    }
  }
  if (!any) {
    out_ << "  none set: no drive letter names a directory; COM<n> is /dev/ttyS<n-1>\n";
  }
}

void Check::report_link() {
  const RunOptions& options = setting_.options;
  out_ << "\nCaller link (the command line)\n";
  if (options.speed <= 0) {
    out_ << "  speed " << options.speed << ": a local run, the caller link is not opened\n";
    return;
  }
  const std::string number = std::to_string(static_cast<unsigned>(options.port) + 1);
  const std::string com = "COM" + number;
  const std::string device = port_device(setting_.environment, options.port);
  termios settings{};
  int error = 0;
  // Opened and let go at once, as the driver opens a port; nothing on the line changes.
  const bool opens = open_port_device(device, settings, error).valid();
  const std::string why = error == ENOENT ? "does not exist"
                          : error == ENOTTY
                              ? "is not a terminal"
                              : std::string("cannot be opened: ") + std::strerror(error);
  out_ << "  speed " << options.speed << ", " << com << ": " << device << ", "
       << (opens ? "a terminal that opens" : why) << "\n";
  if (setting_.port_element && !setting_.port_element->as_written) {
    warn(escape_unprintable(setting_.port_element->written) + " gives " + com + " (" + device +
         "): the door counts ports from P1 for COM1, so write P1 for COM1, P2 for COM2");
  }
  if (!opens) {
    warn(com + " (" + device + ") " + why + "; the next run would show the caller nothing (set " +
         std::string(kPortPrefix) + number + " to the caller's line)");
  }
}

void Check::report_rule() {
  out_ << "\nDuplicate rule\n";
  for (const SettingReading& setting : policy_.settings) {
    char row[64];
    std::snprintf(row, sizeof row, "  %-26s ", std::string(setting.variable).c_str());
    out_ << row << escape_unprintable(setting.in_effect)
         << (setting.is_default ? "  (default)" : "") << "\n";
    for (const std::string& problem : setting.problems) {
      out_ << "    not understood: " << problem << "\n";
      // A value that makes the run remove nothing is as much a fault as a stop.
      setting.removes_nothing ? error(problem) : warn(problem);
    }
  }
  for (const std::string& line : skip_areas_naming_nothing(files_, policy_.policy)) {
    out_ << "    names nothing: " << line << "\n";
    warn(line);
  }
}

void Check::report_index() {
  if (!has_rule(policy_.policy, MatchRule::kContent) &&
      !has_rule(policy_.policy, MatchRule::kArchive)) {
    return;
  }
  std::string path;
  std::string note;
  std::unique_ptr<FileIndex> index = open_sysop_index(
      setting_.environment, setting_.current_directory, IndexAccess::kReadOnly, path, note);
  if (!index) {
    out_ << "  index       " << path
         << ": not there yet; the next runs read what they need, morvelix-index builds it\n";
    return;
  }
  std::vector<std::string> directories;
  if (std::unique_ptr<Stream> list = open_area_list(files_)) {
    while (std::optional<AreaRecord> area = read_area_record(*list)) {
      std::optional<std::string> linux = files_.linux_path_of(area->area_path);
      if (linux && std::find(directories.begin(), directories.end(), *linux) == directories.end()) {
        directories.push_back(std::move(*linux));
      }
    }
    list->close();
  }
  const IndexCoverage coverage = index_coverage(*index, directories);
  out_ << "  index       " << path << ": " << coverage.indexed << " of " << coverage.files
       << " files of the areas indexed";
  if (coverage.indexed < coverage.files) out_ << "; morvelix-index reads the rest";
  out_ << "\n";
}

void Check::report_records() {
  out_ << "\nJournal and quarantine\n";
  const std::string journal = journal_path(setting_.environment, setting_.current_directory);
  std::string why = journal_refusal_reason(files_, journal);
  if (why.empty()) why = why_not_writable(journal, false);
  const bool there = std::filesystem::exists(journal);
  out_ << "  journal     " << journal << ", "
       << (!why.empty() ? why
           : there      ? "appended to"
                        : "made by the next run")
       << "\n";
  if (!why.empty()) {
    warn("the journal " + journal + " " + why + "; the next run keeps every duplicate");
  }

  QuarantineSetting quarantine =
      read_quarantine_setting(setting_.environment, setting_.current_directory, files_);
  if (!quarantine.refusal.empty()) {
    out_ << "  quarantine  refused: " << quarantine.refusal << "\n";
    warn(quarantine.refusal);
    return;
  }
  if (!quarantine.quarantine) {
    out_ << "  quarantine  not set: duplicate uploads are deleted\n";
    return;
  }
  const std::string& directory = quarantine.quarantine->linux_path;
  why = why_not_writable(directory, true);
  out_ << "  quarantine  " << directory << ", "
       << (why.empty() ? "duplicate uploads are moved here" : why) << "\n";
  if (!why.empty()) {
    warn("the quarantine " + directory + " " + why + "; the next run keeps each duplicate");
  }
}

std::string_view Check::area_seen(const AreaRecord& area, const UserCounters& caller,
                                  const SkipList& skips) {
  std::string path;
  switch (area_exclusion(files_, area, caller.security, skips, path)) {
    case AreaExclusion::kCallerSecurity:
      return "no";
    case AreaExclusion::kSkipSetting:
      return "skipped";
    case AreaExclusion::kNone:
    case AreaExclusion::kBlankPath:
    case AreaExclusion::kUploadDirectory:
      break;
  }
  return "sees";
}

std::optional<LastRunStamp> Check::report_stamp() {
  out_ << "\nLast run (" << kStampFileName << ")\n";
  std::optional<LastRunStamp> stamp = read_stamp(files_);
  if (stamp) {
    out_ << "  stamp:           " << in_quotes(stamp_text(*stamp).substr(0, kStampTextLength))
         << "\n";
  } else {
    out_ << "  none: " << kStampFileName << why_not_opened(kStampFileName)
         << "; the next run takes only entries from its own time on\n";
  }
  if (std::optional<std::string> line = since_line(policy_)) out_ << "  " << *line << "\n";
  if (stamp && !policy_.policy.since) judge_stamp(*stamp);
  return stamp;
}

void Check::judge_stamp(const LastRunStamp& stamp) {
  const std::string shown = in_quotes(stamp_text(stamp).substr(0, kStampTextLength));
  const std::optional<std::string> taken = since_text(stamp);
  const std::optional<std::string> now = since_text(format_stamp(setting_.now));
  const std::string mend = std::string("; run once with ") + kSinceVariable +
                           "='YYYY-MM-DD hh:mm:ss' (the time to take the uploads from), which "
                           "writes a good stamp";
  if (!taken) {
    stamp_wrong_ = true;
    warn(std::string("the stamp ") + shown + " in " + kStampFileName +
         " is no time the door writes; the next run takes the uploads by a day and time it "
         "cannot trust" +
         mend);
    return;
  }
  if (now && *taken > *now) {
    stamp_wrong_ = true;
    warn("the stamp " + shown + " is later than now (" + *now +
         "); the next run takes no upload logged before it (is the clock right?)" + mend);
  }
}

std::optional<UserCounters> Check::report_caller() {
  out_ << "\nCaller (" << kExitInfoName << ")\n";
  std::unique_ptr<Stream> exitinfo = files_.open(kExitInfoName, OpenMode::kBinaryRead);
  if (!exitinfo) {
    out_ << "  not readable\n";
    host_file_error(std::string(kExitInfoName) + why_not_opened(kExitInfoName),
                    stop_with(kExitInfoName));
    return std::nullopt;
  }
  const std::optional<UserCounters> counters = read_counters(*exitinfo);
  exitinfo->close();
  // The run opens it for update; asked of the system without opening it so.
  std::optional<std::string> linux_path =
      resolve_dos_path(setting_.environment, kExitInfoName, setting_.current_directory);
  if (!linux_path || ::access(linux_path->c_str(), R_OK | W_OK) != 0) {
    out_ << "  not writable\n";
    host_file_error(std::string(kExitInfoName) + " cannot be opened for update",
                    stop_with(kExitInfoName));
    return std::nullopt;
  }
  if (!counters) {
    std::error_code failure;
    const auto size = std::filesystem::file_size(*linux_path, failure);
    out_ << "  only " << (failure ? 0 : size) << " bytes: the counters end at byte " << kCountersEnd
         << "\n";
    host_file_error(std::string(kExitInfoName) + " holds " + std::to_string(failure ? 0 : size) +
                        " bytes, too few for the caller's counters (" +
                        std::to_string(kCountersEnd) + ")",
                    stop_with(kExitInfoName));
    return std::nullopt;
  }
  out_ << "  security " << counters->security << ", uploads " << counters->uploads << ", upload KB "
       << counters->upload_kb << ", today KB " << counters->today_kb << "\n";
  const std::optional<std::int16_t> exempt = policy_.policy.exempt_security;
  if (exempt && counters->security >= *exempt) {
    out_ << "  exempt (" << kExemptVariable << "=" << *exempt
         << "): the next run checks none of this caller's uploads\n";
  }
  return counters;
}

std::optional<HostSettings> Check::report_log_settings() {
  out_ << "\nActivity log (" << kConfigName << ")\n";
  std::optional<HostSettings> settings = read_host_settings(files_);
  if (!settings) {
    out_ << "  not readable\n";
    host_file_error(std::string(kConfigName) + why_not_opened(kConfigName), stop_with(kConfigName));
    return std::nullopt;
  }
  out_ << "  path:    " << in_quotes(settings->log_path) << "\n";
  out_ << "  layout:  "
       << (settings->log_style == LogStyle::kDayHeader ? "day-header (a header line opens each day)"
                                                       : "dated-line (every entry carries its day)")
       << "\n";
  out_ << "  on disk: "
       << (settings->log_path.empty() ? std::string("none: CONFIG.RA names no log")
                                      : on_disk(settings->log_path, false))
       << "\n";
  return settings;
}

std::optional<std::vector<AreaRecord>> Check::report_areas(
    const std::optional<UserCounters>& caller) {
  out_ << "\nFile areas (" << kAreaListName << ")\n";
  std::unique_ptr<Stream> list = open_area_list(files_);
  if (!list) {
    out_ << "  not readable\n";
    host_file_error(std::string(kAreaListName) + why_not_opened(kAreaListName),
                    std::string("the next run would stop at its first upload with \"")
                        .append(access_denied_text(kAreaListName))
                        .append("\""));
    return std::nullopt;
  }
  std::vector<AreaRecord> areas;
  while (std::optional<AreaRecord> area = read_area_record(*list)) areas.push_back(*area);
  list->close();
  if (areas.empty()) {
    out_ << "  no area: no upload can be found to be a duplicate\n";
    return areas;
  }

  std::size_t path_width = std::string_view("DOS path").size();
  for (const AreaRecord& area : areas) {
    path_width = std::max(path_width, escape_unprintable(area.area_path).size());
  }
  char row[64];
  std::snprintf(row, sizeof row, "  %4s %8s %-7s ", "area", "security", "caller");
  out_ << row << std::string("DOS path").append(path_width - 8, ' ') << "  directory\n";
  int number = 0;
  const SkipList skips(files_, policy_.policy);
  std::vector<std::string> after_table;
  std::set<char> missing_drives;
  for (const AreaRecord& area : areas) {
    const std::string sees(!caller ? "?" : area_seen(area, *caller, skips));
    std::snprintf(row, sizeof row, "  %4d %8d %-7s ", ++number, area.area_security, sees.c_str());
    std::string path = escape_unprintable(area.area_path);
    out_ << row << path << std::string(path_width - path.size(), ' ') << "  ";
    const std::string area_name = "area " + std::to_string(number);
    std::string searched_path;
    // The run's own blank test, asked as of a caller who may see every area.
    if (area_exclusion(files_, area, std::numeric_limits<std::int16_t>::max(), skips,
                       searched_path) == AreaExclusion::kBlankPath) {
      // An unused slot of FILES.RA, not a mistake.
      out_ << "blank: an unused slot, never searched\n";
      continue;
    }
    const Location directory = locate(area.area_path, true);
    out_ << directory.shown << "\n";
    if (directory.present || directory.linux_path.empty()) {
      if (!directory.present) {
        after_table.push_back(area_name + " (" + path + "): " + directory.shown +
                              "; the next run finds no duplicate there");
      }
      continue;
    }
    // A drive mapped to a directory that is not there is one mistake, told once.
    const char letter = drive_letter(area.area_path);
    if (letter != 0) {
      const std::string variable = drive_variable(letter);
      const auto mapped = setting_.environment.find(variable);
      std::error_code failure;
      if (mapped != setting_.environment.end() &&
          !std::filesystem::is_directory(mapped->second, failure)) {
        if (missing_drives.insert(letter).second) {
          after_table.push_back("drive " + std::string(1, letter) + ": is mapped to " +
                                mapped->second + ", which is not a directory; the next run " +
                                "finds no duplicate in its areas (set " + variable +
                                " to the directory drive " + std::string(1, letter) +
                                ": stands for)");
        }
        continue;
      }
    }
    after_table.push_back(area_name + " (" + path + "): " + directory.shown +
                          "; the next run finds no duplicate there (create the directory, or "
                          "correct the area's path in the host)");
  }
  // Told after the table, so that standard error does not break it up on a terminal.
  out_.flush();
  for (const std::string& text : after_table) warn(text);
  return areas;
}

void Check::report_upload(const UploadEntry& upload, const std::optional<UploadDecision>& decision,
                          bool present) {
  out_ << "    " << escape_unprintable(upload.file_name) << "\n";
  out_ << "      log path:  " << escape_unprintable(upload.full_path) << "\n";
  out_ << "      on disk:   " << on_disk(upload.full_path, false) << "\n";
  if (!present) {
    out_ << "      passed over: not on disk; the caller is neither told nor charged\n";
    return;
  }
  check_upload_directory(upload);
  if (!decision) {
    out_ << "      the run would stop here: FILES.RA cannot be opened\n";
    return;
  }
  if (!decision->note.empty())
    out_ << "      note:      " << escape_unprintable(decision->note) << "\n";
  switch (decision->reason) {
    case DecisionReason::kNoMatch:
      out_ << "      unique: kept\n";
      return;
    case DecisionReason::kExemptCaller:
      out_ << "      kept: the caller is exempt (" << kExemptVariable << ")\n";
      return;
    case DecisionReason::kKeptName:
      out_ << "      kept: " << escape_unprintable(upload.base_name) << " is a kept name ("
           << kKeepNamesVariable << ")\n";
      return;
    case DecisionReason::kDifferentContent:
      out_ << "      kept: " << escape_unprintable(found_path(*decision->found))
           << " has the base name but other bytes\n";
      return;
    case DecisionReason::kUploadUnreadable:
      out_ << "      kept: the upload is not there to compare its bytes\n";
      return;
    case DecisionReason::kReadFailure:
      out_ << "      kept: " << escape_unprintable(decision->read_failure->first)
           << " cannot be read to compare its bytes ("
           << std::strerror(decision->read_failure->second) << ")\n";
      return;
    case DecisionReason::kSameBaseName:
    case DecisionReason::kSameName:
    case DecisionReason::kSameContent:
    case DecisionReason::kSameBytes:
    case DecisionReason::kSameMembers:
      break;
  }
  const DuplicateMatch& match = *decision->found;
  out_ << "      duplicate: " << escape_unprintable(found_path(match)) << ", " << match.kilobytes
       << " KB, in area " << escape_unprintable(match.area.area_path) << "\n";
  if (!match.evidence.empty())
    out_ << "      evidence:  " << escape_unprintable(match.evidence) << "\n";
  if (decision->verdict == Verdict::kReport) {
    out_ << "      reported only (" << kActionVariable << "=report): nothing would be removed\n";
    return;
  }

  if (!is_upload_directory(files_, upload.upload_dir)) {
    out_ << "      skipped: " << escape_unprintable(upload.upload_dir)
         << " is no file area and holds no " << kListingName << "\n";
    return;
  }
  const std::string listing = listing_path(upload.upload_dir);
  const std::optional<int> entries =
      count_listing_entries(files_, upload.upload_dir, upload.file_name);
  if (!entries) {
    out_ << "      would delete the upload; " << escape_unprintable(listing) << " is not there\n";
    return;
  }
  out_ << "      would drop " << *entries << (*entries == 1 ? " line" : " lines") << " of "
       << escape_unprintable(listing) << " and delete the upload\n";
}

void Check::check_upload_directory(const UploadEntry& upload) {
  if (!upload_directories_.insert(upload.upload_dir).second) return;
  const std::string shown = escape_unprintable(upload.upload_dir);
  const Location directory = locate(upload.upload_dir, true);
  if (!directory.present) {
    warn("the upload directory " + shown + ": " + directory.shown +
         "; the next run could remove no duplicate from it");
    return;
  }
  const Location listing = locate(listing_path(upload.upload_dir), false);
  std::vector<std::string> replaced;
  for (const Location& file :
       {listing, locate(backup_path(upload.upload_dir), false), locate(upload.full_path, false)}) {
    if (file.present) replaced.push_back(file.linux_path);
  }
  const std::optional<std::string> blocker = removal_blocker(
      directory.linux_path,
      listing.present ? std::optional<std::string>(listing.linux_path) : std::nullopt, replaced);
  if (blocker) {
    warn("the upload directory " + shown + " (" + directory.linux_path + "): " + *blocker +
         "; the next run could not remove a duplicate there");
  }
}

void Check::report_next_run(const HostSettings& settings, const LastRunStamp& stamp,
                            bool stamp_read, UserCounters counters) {
  out_ << "\nThe next run\n";
  std::unique_ptr<Stream> log = open_log(files_, settings.log_path);
  if (!log) {
    out_ << "  would stop: the log cannot be opened\n";
    host_file_error("the log " + in_quotes(settings.log_path) + " cannot be opened",
                    stop_with(escape_unprintable(settings.log_path)));
    return;
  }
  LogScanner scanner(stamp, settings.log_style);
  out_ << "  day marker:      " << in_quotes(scanner.markers().day_marker) << "\n";
  out_ << "  time threshold:  " << in_quotes(scanner.markers().time_threshold) << "\n";
  out_ << "  uploads since the stamp:\n";

  int uploads = 0;
  bool duplicates = false;
  bool reported = false;
  scan_log(*log, scanner, [&](const UploadEntry& upload) {
    if (has_dot_component(upload.full_path)) {
      out_ << "    " << escape_unprintable(upload.full_path)
           << ": skipped, a path with a \".\" or \"..\" component is not an upload\n";
      return true;
    }
    ++uploads;
    if (!files_.identify(upload.full_path)) {
      // As the run passes it over: no search, no notice, no charge.
      report_upload(upload, std::nullopt, false);
      return true;
    }
    const std::optional<UploadDecision> decision = decide(files_, upload, counters, policy_.policy);
    report_upload(upload, decision);
    if (decision && decision->verdict == Verdict::kRemove &&
        is_upload_directory(files_, upload.upload_dir)) {
      // As the run charges it: by the upload's own size.
      take_out_removed_upload(counters, files_.size_of(upload.full_path).value_or(0));
      duplicates = true;
    }
    reported = reported || (decision && decision->verdict == Verdict::kReport);
    return decision.has_value();
  });
  log->close();

  if (uploads == 0) out_ << "    none\n";
  // A wrong stamp is told as such, not as a trimmed log.
  if (stamp_read && !scanner.day_reached() && !stamp_wrong_) {
    warn(settings.log_style == LogStyle::kDayHeader
             ? "the log holds neither the stamp's day nor a later one (no line begins " +
                   in_quotes(scanner.markers().day_marker) +
                   "); the next run takes no upload from it. Was the log trimmed or rotated?"
             : "the stamp's day is not in the log (no line begins " +
                   in_quotes(scanner.markers().day_marker) +
                   "); the next run takes no upload from it, nor from a later day. Was the "
                   "log trimmed or rotated?");
  }
  if (duplicates) {
    out_ << "  counters written back: uploads " << counters.uploads << ", upload KB "
         << counters.upload_kb << ", today KB " << counters.today_kb << "\n";
  } else if (reported) {
    out_ << "  duplicates reported only: EXITINFO.BBS would be left as it is\n";
  } else {
    out_ << "  no duplicate: EXITINFO.BBS would be left as it is\n";
  }
}

int Check::run() {
  out_ << "MORVELIX check of " << setting_.current_directory << " (nothing is written)\n\n";
  report_environment();
  report_rule();
  report_records();
  report_index();
  report_link();
  std::optional<LastRunStamp> stamp = report_stamp();
  std::optional<UserCounters> caller = report_caller();
  std::optional<HostSettings> settings = report_log_settings();
  report_areas(caller);
  if (caller && settings) {
    const std::optional<LastRunStamp>& since = policy_.policy.since;
    report_next_run(*settings, since.value_or(stamp.value_or(format_stamp(setting_.now))),
                    stamp.has_value() || since.has_value(), *caller);
  }
  out_ << "\n"
       << counted(error_count_, "error") << ", " << counted(warning_count_, "warning") << "\n";
  if (error_count_ > 0) return kCheckRunWouldStop;
  return warning_count_ > 0 ? kCheckWarnings : kCheckAllGood;
}

}  // namespace

int check_host(const CheckSetting& setting, std::ostream& out, std::ostream& errors,
               CheckMessages* messages) {
  CheckMessages kept;
  Check check(setting, out, errors, messages ? *messages : kept);
  return check.run();
}

}  // namespace morvelix
