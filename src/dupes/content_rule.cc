// One walk of the areas for all the uploads: a file whose size is that of an upload still
// open there is hashed, and compared byte for byte when the hashes agree.
#include "dupes/content_rule.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "data/file_compare.h"
#include "dupes/area_walk.h"
#include "index/indexed_files.h"

namespace morvelix {

namespace {

// The upload's own hash, read at first need.
struct UploadHash {
  std::optional<ContentHash> hash;
  bool failed = false;
};

const std::optional<ContentHash>& upload_hash(const WalkedUpload& upload, UploadHash& known) {
  if (!known.hash && !known.failed) {
    const std::size_t slash = upload.linux_path.find_last_of('/');
    bool read = false;
    known.hash = hash_of(nullptr, upload.linux_path.substr(0, slash + 1),
                         upload.linux_path.substr(slash + 1), upload.facts, read);
    known.failed = !known.hash;
  }
  return known.hash;
}

}  // namespace

std::vector<SearchResult> find_same_bytes(FileServices& files,
                                          std::span<const UploadEntry* const> uploads,
                                          const UserCounters& counters, const Policy& policy,
                                          FileIndex* index) {
  std::vector<SearchResult> results(uploads.size());
  if (uploads.empty()) return results;
  std::vector<WalkedUpload> walked = walked_uploads(files, uploads, results);
  std::vector<UploadHash> hashes(uploads.size());
  // The open uploads by their size.
  std::unordered_multimap<std::int64_t, std::size_t> by_size;
  std::size_t open = 0;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    if (!walked[i].open) continue;
    by_size.emplace(walked[i].facts.size, i);
    ++open;
  }
  if (open == 0) return results;
  const bool listed =
      walk_areas(files, walked, counters, policy, index, [&](const WalkedFile& file) {
        auto [begin, end] = by_size.equal_range(file.facts.size);
        for (auto at = begin; at != end; ++at) {
          WalkedUpload& one = walked[at->second];
          if (!one.open ||
              (one.facts.device == file.facts.device && one.facts.inode == file.facts.inode)) {
            continue;
          }
          if (std::find(file.uploads.begin(), file.uploads.end(), at->second) ==
              file.uploads.end()) {
            continue;
          }
          const std::optional<ContentHash>& own = upload_hash(one, hashes[at->second]);
          if (!own) continue;
          bool read = false;
          if (hash_of(index, file.directory, file.name, file.facts, read) != own) continue;
          const std::string found = file.path + std::string(file.name);
          if (!same_content(files, one.upload->full_path, found)) continue;
          results[at->second].duplicate =
              walked_match(file, "same bytes as " + found + ", compared byte for byte");
          one.open = false;
          --open;
        }
        return open > 0;
      });
  for (std::size_t i = 0; i < walked.size(); ++i) {
    results[i].area_list_denied = !listed;
    if (hashes[i].failed) results[i].upload_unreadable = true;
  }
  return results;
}

}  // namespace morvelix
