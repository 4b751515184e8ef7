// The rule of the same bytes under any name (MORVELIX_MATCH's "content"): for each upload,
// the first file of a searched area, areas in file order and files in directory order,
// that holds exactly the upload's bytes. Candidates are the files of the upload's size;
// the hash of their bytes (from the index while its entry holds, else read then) sets aside
// those that differ; a match is always proved byte for byte, never taken from a hash.
#ifndef MORVELIX_DUPES_CONTENT_RULE_H_
#define MORVELIX_DUPES_CONTENT_RULE_H_

#include <span>
#include <vector>

#include "data/file_services.h"
#include "data/host_records.h"
#include "dupes/area_search.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"
#include "index/file_index.h"

namespace morvelix {

// What the search under the rule found for each of `uploads`, in their order. `index`
// (null: none, every candidate read) lends its hashes and takes in the files listed when it
// is writable. An upload that cannot be read is unreadable and has no duplicate.
std::vector<SearchResult> find_same_bytes(FileServices& files,
                                          std::span<const UploadEntry* const> uploads,
                                          const UserCounters& counters, const Policy& policy,
                                          FileIndex* index);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_CONTENT_RULE_H_
