// The walk. An area's uploads are those still open whose directory it is not, by text or on
// disk; an area searched for none is not listed. Index writes stop for the run once a
// transaction cannot begin (another node holding the index too long), so that no door
// waits on the index twice.
#include "dupes/area_walk.h"

#include <sys/stat.h>

#include "data/text_rules.h"
#include "index/indexed_files.h"

namespace morvelix {

std::vector<WalkedUpload> walked_uploads(FileServices& files,
                                         std::span<const UploadEntry* const> uploads,
                                         std::vector<SearchResult>& results) {
  std::vector<WalkedUpload> walked(uploads.size());
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    WalkedUpload& one = walked[i];
    one.upload = uploads[i];
    one.directory = files.identify(one.upload->upload_dir);
    std::optional<std::string> linux = files.linux_path_of(one.upload->full_path);
    struct stat status;
    if (!linux || ::stat(linux->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      results[i].upload_unreadable = true;
      continue;
    }
    one.linux_path = std::move(*linux);
    one.facts = facts_of(status);
    one.open = true;
  }
  return walked;
}

bool walk_areas(FileServices& files, std::span<WalkedUpload> uploads, const UserCounters& counters,
                const Policy& policy, FileIndex* index,
                const std::function<bool(const WalkedFile&)>& each) {
  std::unique_ptr<Stream> list = open_area_list(files);
  if (!list) return false;
  const SkipList skips(files, policy);
  bool index_writes = index != nullptr;
  bool going = true;
  std::string path;
  std::vector<std::size_t> here;
  while (going) {
    std::optional<AreaRecord> area = read_area_record(*list);
    if (!area) break;
    if (area_exclusion(files, *area, counters.security, skips, path) != AreaExclusion::kNone) {
      continue;
    }
    const std::optional<FileIdentity> identity = files.identify(path);
    here.clear();
    for (std::size_t i = 0; i < uploads.size(); ++i) {
      const WalkedUpload& one = uploads[i];
      if (!one.open || equal_ignoring_case(path, one.upload->upload_dir)) continue;
      if (identity && one.directory == identity) continue;
      here.push_back(i);
    }
    if (here.empty()) continue;
    std::optional<std::string> directory = files.linux_path_of(path);
    if (!directory) continue;
    const bool in_transaction = index_writes && index->begin();
    index_writes = in_transaction;
    list_regular_files(*directory, [&](std::string_view name, const FileFacts& facts) {
      if (index_writes) take_in(*index, *directory, name, facts);
      going = each(WalkedFile{*area, path, *directory, here, name, facts});
      return going;
    });
    if (in_transaction && !index->commit()) index_writes = false;
  }
  list->close();
  return true;
}

DuplicateMatch walked_match(const WalkedFile& file, std::string evidence) {
  return DuplicateMatch{.area = file.area,
                        .pattern = file.path + std::string(file.name),
                        .file = FoundFile{std::string(file.name), file.facts.size},
                        .kilobytes = counted_kilobytes(file.facts.size),
                        .evidence = std::move(evidence)};
}

}  // namespace morvelix
