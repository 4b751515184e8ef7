// What the check finds on a host, as plain values: the stamp, the caller, the log, every
// area with where it resolves and whether the next run searches it, and every upload since
// the stamp with the decision the run's own rule gives it. Gathered read-only, behind file
// services that refuse any change; the JSON report is made of these.
#ifndef MORVELIX_CHECK_CHECK_FACTS_H_
#define MORVELIX_CHECK_CHECK_FACTS_H_

#include <optional>
#include <string>
#include <vector>

#include "check/check.h"
#include "data/area_list.h"
#include "data/host_records.h"
#include "dupes/area_search.h"
#include "dupes/decision.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"

namespace morvelix {

// Where a DOS path lies on disk.
struct Resolution {
  std::optional<std::string> linux_path;  // nothing when its drive is not mapped
  bool exists = false;                    // a directory or a regular file, as asked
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
  Markers markers;  // from the stamp, or from now when there is none
};

struct AreaFacts {
  AreaRecord record;
  Resolution resolution;
  // Why the next run does not search it for this caller (the upload's own directory
  // aside); kNone when it does. Unknown without the caller.
  std::optional<AreaExclusion> exclusion;
};

struct UploadFacts {
  UploadEntry entry;
  Resolution resolution;
  std::optional<UploadDecision> decision;  // nothing: the run would stop here (no FILES.RA)
  std::optional<int> listing_entries;      // for a removal: lines its files.bbs would lose
};

struct CheckFacts {
  std::string directory;  // the Linux path checked
  PolicyReading policy;
  std::optional<std::string> stamp;             // its text, or nothing when there is no stamp file
  std::optional<CallerFacts> caller;            // nothing when EXITINFO.BBS cannot be read
  std::optional<LogFacts> log;                  // nothing when CONFIG.RA cannot be read
  std::optional<std::vector<AreaFacts>> areas;  // nothing when FILES.RA cannot be read
  std::vector<UploadFacts> uploads;             // as the next run would meet them
  bool uploads_scanned = false;                 // the log was read for them
  std::optional<UserCounters> written_back;     // the counters the next run would write
};

// The facts of the host `setting` names; nothing there is changed.
CheckFacts gather_check_facts(const CheckSetting& setting);

// The name the JSON report gives an area exclusion: "searched", "caller-security",
// "blank-path", "skip-setting", "upload-directory".
std::string_view exclusion_name(AreaExclusion exclusion);

}  // namespace morvelix

#endif  // MORVELIX_CHECK_CHECK_FACTS_H_
