// The area search: for one upload, walks FILES.RA and looks in every area the caller may
// see, other than the upload's own directory, for a file of the same base name under any
// extension. The first area that yields one ends the search and takes the upload back out
// of the caller's counters (in memory).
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

enum class SearchResult {
  kUnique,          // no other area holds the base name
  kDuplicate,       // found; the counters are corrected
  kAreaListDenied,  // FILES.RA cannot be opened: the run must stop
};

// Where a duplicate was found.
struct DuplicateMatch {
  AreaRecord area;
  std::string pattern;  // the search pattern that found it
  FoundFile file;
  std::int16_t kilobytes = 0;  // K: the low 16 bits of size / 1024
};

// Whether `area` is to be searched for `upload`, by security, the blank test and the
// upload-directory tests (the same text ignoring case, or the same directory on disk);
// `path` gets the area path ending in a separator (a '\' appended when it ends in neither
// '\' nor '/').
bool area_is_searched(FileServices& files, const AreaRecord& area, const UploadEntry& upload,
                      const UserCounters& counters, std::string& path);

// Searches the areas for `upload`, correcting `counters` on a match; `match`, when given,
// gets where the duplicate was found.
SearchResult find_duplicate(FileServices& files, const UploadEntry& upload,
                            UserCounters& counters, DuplicateMatch* match = nullptr);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_AREA_SEARCH_H_
