// The area search: for one upload, walks FILES.RA and looks in every area the caller may
// see, other than the upload's own directory, for a file of the same base name under any
// extension. The first area that yields one ends the search. It reads only: what the caller
// makes of a match is the caller's.
#ifndef MORVELIX_DUPES_AREA_SEARCH_H_
#define MORVELIX_DUPES_AREA_SEARCH_H_

#include <cstdint>
#include <optional>
#include <string>

#include "data/area_list.h"
#include "data/file_services.h"
#include "data/host_records.h"
#include "dupes/log_scan.h"

namespace morvelix {

// Where a duplicate was found.
struct DuplicateMatch {
  AreaRecord area;
  std::string pattern;  // the search pattern that found it
  FoundFile file;
  std::int16_t kilobytes = 0;  // K of the found file (counted_kilobytes)
};

// What the search of one upload found.
struct SearchResult {
  bool area_list_denied = false;            // FILES.RA cannot be opened: the run must stop
  std::optional<DuplicateMatch> duplicate;  // nothing when the upload is unique
};

// The area path ending in a separator (a '\' appended when it ends in neither '\' nor '/')
// when `area` is to be searched for `upload`, by security, the blank test and the
// upload-directory tests (the same text ignoring case, or the same directory on disk);
// nothing when it is not.
std::optional<std::string> area_is_searched(FileServices& files, const AreaRecord& area,
                                            const UploadEntry& upload,
                                            const UserCounters& counters);

// Searches the areas `counters`' caller may see for a duplicate of `upload`.
SearchResult find_duplicate(FileServices& files, const UploadEntry& upload,
                            const UserCounters& counters);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_AREA_SEARCH_H_
