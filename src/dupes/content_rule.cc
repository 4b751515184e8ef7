// One walk of the areas for all the uploads: a file whose size is that of an upload still
// open there is hashed, and compared byte for byte when the hashes agree.
#include "dupes/content_rule.h"

#include <algorithm>
#include <string>

#include "data/file_compare.h"
#include "index/indexed_files.h"

namespace morvelix {

// results_ has to stay declared before walked_: members are initialised in declaration order, and
// walked_uploads writes its unreadable marks into results_ while walked_ is being built.
SameBytesSearch::SameBytesSearch(FileServices& files, std::span<const UploadEntry* const> uploads)
    : files_(files),
      results_(uploads.size()),
      walked_(walked_uploads(files, uploads, results_)),
      hashes_(uploads.size()),
      hash_failed_(uploads.size(), false) {
  for (std::size_t i = 0; i < walked_.size(); ++i) {
    if (!walked_[i].open) continue;
    by_size_.emplace(walked_[i].facts.size, i);
    ++open_;
  }
}

AreaVisit SameBytesSearch::visit() {
  return AreaVisit{walked_, [this](const WalkedFile& file) { return each(file); }};
}

bool SameBytesSearch::each(const WalkedFile& file) {
  auto [begin, end] = by_size_.equal_range(file.facts.size);
  for (auto at = begin; at != end; ++at) {
    const std::size_t upload = at->second;
    WalkedUpload& one = walked_[upload];
    // The same device and inode mean the upload itself, reached through an area, which must not
    // count as its own duplicate.
    if (!one.open ||
        (one.facts.device == file.facts.device && one.facts.inode == file.facts.inode)) {
      continue;
    }
    // by_size_ covers the uploads of the whole search, while this area may be searched for only
    // some of them, so an equal size is not enough.
    if (std::find(file.uploads.begin(), file.uploads.end(), upload) == file.uploads.end()) {
      continue;
    }
    // The upload's own hash is read at its first size match and kept. A failure is kept too, so
    // later candidates do not try the read again.
    if (!hashes_[upload] && !hash_failed_[upload]) {
      const std::size_t slash = one.linux_path.find_last_of('/');
      bool read = false;
      hashes_[upload] = hash_of(nullptr, one.linux_path.substr(0, slash + 1),
                                one.linux_path.substr(slash + 1), one.facts, read);
      hash_failed_[upload] = !hashes_[upload];
    }
    if (!hashes_[upload]) continue;
    bool read = false;
    // hashes_[upload] holds a value here, so a candidate that could not be hashed compares unequal
    // and is passed over.
    if (hash_of(file.index, file.directory, file.name, file.facts, file.known, read) !=
        hashes_[upload]) {
      continue;
    }
    const std::string found = file.path + std::string(file.name);
    if (!same_content(files_, one.upload->full_path, found)) continue;
    results_[upload].duplicate =
        walked_match(file, "same bytes as " + found + ", compared byte for byte");
    // The entry stays in by_size_, which is being iterated; clearing open makes later files skip
    // this upload, so the first match stands.
    one.open = false;
    --open_;
  }
  return open_ > 0;
}

// Moves the results out, so a search can give them only once.
std::vector<SearchResult> SameBytesSearch::results(bool listed) {
  for (std::size_t i = 0; i < walked_.size(); ++i) {
    results_[i].area_list_denied = !listed;
    if (hash_failed_[i]) results_[i].upload_unreadable = true;
  }
  return std::move(results_);
}

std::vector<SearchResult> find_same_bytes(FileServices& files,
                                          std::span<const UploadEntry* const> uploads,
                                          const UserCounters& counters, const Policy& policy,
                                          FileIndex* index) {
  SameBytesSearch search(files, uploads);
  RuleSearch* const searches[] = {&search};
  return search.results(walk_for(searches, files, counters, policy, index));
}

}  // namespace morvelix
