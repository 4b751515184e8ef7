// The rule of the same bytes under any name (MORVELIX_MATCH's "content"): for each upload,
// the first file of a searched area, areas in file order and files in directory order,
// that holds exactly the upload's bytes. Candidates are the files of the upload's size;
// the hash of their bytes (from the index while its entry holds, else read then) sets aside
// those that differ; a match is always proved byte for byte, never taken from a hash.
#ifndef MORVELIX_DUPES_CONTENT_RULE_H_
#define MORVELIX_DUPES_CONTENT_RULE_H_

#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "data/file_services.h"
#include "data/host_records.h"
#include "dupes/area_search.h"
#include "dupes/area_walk.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"
#include "index/content_hash.h"
#include "index/file_index.h"

namespace morvelix {

// The search under the rule for several uploads, as one visit of a walk of the areas
// (area_walk.h), which other rules may share.
class SameBytesSearch : public RuleSearch {
 public:
  SameBytesSearch(FileServices& files, std::span<const UploadEntry* const> uploads);
  SameBytesSearch(const SameBytesSearch&) = delete;
  SameBytesSearch& operator=(const SameBytesSearch&) = delete;

  bool searching() const override { return open_ > 0; }
  AreaVisit visit() override;
  std::vector<SearchResult> results(bool listed) override;

 private:
  bool each(const WalkedFile& file);

  FileServices& files_;
  std::vector<SearchResult> results_;
  std::vector<WalkedUpload> walked_;
  std::vector<std::optional<ContentHash>> hashes_;  // each upload's own, read at first need
  std::vector<bool> hash_failed_;
  std::unordered_multimap<std::int64_t, std::size_t> by_size_;  // the open uploads
  std::size_t open_ = 0;
};

// What the search under the rule found for each of `uploads`, in their order. `index`
// (null: none, every candidate read) lends its hashes and takes in the files listed when it
// is writable. An upload that cannot be read is unreadable and has no duplicate.
std::vector<SearchResult> find_same_bytes(FileServices& files,
                                          std::span<const UploadEntry* const> uploads,
                                          const UserCounters& counters, const Policy& policy,
                                          FileIndex* index);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_CONTENT_RULE_H_
