// The walk the rules of content and archives share: FILES.RA read once for several uploads,
// each area that is searched for at least one of them listed once (its regular files with
// their stat facts), and the index, when there is one, taking in what it lacks of them in a
// transaction per area.
#ifndef MORVELIX_DUPES_AREA_WALK_H_
#define MORVELIX_DUPES_AREA_WALK_H_

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/area_list.h"
#include "data/file_services.h"
#include "data/host_records.h"
#include "dupes/area_search.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"
#include "index/file_index.h"

namespace morvelix {

// How long one door run may spend reading area archives the index does not know yet.
inline constexpr std::chrono::seconds kArchiveReadBudget{10};

// What the rules of content and archives search with beyond the file services: the index
// (null: none, every file read), and the moment after which no area archive is read for
// the index any more in this run.
struct IndexedSearch {
  FileIndex* index = nullptr;
  std::chrono::steady_clock::time_point archive_deadline =
      std::chrono::steady_clock::time_point::max();
};

// One upload of a walk.
struct WalkedUpload {
  const UploadEntry* upload = nullptr;
  std::optional<FileIdentity> directory;  // its directory on disk
  std::string linux_path;
  FileFacts facts;    // of the upload itself
  bool open = false;  // still without an answer
};

// The uploads of `uploads` as a walk takes them: each open when it is a regular file on
// disk, else marked unreadable in `results` (one for each upload).
std::vector<WalkedUpload> walked_uploads(FileServices& files,
                                         std::span<const UploadEntry* const> uploads,
                                         std::vector<SearchResult>& results);

// One file of an area, with the uploads (their indices) the area is searched for.
struct WalkedFile {
  const AreaRecord& area;
  const std::string& path;       // the area's DOS path, ending in a separator
  const std::string& directory;  // its Linux path
  std::span<const std::size_t> uploads;
  std::string_view name;
  const FileFacts& facts;
};

// Walks the areas searched for the open uploads of `uploads`, in file order, calling `each`
// for every regular file of each in directory order until it gives false (no upload is
// left open) or the areas end: false when FILES.RA cannot be opened.
bool walk_areas(FileServices& files, std::span<WalkedUpload> uploads, const UserCounters& counters,
                const Policy& policy, FileIndex* index,
                const std::function<bool(const WalkedFile&)>& each);

// The match of `file` for the rules of content and archives.
DuplicateMatch walked_match(const WalkedFile& file, std::string evidence);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_AREA_WALK_H_
