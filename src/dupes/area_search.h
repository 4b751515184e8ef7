// The area search: for one upload, or several at once, walks FILES.RA and looks in every area the
// caller may see, other than the upload's own directory and the areas the sysop left out, for a
// file that matches it under the sysop's rule (by default: the same base name under any extension).
// The first area that yields one ends the search. It reads only: what the caller makes of a match
// is the caller's.
#ifndef MORVELIX_DUPES_AREA_SEARCH_H_
#define MORVELIX_DUPES_AREA_SEARCH_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/area_list.h"
#include "data/file_services.h"
#include "data/host_records.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"

namespace morvelix {

// Where a duplicate was found.
struct DuplicateMatch {
  AreaRecord area;
  std::string pattern;  // the search pattern that found it
  FoundFile file;
  std::int16_t kilobytes = 0;  // K of the found file (counted_kilobytes)
  std::string evidence;        // why it is a duplicate, for the sysop; empty for the name rules
};

// What the search of one upload found.
struct SearchResult {
  bool area_list_denied = false;            // FILES.RA cannot be opened: the run must stop
  std::optional<DuplicateMatch> duplicate;  // nothing when the upload is unique
  // Under the rule of the same bytes, when there is no duplicate: the first file of the base
  // name whose bytes differ, and whether the upload was not there to compare.
  std::optional<DuplicateMatch> differing;
  bool upload_unreadable = false;
  std::string note = {};  // for the sysop: why a rule could not compare, what it left unread
  // Under the same rule: the first file (the upload, or a file of an area) that could not be
  // read to compare it, with the errno; a read that failed tells nothing of the bytes.
  std::optional<std::pair<std::string, int>> read_failure;
};

// Why an area is not searched.
enum class AreaExclusion {
  kNone,             // it is searched
  kCallerSecurity,   // its security is above the caller's
  kBlankPath,        // its path does not sort after " "
  kSkipSetting,      // the sysop left it out (MORVELIX_SKIP_AREAS)
  kUploadDirectory,  // it is the upload's own directory
};

// The areas the sysop left out, each known by its text and by the directory it names.
class SkipList {
 public:
  SkipList(FileServices& files, const Policy& policy);
  // Whether the area path `path` (ending in a separator) is one of them: the same text
  // ignoring case, or the same directory on disk, as the upload's directory is told.
  bool covers(FileServices& files, const std::string& path) const;
  // The sysop's items that name no area of FILES.RA, in their order, each as written:
  // nothing when FILES.RA cannot be read.
  std::vector<std::string> naming_no_area(FileServices& files) const;

 private:
  SkipList() = default;
  std::vector<std::string> written_;  // the items as the sysop wrote them
  std::vector<std::string> paths_;
  std::vector<std::optional<FileIdentity>> identities_;
};

// One line for each item of MORVELIX_SKIP_AREAS that names no area of FILES.RA, saying
// that it skips nothing.
std::vector<std::string> skip_areas_naming_nothing(FileServices& files, const Policy& policy);

// Why `area` is not searched for a caller at `security`, the upload's own directory aside:
// by security, the blank test and the skip list. `path` gets the area path ending in a
// separator (a '\' appended when it ends in neither '\' nor '/') once the blank test passed.
AreaExclusion area_exclusion(FileServices& files, const AreaRecord& area, std::int16_t security,
                             const SkipList& skips, std::string& path);

// The area path ending in a separator when `area` is to be searched for `upload`:
// area_exclusion, then the upload-directory tests (the same text ignoring case, or the
// same directory on disk); nothing when it is not.
std::optional<std::string> area_is_searched(FileServices& files, const AreaRecord& area,
                                            const UploadEntry& upload, const UserCounters& counters,
                                            const Policy& policy = {});

// The rule of names the search follows: the first of base, name and bytes in `policy`'s
// list, base when there is none.
MatchRule name_rule(const Policy& policy);

// Searches the areas `counters`' caller may see for a duplicate of `upload` under `policy`'s
// rule of names.
SearchResult find_duplicate(FileServices& files, const UploadEntry& upload,
                            const UserCounters& counters, const Policy& policy = {});

// The same for each of `uploads` at once, with one walk of FILES.RA and one look at each
// area for all of them: what find_duplicate gives for each, in their order. Each answer is
// the one find_duplicate would give at the time of the walk.
std::vector<SearchResult> find_duplicates(FileServices& files,
                                          std::span<const UploadEntry* const> uploads,
                                          const UserCounters& counters, const Policy& policy = {});

// The DOS path of the file found.
std::string found_path(const DuplicateMatch& match);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_AREA_SEARCH_H_
