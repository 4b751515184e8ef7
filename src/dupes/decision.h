// What becomes of one upload under the sysop's rule: the one place that decides it, for the
// run and for the check alike. An exempt caller is never checked and a kept name never
// counts; every other upload is looked for in the areas, and a duplicate is removed or, in
// report mode, only reported.
#ifndef MORVELIX_DUPES_DECISION_H_
#define MORVELIX_DUPES_DECISION_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/file_services.h"
#include "dupes/area_search.h"
#include "dupes/area_walk.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"

namespace morvelix {

enum class Verdict {
  kKeep,    // the upload stays, and so do the caller's counters
  kRemove,  // a duplicate: removed and charged back
  kReport,  // a duplicate, reported only (MORVELIX_ACTION=report)
};

// The words the journal and the check give them are in dupes/journal_words.h.
enum class DecisionReason {
  kNoMatch,           // no area searched holds a match
  kDifferentContent,  // files of the base name are there, none with the upload's bytes
  kUploadUnreadable,  // the upload's bytes cannot be compared: it is not there
  kReadFailure,       // a file to compare (the upload's or an area's) could not be read
  kExemptCaller,      // the caller's security is at or above MORVELIX_EXEMPT_SECURITY
  kKeptName,          // the base name is one of MORVELIX_KEEP_NAMES
  kSameBaseName,      // a file of the same base name, any extension
  kSameName,          // a file of the same name, extension included
  kSameContent,       // a file of the same base name and the same bytes
  kSameBytes,         // a file of any name and the same bytes (rule "content")
  kSameMembers,       // an archive of the same members (rule "archive")
};

// One upload's decision, and the file found: the duplicate, or for kDifferentContent the
// first file of the base name.
struct UploadDecision {
  Verdict verdict = Verdict::kKeep;
  DecisionReason reason = DecisionReason::kNoMatch;
  std::optional<DuplicateMatch> found;
  std::string note = {};  // for the journal: what a rule could not compare or left unread
  std::optional<std::pair<std::string, int>> read_failure =
      {};  // kReadFailure: the path, the errno
};

// The decision for `upload` of the caller of `counters`: nothing when FILES.RA cannot be
// opened, which stops the run. The rules of the policy are tried in their order, the first
// that finds a duplicate making it. Nothing is changed, on disk or in the counters; the
// index of `search` (none: every file read) lends what it knows to the rules of content
// and archives, and takes in what they read when it is writable.
std::optional<UploadDecision> decide(FileServices& files, const UploadEntry& upload,
                                     const UserCounters& counters, const Policy& policy,
                                     const IndexedSearch& search = IndexedSearch{});

// The decisions for each of `uploads`, in their order, as decide() gives them, the areas
// searched once for all of them: each is the decision decide() would make at the time of
// that search. Nothing for an upload that needed FILES.RA when it could not be opened.
std::vector<std::optional<UploadDecision>> decide_all(
    FileServices& files, std::span<const UploadEntry* const> uploads, const UserCounters& counters,
    const Policy& policy, const IndexedSearch& search = IndexedSearch{});

}  // namespace morvelix

#endif  // MORVELIX_DUPES_DECISION_H_
