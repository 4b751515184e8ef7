// The text report: the facts gathered once, section by section in the order a run reads
// the host's files (stamp, EXITINFO.BBS, CONFIG.RA, FILES.RA, the log), then what the next
// run would do with each upload. The errors and warnings follow on their own stream, and
// the count of them closes the report.
#include "check/check.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "check/check_facts.h"
#include "check/check_messages.h"
#include "data/text_rules.h"
#include "dupes/listing.h"
#include "terminal/fossil_driver.h"

namespace morvelix {

namespace {

// "1 error", "2 warnings".
std::string counted(std::size_t number, std::string_view thing) {
  // Only a count of one goes without the "s", so zero reads "0 errors"; a thing whose plural is
  // not made with a plain "s" would come out wrong.
  return std::to_string(number) + " " + std::string(thing) + (number == 1 ? "" : "s");
}

// Prints facts that are gathered already: the methods read facts_ and write to out_, and none of
// them looks at the host. Both are references, so the facts and the stream must outlive the
// object.
class TextReport {
 public:
  TextReport(const CheckFacts& facts, std::ostream& out) : facts_(facts), out_(out) {}

  void write() {
    out_ << "MORVELIX check of " << facts_.linux_directory << " (nothing is written)\n\n";
    write_mappings();
    write_rule();
    write_records();
    write_index();
    write_link();
    write_stamp();
    write_caller();
    write_log_settings();
    write_areas();
    // write_next_run reads facts_.log without testing it, so this guard has to stay in front of
    // the call. Gathering asks the same question before it collects any upload.
    if (run_reaches_log(facts_)) write_next_run();
  }

 private:
  void write_mappings() {
    out_ << "Drives and ports\n";
    for (const Mapping& mapping : facts_.mappings) {
      // The two paddings make the values line up for a name of one character: "  COM1:     " and "
      // drive C:  " are both 12 characters wide.
      out_ << (mapping.port ? "  COM" : "  drive ") << mapping.name
           << (mapping.port ? ":     " : ":  ") << mapping.value;
      // Only drives are marked here. Whether a port opens is told under the caller link, and just
      // for the port the run would use.
      if (!mapping.port && !mapping.exists) out_ << "  (no directory there)";
      out_ << "\n";
    }
    // A variable that has the drive prefix but names no drive is gathered apart from the mappings,
    // so this line can appear although such a variable is set.
    if (facts_.mappings.empty()) {
      out_ << "  none set: no drive letter names a directory; COM<n> is /dev/ttyS<n-1>\n";
    }
  }

  void write_rule() {
    out_ << "\nDuplicate rule\n";
    for (const SettingReading& setting : facts_.policy.settings) {
      char row[64];
      // The row takes 29 characters while the name has at most 26; a longer name pushes the value
      // to the right, and snprintf cuts one of more than 60 to fit the buffer. The temporary
      // string lives until the call is over, so its c_str() is good for the whole of it.
      std::snprintf(row, sizeof row, "  %-26s ", std::string(setting.variable).c_str());
      out_ << row << escape_unprintable(setting.in_effect)
           << (setting.is_default ? "  (default)" : "") << "\n";
      for (const std::string& problem : setting.problems) {
        out_ << "    not understood: " << problem << "\n";
      }
    }
    for (const std::string& line : facts_.skips_naming_nothing) {
      out_ << "    names nothing: " << line << "\n";
    }
  }

  void write_records() {
    const RecordFacts& records = facts_.records;
    out_ << "\nJournal and quarantine\n";
    // A reason against writing goes before the question whether the journal exists: one that
    // exists but is refused or write-protected must not be shown as appended to.
    out_ << "  journal     " << records.journal_linux_path << ", "
         << (!records.journal_unwritable.empty() ? records.journal_unwritable
             : records.journal_exists            ? "appended to"
                                                 : "made by the next run")
         << "\n";
    // The refusal has to be tested first, because gathering also fills quarantine_linux_path for a
    // refused quarantine, with the path that was refused. Testing the path first would show that
    // directory as the one in use.
    if (!records.quarantine_refusal.empty()) {
      out_ << "  quarantine  refused: " << records.quarantine_refusal << "\n";
    } else if (!records.quarantine_linux_path) {
      out_ << "  quarantine  not set: duplicate uploads are deleted\n";
    } else {
      out_ << "  quarantine  " << *records.quarantine_linux_path << ", "
           << (records.quarantine_unwritable.empty() ? "duplicate uploads are moved here"
                                                     : records.quarantine_unwritable)
           << "\n";
    }
  }

  void write_index() {
    // There are no index facts unless the policy has the content rule or the archive rule; without
    // them the section leaves the index out.
    if (!facts_.index) return;
    const IndexFacts& index = *facts_.index;
    out_ << "  index       " << index.linux_path << ", ";
    const bool writable = index.unwritable.empty();
    // Each case finishes the line begun above. kUnreadable is a file that exists but did not open,
    // with the reason in why; kMissing is one that does not exist, and for it gathering clears
    // why.
    switch (index.found) {
      case IndexFound::kMissing:
        out_ << "not there yet: "
             << (writable ? "the next run makes it" : "the next runs search the areas without it")
             << ", morvelix-index builds it whole\n";
        break;
      case IndexFound::kUnreadable:
        out_ << "cannot be read (" << index.why << "): "
             << (writable ? "the next run makes it again"
                          : "the next runs search the areas without it")
             << ", morvelix-index builds it whole\n";
        break;
      case IndexFound::kOpened:
        // write_coverage ends the line itself, so no newline is added here.
        write_coverage(index.coverage);
        break;
    }
    // An index can open for reading and still be closed to writing, so this is told whatever was
    // found, on a line of its own.
    if (!writable) {
      out_ << "              it " << index.unwritable
           << ": the next runs keep nothing they read in it\n";
    }
  }

  // "120 of 150 files of the areas indexed and fresh (...)": what of the areas the next run
  // takes from the index without reading the file again.
  void write_coverage(const IndexCoverage& coverage) {
    out_ << coverage.indexed << " of " << coverage.files << " files of the areas indexed and fresh";
    if (coverage.partial > 0) {
      out_ << ", " << coverage.partial << " in part (a hash or a listing the next run reads "
           << "when it needs it)";
    }
    if (coverage.stale > 0) {
      out_ << ", " << coverage.stale << " changed since (or indexed in the second they were "
           << "written)";
    }
    out_ << "; " << coverage.archives << (coverage.archives == 1 ? " archive" : " archives")
         << " known, " << coverage.archives_listed << " with their members listed";
    // With 120 of 150 files indexed, 30 are left to read and this part is added; with 150 of 150,
    // or no files at all, the sentence ends after the archives.
    if (coverage.indexed < coverage.files) {
      out_ << "; the next run reads the rest as it needs them, morvelix-index reads them all";
    }
    out_ << "\n";
  }

  void write_link() {
    const LinkFacts& link = facts_.link;
    out_ << "\nCaller link (the command line)\n";
    // For a local run gathering stops before it looks up the device or tries to open it, so there
    // is nothing more to print.
    if (link.speed <= 0) {
      out_ << "  speed " << link.speed << ": a local run, the caller link is not opened\n";
      return;
    }
    out_ << "  speed " << link.speed << ", " << com_name(link.port) << ": "
         << link.device_linux_path << ", "
         << (link.opens ? "a terminal that opens" : why_port_fails(link)) << "\n";
  }

  void write_stamp() {
    out_ << "\nLast run (" << kStampFileName << ")\n";
    if (facts_.stamp) {
      out_ << "  stamp:           " << in_quotes(*facts_.stamp) << "\n";
    } else {
      out_ << "  none: " << kStampFileName << trouble_text(facts_.stamp_trouble)
           << "; the next run takes only entries from its own time on\n";
    }
    // A time set in the policy is taken ahead of the stamp when the run is predicted, so the stamp
    // shown above need not be the one in effect.
    if (std::optional<std::string> line = since_line(facts_.policy)) out_ << "  " << *line << "\n";
  }

  void write_caller() {
    out_ << "\nCaller (" << kExitInfoName << ")\n";
    // Every trouble returns from here. What is left is kNone, which gathering leaves only when
    // EXITINFO.BBS is writable and its counters were read, so facts_.caller can be read below
    // without a test.
    switch (facts_.caller_trouble) {
      case HostFileTrouble::kNone:
        break;
      case HostFileTrouble::kMissing:
      case HostFileTrouble::kUnopenable:
        out_ << "  not readable\n";
        return;
      case HostFileTrouble::kNotWritable:
        out_ << "  not writable\n";
        return;
      // The size is given as 0 when the system could not tell it.
      case HostFileTrouble::kTooShort:
        out_ << "  only " << facts_.exitinfo_size << " bytes: the counters end at byte "
             << kCountersEnd << "\n";
        return;
    }
    const UserCounters& counters = facts_.caller->counters;
    out_ << "  security " << counters.security << ", uploads " << counters.uploads << ", upload KB "
         << counters.upload_kb << ", today KB " << counters.today_kb << "\n";
    // The caller is exempt from the set level upwards: with a setting of 100, security 100 is
    // exempt and 99 is not. The flag is true only when the setting exists, which makes reading
    // exempt_security here valid.
    if (facts_.caller->exempt) {
      out_ << "  exempt (" << kExemptVariable << "=" << *facts_.policy.policy.exempt_security
           << "): the next run checks none of this caller's uploads\n";
    }
  }

  void write_log_settings() {
    out_ << "\nActivity log (" << kConfigName << ")\n";
    // Empty only when CONFIG.RA could not be read. A log that CONFIG.RA names but that does not
    // open still has its facts, and its state is told in the lines below.
    if (!facts_.log) {
      out_ << "  not readable\n";
      return;
    }
    const HostSettings& settings = facts_.log->settings;
    out_ << "  path:    " << in_quotes(settings.log_path) << "\n";
    out_ << "  layout:  "
         << (settings.log_style == LogStyle::kDayHeader
                 ? "day-header (a header line opens each day)"
                 : "dated-line (every entry carries its day)")
         << "\n";
    out_ << "  on disk: "
         << (settings.log_path.empty() ? std::string("none: CONFIG.RA names no log")
                                       : on_disk_text(facts_.log->resolution, settings.log_path))
         << "\n";
  }

  // "sees", "no" or "skipped" (left out by MORVELIX_SKIP_AREAS): whether the next run
  // searches `area` for the caller; "?" without one.
  std::string_view area_seen(const AreaFacts& area) const {
    // Both tests are needed: when EXITINFO.BBS can be read but not written, the exclusions are
    // filled in, yet the run would not get as far as searching.
    if (facts_.caller_trouble != HostFileTrouble::kNone || !area.exclusion) return "?";
    // A blank path and an upload directory count as seen in this column; the end of the row says
    // that such an area is not searched.
    switch (*area.exclusion) {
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

  void write_areas() {
    out_ << "\nFile areas (" << kAreaListName << ")\n";
    if (!facts_.areas) {
      out_ << "  not readable\n";
      return;
    }
    const std::vector<AreaFacts>& areas = *facts_.areas;
    if (areas.empty()) {
      out_ << "  no area: no upload can be found to be a duplicate\n";
      return;
    }
    // Starting at the 8 characters of the heading keeps path_width - 8 below from wrapping round.
    // With C:\FILES\UPLOAD as the longest path, the width is 15 and the heading gets 7 spaces.
    std::size_t path_width = std::string_view("DOS path").size();
    for (const AreaFacts& area : areas) {
      // The escaped text is measured because that is what gets printed; escaping can change the
      // length, and the padding below subtracts the escaped size from this width.
      path_width = std::max(path_width, escape_unprintable(area.record.area_path).size());
    }
    char row[64];
    // The widths must match those of the row format below. "skipped", with 7 characters, just
    // fills the caller column.
    std::snprintf(row, sizeof row, "  %4s %8s %-7s ", "area", "security", "caller");
    out_ << row << std::string("DOS path").append(path_width - 8, ' ') << "  directory\n";
    int number = 0;
    for (const AreaFacts& area : areas) {
      const std::string sees(area_seen(area));
      // The number is the record's place in the list, counted from 1. Blank slots are counted too,
      // so the areas after them keep their numbers.
      std::snprintf(row, sizeof row, "  %4d %8d %-7s ", ++number, area.record.area_security,
                    sees.c_str());
      const std::string path = escape_unprintable(area.record.area_path);
      out_ << row << path << std::string(path_width - path.size(), ' ') << "  "
           << (area.blank ? "blank: an unused slot, never searched"
                          : on_disk_text(area.resolution, area.record.area_path));
      // An empty exclusion, as when there is no caller, compares unequal and adds nothing.
      if (area.exclusion == AreaExclusion::kUploadDirectory) {
        out_ << ", not searched (upload directory)";
      }
      out_ << "\n";
    }
  }

  // Serves the retried uploads and those of the log alike; facts.retry tells them apart. The tests
  // follow the order in which gathering gives up on an upload, and each one returns, so the later
  // lines can rely on what the earlier ones ruled out.
  void write_upload(const UploadFacts& facts) {
    const UploadEntry& upload = facts.entry;
    out_ << "    " << escape_unprintable(upload.file_name) << "\n";
    out_ << "      log path:  " << escape_unprintable(upload.full_path) << "\n";
    out_ << "      on disk:   " << on_disk_text(facts.resolution, upload.full_path) << "\n";
    if (facts.retry) {
      out_ << "      kept by:   the run " << escape_unprintable(facts.retry->line.run)
           << "; tried again first, unseen, charged to nobody\n";
      // Reached by retried uploads only, since write_next_run sorts out such paths of the log
      // before it calls this.
      if (!facts.is_upload) {
        out_ << "      skipped: a path with a \".\" or \"..\" component is not an upload\n";
        return;
      }
      // The mark comes from comparing the size now with the size recorded when the upload was
      // kept.
      if (facts.changed) {
        out_ << "      passed over: not the file that was kept (" << facts.retry->then.size
             << " bytes then)\n";
        return;
      }
    }
    // Matched by device and inode, not by path, so it holds for a log entry that spells the path
    // differently.
    if (facts.tried_again) {
      out_ << "      passed over: tried again above, as a kept upload\n";
      return;
    }
    // Must come before the test of the decision: a retried upload that is absent has none, and
    // would be reported as stopping the run.
    if (!facts.present) {
      out_ << "      passed over: not on disk; the caller is neither told nor charged\n";
      return;
    }
    if (!facts.decision) {
      out_ << "      the run would stop here: FILES.RA cannot be opened\n";
      return;
    }
    const UploadDecision& decision = *facts.decision;
    if (!decision.note.empty()) {
      out_ << "      note:      " << escape_unprintable(decision.note) << "\n";
    }
    // A reason that keeps the upload returns from its case; the five that break are the duplicates
    // described below. A new reason needs a case of its own, or it falls through and is written as
    // a duplicate, reading a match it may not have.
    switch (decision.reason) {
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
        out_ << "      kept: " << escape_unprintable(found_path(*decision.found))
             << " has the base name but other bytes\n";
        return;
      case DecisionReason::kUploadUnreadable:
        out_ << "      kept: the upload is not there to compare its bytes\n";
        return;
      // The pair holds the path that could not be read and the error number for strerror.
      case DecisionReason::kReadFailure:
        out_ << "      kept: " << escape_unprintable(decision.read_failure->first)
             << " cannot be read to compare its bytes ("
             << std::strerror(decision.read_failure->second) << ")\n";
        return;
      case DecisionReason::kSameBaseName:
      case DecisionReason::kSameName:
      case DecisionReason::kSameContent:
      case DecisionReason::kSameBytes:
      case DecisionReason::kSameMembers:
        break;
    }
    const DuplicateMatch& match = *decision.found;
    out_ << "      duplicate: " << escape_unprintable(found_path(match)) << ", " << match.kilobytes
         << " KB, in area " << escape_unprintable(match.area.area_path) << "\n";
    if (!match.evidence.empty()) {
      out_ << "      evidence:  " << escape_unprintable(match.evidence) << "\n";
    }
    // Comes before the test of in_file_area, which gathering works out only for uploads it would
    // remove.
    if (decision.verdict == Verdict::kReport) {
      out_ << "      reported only (" << kActionVariable << "=report): nothing would be removed\n";
      return;
    }
    if (!facts.in_file_area) {
      out_ << "      skipped: " << escape_unprintable(upload.upload_dir)
           << " is no file area and holds no " << kListingName << "\n";
      return;
    }
    const std::string listing = escape_unprintable(listing_path(upload.upload_dir));
    // No count means there is no listing; a listing without a line for this upload gives "0 lines"
    // instead.
    if (!facts.listing_entries) {
      out_ << "      would delete the upload; " << listing << " is not there\n";
      return;
    }
    const int entries = *facts.listing_entries;
    out_ << "      would drop " << entries << (entries == 1 ? " line" : " lines") << " of "
         << listing << " and delete the upload\n";
  }

  void write_next_run() {
    out_ << "\nThe next run\n";
    const LogFacts& log = *facts_.log;
    // Gathering collects no uploads when the log does not open, so the lists below would be empty.
    if (!log.opens) {
      out_ << "  would stop: the log cannot be opened\n";
      return;
    }
    out_ << "  day marker:      " << in_quotes(log.markers.day_marker) << "\n";
    out_ << "  time threshold:  " << in_quotes(log.markers.time_threshold) << "\n";
    if (!facts_.retries.empty()) {
      out_ << "  kept uploads of the journal, tried again first:\n";
      for (const UploadFacts& retry : facts_.retries) write_upload(retry);
    }
    out_ << "  uploads since the stamp:\n";
    bool any = false;
    bool reported = false;
    for (const UploadFacts& upload : facts_.uploads) {
      // These entries do not set any, so "none" can still follow them when the log holds no other
      // upload.
      if (!upload.is_upload) {
        out_ << "    " << escape_unprintable(upload.entry.full_path)
             << ": skipped, a path with a \".\" or \"..\" component is not an upload\n";
        continue;
      }
      any = true;
      write_upload(upload);
      // An entry that is absent from the disk can carry a decision as well, so present is asked
      // too.
      reported = reported || (upload.present && upload.decision &&
                              upload.decision->verdict == Verdict::kReport);
    }
    if (!any) out_ << "    none\n";
    // Set only when an upload of the log would be removed. Removing a retried one is charged to
    // nobody and leaves the counters unset.
    if (const std::optional<UserCounters>& counters = facts_.written_back) {
      out_ << "  counters written back: uploads " << counters->uploads << ", upload KB "
           << counters->upload_kb << ", today KB " << counters->today_kb << "\n";
    } else if (reported) {
      out_ << "  duplicates reported only: EXITINFO.BBS would be left as it is\n";
    } else {
      out_ << "  no duplicate: EXITINFO.BBS would be left as it is\n";
    }
  }

  const CheckFacts& facts_;
  std::ostream& out_;
};

}  // namespace

int check_host(const CheckSetting& setting, std::ostream& out, std::ostream& errors) {
  // Everything is gathered before the first line is printed, and the report and the messages are
  // both made from these same facts, so they cannot disagree about the state of the host.
  const CheckFacts facts = gather_check_facts(setting);
  const CheckMessages messages = check_messages(facts);
  TextReport(facts, out).write();
  write_messages(messages, errors);
  // The totals go to the report's stream, after the messages have gone to theirs.
  out << "\n"
      << counted(messages.errors.size(), "error") << ", "
      << counted(messages.warnings.size(), "warning") << "\n";
  return check_status(messages);
}

}  // namespace morvelix
