// The errors and warnings, taken from the facts in the order the report shows them: the
// rule, the records, the link, the host files, the areas, then the next run's uploads.
#include "check/check_messages.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "data/dos_path.h"
#include "data/stamp.h"
#include "data/text_rules.h"
#include "dupes/journal_words.h"
#include "dupes/listing.h"
#include "terminal/fossil_driver.h"
#include "terminal/status_screen.h"

namespace morvelix {

namespace {

// Judges the gathered facts and words each finding once, so that both reports and the exit status
// rest on the same messages. Judge walks the facts in a fixed order, and its error and warn add
// each finding to two lists: the prefixed lines for standard error, and the bare texts kept apart
// as errors or warnings. check_status then looks at the bare lists and write_messages prints the
// lines. The functions after Judge word single facts, such as a path, a port or an upload's
// decision; Judge uses several of them itself.
constexpr char kProgram[] = "morvelix-check: ";
constexpr char kWarning[] = "warning: ";

// The consequence of a host file the run cannot open: the run's own message, quoted.
std::string stop_with(std::string_view name) {
  std::string text = "the next run would stop with \"";
  text += access_denied_text(name);
  text += '"';
  return text;
}

// "03 Jan" of the stamp text "Thu Jan 03 14:05:09 1991".
std::string stamp_day_and_month(std::string_view stamp) {
  // In "Thu Jan 03 14:05:09 1991" the month is the 3 characters from index 4 and the day the 2
  // from index 8, so 10 characters are needed. A shorter text is shown whole, since substr would
  // throw when its start lies past the end.
  if (stamp.size() < 10) return std::string(stamp);
  return std::string(stamp.substr(8, 2)) + " " + std::string(stamp.substr(4, 3));
}

// Serves for one judgement: judge() moves the collected messages out, so a second call on the same
// object would not start from a known state.
class Judge {
 public:
  explicit Judge(const CheckFacts& facts) : facts_(facts) {}

  // The order of these calls is the order of the messages, and the tests compare the resulting
  // text. judge_next_run reads facts_.log without testing it, so it must stay behind
  // run_reaches_log.
  CheckMessages judge() {
    for (const SettingReading& setting : facts_.policy.settings) {
      for (const std::string& problem : setting.problems) {
        // A value that makes the run remove nothing is as much a fault as a stop.
        setting.removes_nothing ? error(problem) : warn(problem);
      }
    }
    for (const std::string& line : facts_.skips_naming_nothing) warn(line);
    judge_drive_variables();
    judge_records();
    for (std::string& line : link_warnings(facts_.link)) warn(std::move(line));
    judge_stamp();
    judge_host_files();
    judge_areas();
    if (run_reaches_log(facts_)) judge_next_run();
    return std::move(messages_);
  }

 private:
  // The prefixed line is built before the text is moved into the list; the other way round the
  // line would lose its message.
  void error(std::string text) {
    messages_.lines.push_back(kProgram + text);
    messages_.errors.push_back(std::move(text));
  }

  // A host file's error: `what` is wrong, and the next run's stop follows `consequence`.
  void error(std::string_view what, std::string_view consequence) {
    std::string text(what);
    text += "; ";
    text += consequence;
    error(std::move(text));
  }

  // The word "warning: " goes into the printed line alone. The bare text has no need of it,
  // because the list it stands in already tells warnings from errors.
  void warn(std::string text) {
    messages_.lines.push_back(std::string(kProgram) + kWarning + text);
    messages_.warnings.push_back(std::move(text));
  }

  // A drive is mapped by one upper-case letter; any other name maps nothing, and the
  // areas on the drive it was meant for are not found.
  void judge_drive_variables() {
    // Each name must hold at least the prefix, or substr throws. For MORVELIX_DRIVE_c the tail is
    // "c", one letter, so the advice names the upper-case variable; for a tail such as "CD", or an
    // empty one, it explains the form of the name instead.
    for (const std::string& name : facts_.unread_drive_variables) {
      const std::string_view tail = std::string_view(name).substr(kDriveVariablePrefix.size());
      std::string text = escape_unprintable(name) + " maps no drive";
      // The cast is needed because isalpha is undefined for a negative char, which a byte above
      // 127 can be.
      if (tail.size() == 1 && std::isalpha(static_cast<unsigned char>(tail[0])) != 0) {
        text += " (set " + drive_variable(tail[0]) + ": the drive letter is upper case)";
      } else {
        text += " (a drive is named by one letter, as in MORVELIX_DRIVE_C)";
      }
      warn(std::move(text));
    }
  }

  void judge_records() {
    const RecordFacts& records = facts_.records;
    // The unwritable texts double as flags: empty means no trouble, and otherwise they are the
    // words that follow the path in the message.
    if (!records.journal_unwritable.empty()) {
      warn("the journal " + records.journal_linux_path + " " + records.journal_unwritable +
           "; the next run keeps every duplicate");
    }
    // A refusal is a complete message and comes first, so a refused quarantine is not also
    // reported as unwritable.
    if (!records.quarantine_refusal.empty()) {
      warn(records.quarantine_refusal);
    } else if (records.quarantine_linux_path && !records.quarantine_unwritable.empty()) {
      warn("the quarantine " + *records.quarantine_linux_path + " " +
           records.quarantine_unwritable + "; the next run keeps each duplicate");
    }
  }

  void judge_stamp() {
    // A stamp that cannot be opened gets this one warning; the test below leaves that case out so
    // that the same file is not reported twice.
    if (facts_.stamp_trouble == HostFileTrouble::kUnopenable) {
      warn(std::string(kStampFileName) + " (" + facts_.stamp_linux_path +
           ") cannot be opened for reading; the next run takes only the uploads logged from its "
           "own time on, none of those since the previous run (let the door's user read and "
           "write it)");
    }
    if (!facts_.stamp_unwritable.empty() && facts_.stamp_trouble != HostFileTrouble::kUnopenable) {
      warn(std::string(kStampFileName) + " (" + facts_.stamp_linux_path + ") " +
           facts_.stamp_unwritable +
           (facts_.stamp ? "; the stamp never moves on, so every run takes the same uploads again"
                         : "; every run takes only the uploads logged from its own time on") +
           " (let the door's user write it)");
    }
    // What follows judges the time in the stamp, so without one there is nothing more to say.
    if (!facts_.stamp) return;
    const std::string shown = in_quotes(*facts_.stamp);
    const std::string mend = std::string("; run once with ") + kSinceVariable +
                             "='YYYY-MM-DD hh:mm:ss' (the time to take the uploads from), which "
                             "writes a good stamp";
    // With the limit at 31, a stamp 31 days old is not reported and one of 32 is. What an old
    // stamp means depends on the log: under day headers the uploads since then are taken, while
    // dated lines are matched by day and month, so a stamp of 03 Jan 1991 read in January 1992 may
    // start at a line of 03 Jan 1992.
    if (facts_.stamp_days_old) {
      std::string text = "the stamp " + shown + " is " + std::to_string(*facts_.stamp_days_old) +
                         " days old, more than " + std::to_string(kStampOldDays) + ": ";
      // When no dated line has the stamp's day, nothing is taken and so nothing is charged to the
      // caller; this branch therefore returns before the warning about the counters.
      if (old_stamp_missing_from_dated_log()) {
        warn(text + "no line of the log begins " + in_quotes(facts_.log->markers.day_marker) +
             ", so the next run takes no upload from it" + mend);
        return;
      }
      if (facts_.log && facts_.log->settings.log_style != LogStyle::kDayHeader) {
        // A dated line names its day and month, never its year.
        text +=
            "the log's dated lines carry no year, so the next run takes the uploads from "
            "the log's first line of " +
            std::string(stamp_day_and_month(*facts_.stamp)) +
            ", of whatever year, which need not be the stamp's";
      } else {
        text += "the next run takes every upload logged since then, whichever caller made it";
      }
      warn(text + ", and takes each duplicate it removes out of this caller's counters" + mend);
    }
    // A text that is no valid time is told as that, and is not also compared with the clock.
    if (facts_.stamp_no_time) {
      warn(std::string("the stamp ") + shown + " in " + kStampFileName +
           " is no time the door writes; the next run takes the uploads by a day and time it "
           "cannot trust" +
           mend);
    } else if (facts_.stamp_later_than) {
      warn("the stamp " + shown + " is later than now (" + *facts_.stamp_later_than +
           "); the next run takes no upload logged before it (is the clock right?)" + mend);
    }
  }

  // An old stamp whose day no dated line of the log has: the stamp, not the log, is to mend.
  bool old_stamp_missing_from_dated_log() const {
    // uploads_scanned is part of the test because day_reached says something about the log only
    // once the log has been read. judge_stamp uses the answer to word its warning, and
    // judge_next_run uses it to avoid blaming the log for the same trouble.
    return facts_.stamp_days_old && facts_.log &&
           facts_.log->settings.log_style != LogStyle::kDayHeader && facts_.uploads_scanned &&
           !facts_.day_reached;
  }

  void judge_host_files() {
    const std::string exitinfo(kExitInfoName);
    // Each trouble with the caller's record ends in the same quoted stop; only the first half of
    // the message differs. A record that can be read but not written is an error too, because the
    // run opens it for update.
    switch (facts_.caller_trouble) {
      case HostFileTrouble::kNone:
        break;
      case HostFileTrouble::kMissing:
      case HostFileTrouble::kUnopenable:
        error(exitinfo + std::string(trouble_text(facts_.caller_trouble)), stop_with(exitinfo));
        break;
      case HostFileTrouble::kNotWritable:
        error(exitinfo + " cannot be opened for update", stop_with(exitinfo));
        break;
      case HostFileTrouble::kTooShort:
        error(exitinfo + " holds " + std::to_string(facts_.exitinfo_size) +
                  " bytes, too few for the caller's counters (" + std::to_string(kCountersEnd) +
                  ")",
              stop_with(exitinfo));
        break;
    }
    // No log facts means that the configuration which names the log could not be read. The log
    // file itself is judged later, in judge_log.
    if (!facts_.log) {
      error(std::string(kConfigName) + std::string(trouble_text(facts_.log_trouble)),
            stop_with(kConfigName));
    }
  }

  void judge_areas() {
    // Without the area list the run still starts and stops at its first upload, so the consequence
    // is worded differently from that of the other host files. There are no areas to go through,
    // hence the return.
    if (!facts_.areas) {
      error(std::string(kAreaListName) + std::string(trouble_text(facts_.areas_trouble)),
            std::string("the next run would stop at its first upload with \"")
                .append(access_denied_text(kAreaListName))
                .append("\""));
      return;
    }
    int number = 0;
    std::set<char> missing_drives;
    for (const AreaFacts& area : *facts_.areas) {
      // The number is raised before blank slots are skipped, so it stays the record's place in
      // FILES.RA: with slot 2 blank, the next one is still called area 3.
      const std::string area_name = "area " + std::to_string(++number);
      // A blank path is an unused slot of FILES.RA, not a mistake.
      if (area.blank || area.resolution.exists) continue;
      const std::string told = area_name + " (" + escape_unprintable(area.record.area_path) +
                               "): " + on_disk_text(area.resolution, area.record.area_path) +
                               "; the next run finds no duplicate there";
      // No Linux path means that the drive is not mapped. The text from on_disk_text already names
      // the variable to set, so no further advice is added, and each such area gets its own
      // warning.
      if (!area.resolution.linux_path) {
        warn(told);
      } else if (area.unmapped_drive_target) {
        // A drive mapped to a directory that is not there is one mistake, told once.
        const char letter = drive_letter(area.record.area_path);
        // insert gives false for a letter already in the set, so three areas on a drive D: mapped
        // to a missing directory give one warning.
        if (!missing_drives.insert(letter).second) continue;
        const std::string drive(1, letter);
        warn("drive " + drive + ": is mapped to " + *area.unmapped_drive_target +
             ", which is not a directory; the next run finds no duplicate in its areas (set " +
             drive_variable(letter) + " to the directory drive " + drive + ": stands for)");
      } else {
        warn(told + " (create the directory, or correct the area's path in the host)");
      }
    }
  }

  void judge_next_run() {
    const LogFacts& log = *facts_.log;
    // A log that does not open stops the run before it takes an upload, so warnings about upload
    // directories or the stamp's day would describe steps that are not reached.
    if (!log.opens) {
      judge_log(log);
      return;
    }
    for (const UploadFacts& upload : facts_.uploads) {
      if (!upload.directory) continue;
      const std::string& dos_path = upload.entry.upload_dir;
      const std::string shown = escape_unprintable(dos_path);
      const Resolution& directory = upload.directory->resolution;
      // Existence is tested before the blocker. A directory that exists has a Linux path, which
      // the second message reads without a test.
      if (!directory.exists) {
        warn("the upload directory " + shown + ": " + on_disk_text(directory, dos_path) +
             "; the next run could remove no duplicate from it");
      } else if (upload.directory->blocker) {
        warn("the upload directory " + shown + " (" + *directory.linux_path + "): " +
             *upload.directory->blocker + "; the next run could not remove a duplicate there");
      }
    }
    // A wrong stamp is told as such, not as a trimmed log.
    const bool stamp_wrong =
        facts_.stamp_no_time || facts_.stamp_later_than || old_stamp_missing_from_dated_log();
    // A start time, from the stamp or from the policy, is needed before a day can be missing from
    // the log. The two texts differ because under day headers a later day's header also serves as
    // a start, while in a dated log just the day's own lines do.
    if ((facts_.stamp || facts_.policy.policy.since) && !facts_.day_reached && !stamp_wrong) {
      warn(log.settings.log_style == LogStyle::kDayHeader
               ? "the log holds neither the stamp's day nor a later one (no line begins " +
                     in_quotes(log.markers.day_marker) +
                     "); the next run takes no upload from it. Was the log trimmed or rotated?"
               : "the stamp's day is not in the log (no line begins " +
                     in_quotes(log.markers.day_marker) +
                     "); the next run takes no upload from it, nor from a later day. Was the "
                     "log trimmed or rotated?");
    }
  }

  // The log the next run cannot open: where it was looked for, the system's error, and
  // what to mend.
  void judge_log(const LogFacts& log) {
    const std::string& dos_path = log.settings.log_path;
    const std::string stop = stop_with(escape_unprintable(dos_path));
    if (dos_path.empty()) {
      error(std::string(kConfigName) + " names no activity log",
            stop + " (write the log's path into the host's configuration)");
      return;
    }
    const std::string shown = "the log " + escape_unprintable(dos_path);
    if (!log.resolution.linux_path) {
      error(shown + " cannot be opened: " + on_disk_text(log.resolution, dos_path), stop);
      return;
    }
    std::string fix;
    // A refusal for lack of permission shows that the path leads somewhere, so the advice is about
    // access. Other errors, such as a file that does not exist, point to a wrong path or drive
    // mapping.
    if (log.error == EACCES) {
      fix = "let the door's user read it";
    } else {
      fix = "correct the log's path in the host's configuration";
      // A path without a drive letter gives 0, and then no drive variable could help, so none is
      // suggested.
      if (const char letter = drive_letter(dos_path); letter != 0) {
        fix += std::string(", or set ") + drive_variable(letter) + " to the directory drive " +
               letter + ": stands for";
      }
    }
    error(shown + " (" + *log.resolution.linux_path + ") cannot be opened: " +
              (log.error != 0 ? std::strerror(log.error) : "no reason known"),
          stop + " (" + fix + ")");
  }

  // A reference, so the facts must outlive the Judge; check_messages meets this by using it up
  // within one expression.
  const CheckFacts& facts_;
  CheckMessages messages_;
};

}  // namespace

CheckMessages check_messages(const CheckFacts& facts) { return Judge(facts).judge(); }

int check_status(const CheckMessages& messages) {
  // Errors outrank warnings whatever their number: a host with 1 error and 5 warnings still gives
  // kCheckRunWouldStop.
  if (!messages.errors.empty()) return kCheckRunWouldStop;
  return messages.warnings.empty() ? kCheckAllGood : kCheckWarnings;
}

void write_messages(const CheckMessages& messages, std::ostream& errors) {
  // The lines already carry their prefix and keep the order in which they were found, so a warning
  // can stand before an error, as an area's warning does before the log's error.
  for (const std::string& line : messages.lines) errors << line << "\n";
}

std::vector<std::string> link_warnings(const LinkFacts& link) {
  std::vector<std::string> warnings;
  // A speed of 0 or less gives no link warnings at all, even if the port would not open.
  if (link.speed <= 0) return warnings;
  // Tells of a port argument that was not taken as written. This does not end the judgement: if
  // the resulting port also fails to open, a second warning follows.
  if (link.port_element && !link.port_element->as_written) {
    warnings.push_back(escape_unprintable(link.port_element->written) + " gives " +
                       com_name(link.port) + " (" + link.device_linux_path +
                       "): the door counts ports from P1 for COM1, so write P1 for COM1, P2 "
                       "for COM2");
  }
  if (!link.opens) {
    warnings.push_back(com_name(link.port) + " (" + link.device_linux_path + ") " +
                       why_port_fails(link) + "; the next run would show the caller nothing (set " +
                       kPortVariablePrefix + std::to_string(static_cast<unsigned>(link.port) + 1) +
                       " to the caller's line)");
  }
  return warnings;
}

std::string on_disk_text(const Resolution& resolution, std::string_view dos_path) {
  // An unmapped drive has no Linux path to show, so the text names the variable that would map it.
  // For C: that is "not found: drive C: is not mapped (set MORVELIX_DRIVE_C)"; a path without a
  // drive letter shows "?" in both places.
  if (!resolution.linux_path) {
    const char letter = drive_letter(dos_path);
    const std::string drive = letter != 0 ? std::string(1, letter) : std::string("?");
    const std::string variable =
        letter != 0 ? drive_variable(letter) : std::string(kDriveVariablePrefix) + drive;
    return "not found: drive " + drive + ": is not mapped (set " + variable + ")";
  }
  return resolution.exists ? *resolution.linux_path : "not found (" + *resolution.linux_path + ")";
}

std::string_view trouble_text(HostFileTrouble trouble) {
  // Everything except kUnopenable reads as missing, so a caller must deal with kNotWritable and
  // kTooShort itself, as judge_host_files does.
  return trouble == HostFileTrouble::kUnopenable ? " cannot be opened for reading" : " is missing";
}

std::pair<std::string_view, std::string_view> journal_words_of(const UploadFacts& upload) {
  auto passed_over = [](EntryReason reason) {
    return std::pair{decision_name(Decision::kSkipped), reason_name(reason)};
  };
  // The order of the tests decides which reason is given when several hold: an entry that is no
  // upload is not also looked for on disk, and one that is gone has no change to report.
  if (!upload.is_upload) return passed_over(EntryReason::kNotAnUpload);
  if (!upload.present) return passed_over(EntryReason::kNotOnDisk);
  if (upload.changed) return passed_over(EntryReason::kChangedSinceKept);
  // An upload that passed the tests above and still has no decision is one the run could not judge
  // for want of the area list, so it is given as a stop.
  if (!upload.decision) {
    return std::pair{decision_name(Decision::kStop), reason_name(EntryReason::kAreaListDenied)};
  }
  const UploadDecision& decision = *upload.decision;
  // A duplicate outside the file areas is skipped rather than removed. This concerns the remove
  // verdict alone; an upload that is kept or unique there still gives its decision's own reason.
  if (decision.verdict == Verdict::kRemove && !upload.in_file_area) {
    return passed_over(EntryReason::kNotAnUploadDirectory);
  }
  return std::pair{decision_name(journal_decision(decision)), reason_name(decision.reason)};
}

std::string com_name(std::uint16_t port) {
  return "COM" + std::to_string(static_cast<unsigned>(port) + 1);
}

std::string why_port_fails(const LinkFacts& link) {
  // These two errors get plain words of their own. ENOTTY in particular means that the device is
  // of the wrong kind, which "cannot be opened" would hide.
  if (link.error == ENOENT) return "does not exist";
  if (link.error == ENOTTY) return "is not a terminal";
  return std::string("cannot be opened: ") + std::strerror(link.error);
}

}  // namespace morvelix
