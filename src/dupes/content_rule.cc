// One walk of FILES.RA for all the uploads. Each area searched for at least one of them is
// listed once, in a transaction of the index that takes in the files it lacks; a file whose
// size is that of an upload still unanswered there is hashed, and compared byte for byte
// when the hashes agree.
#include "dupes/content_rule.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "data/area_list.h"
#include "data/file_compare.h"
#include "data/text_rules.h"
#include "index/indexed_files.h"

namespace morvelix {

namespace {

// One upload of the search.
struct Wanted {
  const UploadEntry* upload = nullptr;
  std::optional<FileIdentity> directory;
  FileFacts facts;                   // of the upload itself
  std::optional<std::string> linux;  // its Linux path
  std::optional<ContentHash> hash;   // read at first need
  bool hash_failed = false;
  bool open = false;  // still without an answer
};

bool same_identity(const FileFacts& a, const FileFacts& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The upload's hash, read the first time it is asked for.
const std::optional<ContentHash>& upload_hash(Wanted& wanted) {
  if (!wanted.hash && !wanted.hash_failed) {
    const std::size_t slash = wanted.linux->find_last_of('/');
    bool read = false;
    wanted.hash = hash_of(nullptr, wanted.linux->substr(0, slash + 1),
                          wanted.linux->substr(slash + 1), wanted.facts, read);
    wanted.hash_failed = !wanted.hash;
  }
  return wanted.hash;
}

}  // namespace

std::vector<SearchResult> find_same_bytes(FileServices& files,
                                          std::span<const UploadEntry* const> uploads,
                                          const UserCounters& counters, const Policy& policy,
                                          FileIndex* index) {
  std::vector<SearchResult> results(uploads.size());
  if (uploads.empty()) return results;
  std::unique_ptr<Stream> list = open_area_list(files);
  if (!list) {
    for (SearchResult& result : results) result.area_list_denied = true;
    return results;
  }
  std::vector<Wanted> wanted(uploads.size());
  // The open uploads by their size.
  std::unordered_multimap<std::int64_t, std::size_t> by_size;
  std::size_t open = 0;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    Wanted& one = wanted[i];
    one.upload = uploads[i];
    one.directory = files.identify(one.upload->upload_dir);
    one.linux = files.linux_path_of(one.upload->full_path);
    struct stat status;
    if (!one.linux || ::stat(one.linux->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      results[i].upload_unreadable = true;
      continue;
    }
    one.facts = facts_of(status);
    one.open = true;
    ++open;
    by_size.emplace(one.facts.size, i);
  }
  const SkipList skips(files, policy);
  // Writes stop for the run once the index cannot take them (a node holding it too long).
  bool index_writes = index != nullptr;
  std::string path;
  std::vector<std::size_t> here;
  while (open > 0) {
    std::optional<AreaRecord> area = read_area_record(*list);
    if (!area) break;
    if (area_exclusion(files, *area, counters.security, skips, path) != AreaExclusion::kNone) {
      continue;
    }
    // The uploads this area is searched for: not the upload's own directory.
    const std::optional<FileIdentity> identity = files.identify(path);
    here.clear();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const Wanted& one = wanted[i];
      if (!one.open || equal_ignoring_case(path, one.upload->upload_dir)) continue;
      if (identity && one.directory == identity) continue;
      here.push_back(i);
    }
    if (here.empty()) continue;
    std::optional<std::string> directory = files.linux_path_of(path);
    if (!directory) continue;
    const bool in_transaction = index_writes && index->begin();
    if (index_writes && !in_transaction) index_writes = false;
    list_regular_files(*directory, [&](std::string_view name, const FileFacts& facts) {
      if (index_writes) take_in(*index, *directory, name, facts);
      auto [begin, end] = by_size.equal_range(facts.size);
      for (auto at = begin; at != end; ++at) {
        Wanted& one = wanted[at->second];
        if (!one.open || same_identity(one.facts, facts)) continue;
        if (std::find(here.begin(), here.end(), at->second) == here.end()) continue;
        const std::optional<ContentHash>& own = upload_hash(one);
        if (!own) continue;
        bool read = false;
        std::optional<ContentHash> theirs = hash_of(index, *directory, name, facts, read);
        if (theirs != own) continue;
        const std::string found = path + std::string(name);
        if (!same_content(files, one.upload->full_path, found)) continue;
        DuplicateMatch match{.area = *area,
                             .pattern = found,
                             .file = FoundFile{std::string(name), facts.size},
                             .kilobytes = counted_kilobytes(facts.size),
                             .evidence = "same bytes as " + found + ", compared byte for byte"};
        results[at->second].duplicate = std::move(match);
        one.open = false;
        --open;
      }
      return open > 0;
    });
    if (in_transaction && !index->commit()) index_writes = false;
  }
  list->close();
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i].hash_failed) results[i].upload_unreadable = true;
  }
  return results;
}

}  // namespace morvelix
