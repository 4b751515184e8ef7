// Gathering the facts. The host's files are read in the order a run reads them, through the
// run's own readers, log scan and decision, on a copy of the counters.
#include "check/check_facts.h"

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "check/read_only_files.h"
#include "data/dos_path.h"
#include "data/stamp.h"
#include "dupes/listing.h"

namespace morvelix {

namespace {

constexpr std::size_t kStampTextLength = 24;
constexpr std::string_view kExclusionNames[] = {"searched", "caller-security", "blank-path",
                                                "skip-setting", "upload-directory"};

class Gatherer {
 public:
  explicit Gatherer(const CheckSetting& setting) : setting_(setting), files_(setting.files) {}

  CheckFacts gather() {
    facts_.directory = setting_.current_directory;
    facts_.policy = read_policy(setting_.environment);
    std::optional<LastRunStamp> stamp = read_stamp(files_);
    if (stamp) facts_.stamp = stamp_text(*stamp);
    gather_caller();
    // MORVELIX_SINCE stands in for the stamp.
    const LastRunStamp scanned_from =
        facts_.policy.policy.since.value_or(stamp.value_or(format_stamp(setting_.now)));
    gather_log(scanned_from);
    gather_areas();
    // The run reads the log only with EXITINFO.BBS open for update.
    if (facts_.caller && facts_.caller->writable && facts_.log && facts_.log->opens) {
      gather_uploads(scanned_from);
    }
    return std::move(facts_);
  }

 private:
  Resolution resolve(std::string_view dos_path, bool directory) const {
    Resolution resolution;
    resolution.linux_path =
        resolve_dos_path(setting_.environment, dos_path, setting_.current_directory);
    if (resolution.linux_path) {
      std::error_code failure;
      resolution.exists = directory
                              ? std::filesystem::is_directory(*resolution.linux_path, failure)
                              : std::filesystem::is_regular_file(*resolution.linux_path, failure);
    }
    return resolution;
  }

  static std::string stamp_text(const LastRunStamp& stamp) {
    std::string_view text(stamp.data(), std::min(stamp.size(), kStampTextLength));
    return std::string(text.substr(0, text.find_first_of(std::string_view("\n\0", 2))));
  }

  void gather_caller() {
    std::unique_ptr<Stream> exitinfo = files_.open(kExitInfoName, OpenMode::kBinaryRead);
    if (!exitinfo) return;
    const std::optional<UserCounters> counters = read_counters(*exitinfo);
    exitinfo->close();
    // A record without every counter is no caller: the run takes its EXITINFO.BBS exit.
    if (!counters) return;
    CallerFacts caller{.counters = *counters, .writable = false, .exempt = false};
    const Policy& policy = facts_.policy.policy;
    caller.exempt = policy.exempt_security && caller.counters.security >= *policy.exempt_security;
    // The run opens it for update; asked of the system without opening it so.
    Resolution resolution = resolve(kExitInfoName, false);
    caller.writable =
        resolution.linux_path && ::access(resolution.linux_path->c_str(), R_OK | W_OK) == 0;
    facts_.caller = caller;
  }

  void gather_log(const LastRunStamp& stamp) {
    std::optional<HostSettings> settings = read_host_settings(files_);
    if (!settings) return;
    LogFacts log{.settings = *settings,
                 .resolution = resolve(settings->log_path, false),
                 .opens = false,
                 .markers = build_markers(stamp, settings->log_style)};
    std::unique_ptr<Stream> opened = open_log(files_, settings->log_path);
    log.opens = opened != nullptr;
    if (opened) opened->close();
    facts_.log = std::move(log);
  }

  void gather_areas() {
    std::unique_ptr<Stream> list = open_area_list(files_);
    if (!list) return;
    const SkipList skips(files_, facts_.policy.policy);
    std::vector<AreaFacts> areas;
    while (std::optional<AreaRecord> area = read_area_record(*list)) {
      AreaFacts facts{
          .record = *area, .resolution = resolve(area->area_path, true), .exclusion = std::nullopt};
      // A blank path is an unused slot: it names no directory, not the current one.
      std::string searched;
      if (area_exclusion(files_, *area, std::numeric_limits<std::int16_t>::max(), skips,
                         searched) == AreaExclusion::kBlankPath) {
        facts.resolution = Resolution{};
      }
      if (facts_.caller) {
        std::string path;
        facts.exclusion =
            area_exclusion(files_, *area, facts_.caller->counters.security, skips, path);
      }
      areas.push_back(std::move(facts));
    }
    list->close();
    facts_.areas = std::move(areas);
  }

  void gather_uploads(const LastRunStamp& stamp) {
    std::unique_ptr<Stream> log = open_log(files_, facts_.log->settings.log_path);
    if (!log) return;
    UserCounters counters = facts_.caller->counters;
    bool removals = false;
    LogScanner scanner(stamp, facts_.log->settings.log_style);
    scan_log(*log, scanner, [&](const UploadEntry& upload) {
      // As the run: a path with a dot component is no upload.
      if (has_dot_component(upload.full_path)) return true;
      UploadFacts facts{.entry = upload,
                        .resolution = resolve(upload.full_path, false),
                        .decision = decide(files_, upload, counters, facts_.policy.policy),
                        .listing_entries = std::nullopt};
      const bool stops = !facts.decision;
      if (facts.decision && facts.decision->verdict == Verdict::kRemove) {
        take_out_removed_upload(counters, files_.size_of(upload.full_path).value_or(0));
        facts.listing_entries = count_listing_entries(files_, upload.upload_dir, upload.file_name);
        removals = true;
      }
      facts_.uploads.push_back(std::move(facts));
      return !stops;
    });
    log->close();
    facts_.uploads_scanned = true;
    if (removals) facts_.written_back = counters;
  }

  const CheckSetting& setting_;
  ReadOnlyFiles files_;
  CheckFacts facts_;
};

}  // namespace

CheckFacts gather_check_facts(const CheckSetting& setting) { return Gatherer(setting).gather(); }

std::string_view exclusion_name(AreaExclusion exclusion) {
  return kExclusionNames[static_cast<std::size_t>(exclusion)];
}

}  // namespace morvelix
