// The dry run. It reads the host's files in the order a run does (stamp, EXITINFO.BBS,
// CONFIG.RA, FILES.RA, the log) and reports each, then lets the log scan and the area
// search of the program run over the log as the next run would, and takes each duplicate out
// of its own record of the counters by the run's rule.
// File services that refuse every change stand between it and the disk.
#include "check/check.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "check/read_only_files.h"
#include "data/area_list.h"
#include "data/dos_path.h"
#include "data/host_records.h"
#include "data/stamp.h"
#include "data/text_rules.h"
#include "dupes/decision.h"
#include "dupes/listing.h"
#include "dupes/log_scan.h"
#include "terminal/fossil_driver.h"
#include "terminal/status_screen.h"

namespace morvelix {

namespace {

constexpr char kProgram[] = "morvelix-check: ";
constexpr std::string_view kPortPrefix = kPortVariablePrefix;
constexpr std::size_t kStampTextLength = 24;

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

// The report's parts and what it has found wrong.
class Check {
 public:
  Check(const CheckSetting& setting, std::ostream& out, std::ostream& errors)
      : setting_(setting),
        files_(setting.files),
        out_(out),
        errors_(errors),
        policy_(read_policy(setting.environment).policy) {}

  int run();

 private:
  void report_environment();
  std::optional<LastRunStamp> report_stamp();
  std::optional<UserCounters> report_caller();
  std::optional<HostSettings> report_log_settings();
  std::optional<std::vector<AreaRecord>> report_areas(const std::optional<UserCounters>& caller);
  void report_next_run(const HostSettings& settings, const LastRunStamp& stamp,
                       UserCounters counters);
  void report_upload(const UploadEntry& upload, const std::optional<UploadDecision>& decision);

  // "missing" or "cannot be opened", for a host file in the current directory.
  std::string why_not_opened(std::string_view name);
  // Reports a host file that cannot be opened; the next run's stop follows `consequence`.
  void host_file_error(std::string_view what, std::string_view consequence);
  // Where `dos_path` lies on disk, or why it is found nowhere; `directory` asks for a
  // directory, else a file.
  std::string on_disk(std::string_view dos_path, bool directory) const;

  const CheckSetting& setting_;
  ReadOnlyFiles files_;
  std::ostream& out_;
  std::ostream& errors_;
  Policy policy_;
  bool failed_ = false;
};

std::string Check::why_not_opened(std::string_view name) {
  return files_.identify(name) ? " cannot be opened for reading" : " is missing";
}

void Check::host_file_error(std::string_view what, std::string_view consequence) {
  errors_ << kProgram << what << "; " << consequence << "\n";
  failed_ = true;
}

std::string Check::on_disk(std::string_view dos_path, bool directory) const {
  std::optional<std::string> linux_path =
      resolve_dos_path(setting_.environment, dos_path, setting_.current_directory);
  if (!linux_path) {
    const char letter = drive_letter(dos_path);
    const std::string drive = letter != 0 ? std::string(1, letter) : std::string("?");
    const std::string variable =
        letter != 0 ? drive_variable(letter) : std::string(kDriveVariablePrefix) + drive;
    return "not found: drive " + drive + ": is not mapped (set " + variable + ")";
  }
  std::error_code failure;
  const bool present = directory ? std::filesystem::is_directory(*linux_path, failure)
                                 : std::filesystem::is_regular_file(*linux_path, failure);
  return present ? *linux_path : "not found (" + *linux_path + ")";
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
  return stamp;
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
  UserCounters counters = read_counters(*exitinfo);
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
  out_ << "  security " << counters.security << ", uploads " << counters.uploads << ", upload KB "
       << counters.upload_kb << ", today KB " << counters.today_kb << "\n";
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
  for (const AreaRecord& area : areas) {
    const char* sees = !caller ? "?" : area.area_security <= caller->security ? "sees" : "no";
    std::snprintf(row, sizeof row, "  %4d %8d %-7s ", ++number, area.area_security, sees);
    std::string path = escape_unprintable(area.area_path);
    out_ << row << path << std::string(path_width - path.size(), ' ') << "  "
         << on_disk(area.area_path, true) << "\n";
  }
  return areas;
}

void Check::report_upload(const UploadEntry& upload,
                          const std::optional<UploadDecision>& decision) {
  out_ << "    " << escape_unprintable(upload.file_name) << "\n";
  out_ << "      log path:  " << escape_unprintable(upload.full_path) << "\n";
  out_ << "      on disk:   " << on_disk(upload.full_path, false) << "\n";
  if (!decision) {
    out_ << "      the run would stop here: FILES.RA cannot be opened\n";
    return;
  }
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
    case DecisionReason::kSameBaseName:
    case DecisionReason::kSameName:
    case DecisionReason::kSameContent:
      break;
  }
  const DuplicateMatch& match = *decision->found;
  out_ << "      duplicate: " << escape_unprintable(found_path(match)) << ", " << match.kilobytes
       << " KB, in area " << escape_unprintable(match.area.area_path) << "\n";
  if (decision->verdict == Verdict::kReport) {
    out_ << "      reported only (" << kActionVariable << "=report): nothing would be removed\n";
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

void Check::report_next_run(const HostSettings& settings, const LastRunStamp& stamp,
                            UserCounters counters) {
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
  scan_log(*log, scanner, [&](const UploadEntry& upload) {
    ++uploads;
    const std::optional<UploadDecision> decision = decide(files_, upload, counters, policy_);
    report_upload(upload, decision);
    if (decision && decision->verdict == Verdict::kRemove) {
      take_out_removed_upload(counters, decision->found->file.size);
      duplicates = true;
    }
    return decision.has_value();
  });
  log->close();

  if (uploads == 0) out_ << "    none\n";
  if (duplicates) {
    out_ << "  counters written back: uploads " << counters.uploads << ", upload KB "
         << counters.upload_kb << ", today KB " << counters.today_kb << "\n";
  } else {
    out_ << "  no duplicate: EXITINFO.BBS would be left as it is\n";
  }
}

int Check::run() {
  out_ << "MORVELIX check of " << setting_.current_directory << " (nothing is written)\n\n";
  report_environment();
  std::optional<LastRunStamp> stamp = report_stamp();
  std::optional<UserCounters> caller = report_caller();
  std::optional<HostSettings> settings = report_log_settings();
  report_areas(caller);
  if (caller && settings) {
    report_next_run(*settings, stamp.value_or(format_stamp(setting_.now)), *caller);
  }
  return failed_ ? kCheckHostFileMissing : 0;
}

}  // namespace

int check_host(const CheckSetting& setting, std::ostream& out, std::ostream& errors) {
  Check check(setting, out, errors);
  return check.run();
}

}  // namespace morvelix
