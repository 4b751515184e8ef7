// The run's record for the sysop: the journal's lines and the lines on standard error, made
// from the run's own values, so that the run sequence says in one call what happened. The
// tallies of the run's end line are kept here.
#ifndef MORVELIX_RUN_RUN_RECORD_H_
#define MORVELIX_RUN_RUN_RECORD_H_

#include <optional>
#include <string>
#include <string_view>

#include "data/host_records.h"
#include "data/stamp.h"
#include "dupes/area_search.h"
#include "dupes/decision.h"
#include "dupes/journal.h"
#include "dupes/journal_records.h"
#include "dupes/log_scan.h"
#include "dupes/quarantine.h"
#include "dupes/removal.h"
#include "platform/environment.h"
#include "platform/sysop_messages.h"
#include "run/arguments.h"

namespace morvelix {

class RunRecord {
 public:
  // A record into `journal` (none: only the messages) and `messages`; DOS paths are shown
  // with the Linux paths `files` resolve them to. The run's host directory is
  // `host_directory_linux_path`.
  RunRecord(Journal* journal, SysopMessages& messages, FileServices& files,
            std::string host_directory_linux_path);

  // The run's start; a journal that is refused (dupes/journal_acceptance.h) is told here,
  // and then no removal is made.
  void started(const RunOptions& options, const LastRunStamp& stamp,
               const std::optional<Quarantine>& quarantine);
  // The run stops early because `file` could not be opened, with `error` (an errno).
  void stopped(std::string_view file, int error);
  // The caller link of `port` (0 for COM1) did not open: `device` and `error` (an errno)
  // when the driver tells them. The run goes on on the local console.
  void link_failed(std::uint16_t port, const std::optional<std::pair<std::string, int>>& why);
  // The run stops early because of what `file` holds, `why`.
  void stopped(std::string_view file, const std::string& why);
  // An entry of the log passed over, `why`: one that is no upload, or an upload gone
  // before its turn (EntryReason::kNotOnDisk).
  void skipped(const UploadEntry& upload, const std::string& why,
               EntryReason reason = EntryReason::kNotAnUpload);
  // The corrected counters could not be written through to EXITINFO.BBS, with `error`.
  void counters_not_written(int error);
  // The upload lines from here on are of `kept` tried again (none: of the log's uploads).
  // A retry charges nobody; one that is reported only, or kept again for a cause that may
  // pass, is left to be tried again.
  void retrying(const std::optional<KeptUpload>& kept) { retry_ = kept; }
  // A line for the sysop alone.
  void say(const std::string& text) { messages_.say(text); }

  // An upload the decision leaves where it is.
  void not_removed(const UploadEntry& upload, const UploadDecision& decision);
  // A new removal's ID.
  std::string removal_id();
  // The witness that journals removal `id` of `upload` before it changes anything: it
  // answers false, and so keeps the upload, when the line may not be on the disk.
  RemovalWitness witness(const UploadEntry& upload, const std::string& id,
                         const std::optional<QuarantineMove>& quarantine);
  // What removal `id` of `upload`, decided by `decision` under the quarantine's `plan`, did
  // (`removal`, nothing when the plan's refusal kept the upload), with the counters before
  // and after it; an upload kept is told on standard error too, with the step, the Linux
  // path and the system's error text.
  void removed(const UploadEntry& upload, const UploadDecision& decision,
               const std::optional<Removal>& removal, const UserCounters& before,
               const UserCounters& after, const std::string& id, const QuarantinePlan& plan);
  void ended(bool counters_written);

  // The Linux path `dos_path` resolves to, or the path itself when it names no mapped drive.
  std::string linux_path(std::string_view dos_path) const;

 private:
  void count(Decision decision);
  // The journal's upload line, and the retry it belongs to.
  void examined(UploadRecord& record);
  // A line for the sysop about the upload in hand, naming the retry it belongs to.
  void say_of_upload(const std::string& text);

  Journal* journal_;
  SysopMessages& messages_;
  FileServices& files_;
  std::string host_directory_linux_path_;
  RunEndRecord tally_;
  int removals_ = 0;
  std::optional<KeptUpload> retry_;
};

}  // namespace morvelix

#endif  // MORVELIX_RUN_RUN_RECORD_H_
