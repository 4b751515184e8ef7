// What the check finds on a host, as plain values: the drives and ports set, the rule, the
// journal and the quarantine, the caller link, the stamp, the caller, the log, every area
// with where it resolves and whether the next run searches it, and every entry since the
// stamp with the decision the run's own queue gives it. Gathered once, read-only, behind
// file services that refuse any change; the text report and the JSON report are both made
// of these, and so are the check's errors and warnings.
#ifndef MORVELIX_CHECK_CHECK_FACTS_H_
#define MORVELIX_CHECK_CHECK_FACTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/check.h"
#include "data/area_list.h"
#include "data/host_records.h"
#include "dupes/area_search.h"
#include "dupes/decision.h"
#include "dupes/journal_records.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"
#include "index/index_build.h"

namespace morvelix {

// Where a DOS path lies on disk.
struct Resolution {
  std::optional<std::string> linux_path;  // nothing when its drive is not mapped
  bool exists = false;                    // a directory or a regular file, as asked
};

// Why a host file the run reads could not be read: kNone when it could.
enum class HostFileTrouble {
  kNone,
  kMissing,      // not there
  kUnopenable,   // there, but it cannot be opened for reading
  kNotWritable,  // EXITINFO.BBS: it cannot be opened for update
  kTooShort,     // EXITINFO.BBS: too few bytes for the caller's counters
};

// A drive letter or a port the environment maps.
struct Mapping {
  bool port = false;  // MORVELIX_COM<n>, else MORVELIX_DRIVE_<L>
  std::string name;   // the letter or the number
  std::string value;
  bool exists = false;  // a drive: a directory is there; a port: something is there
};

// The journal and the quarantine as the next run would find them.
struct RecordFacts {
  std::string journal_linux_path;
  bool journal_exists = false;
  std::string journal_unwritable;  // why the run could not write it; "" when it could
  std::string quarantine_refusal;  // why MORVELIX_QUARANTINE is refused; "" when it is not
  // What MORVELIX_QUARANTINE names, refused or not; nothing when it is not set.
  std::optional<std::string> quarantine_linux_path;
  std::string quarantine_unwritable;  // as journal_unwritable
};

// How the check found the index.
enum class IndexFound {
  kMissing,     // no file there yet
  kUnreadable,  // a file there that is no whole, current index, or cannot be opened
  kOpened,
};

// The index of the rules content and archive, when one of them is on.
struct IndexFacts {
  std::string linux_path;
  IndexFound found = IndexFound::kMissing;
  std::string why;         // for kUnreadable
  std::string unwritable;  // why the next run could not write it; "" when it could
  // How much of the areas' files it covers (kOpened): those of every area with a directory,
  // as morvelix-index builds it.
  IndexCoverage coverage;
};

// The caller link of the door's command line.
struct LinkFacts {
  std::int32_t speed = 0;                   // at most 0: a local run, the rest is not looked at
  std::uint16_t port = 0;                   // 0 for COM1
  std::optional<PortElement> port_element;  // the P<port> it was read from, as written
  std::string device_linux_path;
  bool opens = false;  // a terminal that opens
  int error = 0;       // the errno of the open that failed
};

struct CallerFacts {
  UserCounters counters;
  bool writable = false;  // the run opens EXITINFO.BBS for update
  bool exempt = false;    // at or above MORVELIX_EXEMPT_SECURITY: nothing is searched for it
};

struct LogFacts {
  HostSettings settings;
  Resolution resolution;
  bool opens = false;
  int error = 0;    // the errno of the open that failed, 0 when none is known
  Markers markers;  // from MORVELIX_SINCE, the stamp, or now when there is neither
};

struct AreaFacts {
  AreaRecord record;
  Resolution resolution;
  bool blank = false;  // its path is blank, an unused slot: never searched, no directory
  // What its drive is mapped to, when that is no directory and the area is not there.
  std::optional<std::string> unmapped_drive_target;
  // Why the next run does not search it for this caller (kUploadDirectory: for the uploads
  // of the log, being their own directory); kNone when it does. Unknown without the caller.
  std::optional<AreaExclusion> exclusion;
};

// An upload directory, looked at for the first upload the log names in it.
struct UploadDirectoryFacts {
  Resolution resolution;
  std::optional<std::string> blocker;  // why the run could not remove a duplicate there
};

struct UploadFacts {
  UploadEntry entry;
  bool is_upload = true;  // false: a path with a "." or ".." component, passed over
  Resolution resolution;
  // On disk when its turn comes; one that is not is passed over, as the run does: no
  // search, no notice, no charge.
  bool present = true;
  std::optional<UploadDirectoryFacts> directory;  // for the first upload of its directory
  std::optional<UploadDecision> decision;         // nothing: the run would stop here (no FILES.RA)
  std::optional<int> listing_entries;             // for a removal: lines its files.bbs would lose
  bool in_file_area = true;  // for a removal: its directory is a file area, with a listing
  // A kept upload of the journal tried again before the log's: the line it retries, and
  // whether the file is no longer the one kept (another size: passed over).
  std::optional<KeptUpload> retry = std::nullopt;
  bool changed = false;
  bool tried_again = false;  // an upload of the log tried again already: passed over
};

// A stamp older than this many days is told: the door has not run for that long, or the
// stamp is not its own.
inline constexpr long kStampOldDays = 31;

struct CheckFacts {
  std::string linux_directory;  // the directory checked
  std::vector<Mapping> mappings;
  std::vector<std::string> unread_drive_variables;  // MORVELIX_DRIVE_ names no drive reads
  PolicyReading policy;
  std::vector<std::string> skips_naming_nothing;  // a line for each, as the run says it
  RecordFacts records;
  std::optional<IndexFacts> index;  // nothing when neither content nor archive is a rule
  LinkFacts link;
  std::optional<std::string> stamp;  // its text, or nothing when there is no stamp file
                                     // (MORVELIX_SINCE, when set, is scanned from instead)
  HostFileTrouble stamp_trouble = HostFileTrouble::kNone;
  // The stamp read is no time the door writes (without MORVELIX_SINCE).
  bool stamp_no_time = false;
  // Now, when the stamp read is later than now (without MORVELIX_SINCE).
  std::optional<std::string> stamp_later_than;
  // How many whole days old the stamp read is, when that is more than kStampOldDays
  // (without MORVELIX_SINCE).
  std::optional<long> stamp_days_old;
  std::string stamp_linux_path;  // where the stamp file is looked for
  // Why this process could not write the stamp (the file, or a new one in the directory);
  // "" when it could.
  std::string stamp_unwritable;
  std::optional<CallerFacts> caller;  // nothing when EXITINFO.BBS cannot be read whole
  HostFileTrouble caller_trouble = HostFileTrouble::kNone;
  std::int64_t exitinfo_size = 0;  // for kTooShort
  std::optional<LogFacts> log;     // nothing when CONFIG.RA cannot be read
  HostFileTrouble log_trouble = HostFileTrouble::kNone;
  std::optional<std::vector<AreaFacts>> areas;  // nothing when FILES.RA cannot be read
  HostFileTrouble areas_trouble = HostFileTrouble::kNone;
  std::vector<UploadFacts> retries;          // the kept uploads the next run tries again first
  std::vector<UploadFacts> uploads;          // the entries as the next run would meet them
  bool uploads_scanned = false;              // the log was read for them
  bool day_reached = false;                  // the scan met the stamp's day, or a later one
  std::optional<UserCounters> written_back;  // the counters the next run would write
};

// The facts of the host `setting` names; nothing there is changed.
CheckFacts gather_check_facts(const CheckSetting& setting);

// Whether the next run reads the log for uploads: EXITINFO.BBS and CONFIG.RA both read.
inline bool run_reaches_log(const CheckFacts& facts) {
  return facts.caller_trouble == HostFileTrouble::kNone && facts.log.has_value();
}

// The name the JSON report gives an area exclusion: "searched", "caller-security",
// "blank-path", "skip-setting", "upload-directory".
std::string_view exclusion_name(AreaExclusion exclusion);

}  // namespace morvelix

#endif  // MORVELIX_CHECK_CHECK_FACTS_H_
