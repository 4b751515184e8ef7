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

// One file of an area, with the uploads (their indices) the area is searched for by one
// visit of the walk, and the index's entry for it (see list_indexed_files), which a rule
// that reads the file keeps up to date.
struct WalkedFile {
  const AreaRecord& area;
  const std::string& path;       // the area's DOS path, ending in a separator
  const std::string& directory;  // its Linux path
  std::span<const std::size_t> uploads;
  std::string_view name;
  const FileFacts& facts;
  std::optional<IndexEntry>& known;
  FileIndex* index;  // the index while the walk still uses it, else null
};

// One rule's part of a walk: its uploads, searched while open, and what it does with each
// file of an area searched for at least one of them (false: none of them is left open).
struct AreaVisit {
  std::span<WalkedUpload> uploads;
  std::function<bool(const WalkedFile&)> each;
};

// Walks the areas searched for the open uploads of the visits, in file order, giving each
// visit every regular file of those areas it searches, in directory order, until each has
// given false or the areas end: false when FILES.RA cannot be opened. Every area is listed
// once for all the visits, and the index (null: none) takes in what it lacks of it.
bool walk_areas(FileServices& files, std::span<AreaVisit> visits, const UserCounters& counters,
                const Policy& policy, FileIndex* index);

// One rule's search for several uploads, made as a visit of a walk that the searches of other
// rules may share.
class RuleSearch {
 public:
  virtual ~RuleSearch() = default;
  // Whether any upload is left to search for.
  virtual bool searching() const = 0;
  // The visit, bound to this search.
  virtual AreaVisit visit() = 0;
  // What was found for each upload, in their order, once the walk is over (`listed`: it
  // could open FILES.RA).
  virtual std::vector<SearchResult> results(bool listed) = 0;
};

// Walks the areas once for those of `searches` with an upload left to search for: false
// when FILES.RA cannot be opened (true when no walk was needed).
bool walk_for(std::span<RuleSearch* const> searches, FileServices& files,
              const UserCounters& counters, const Policy& policy, FileIndex* index);

// The match of `file` for the rules of content and archives.
DuplicateMatch walked_match(const WalkedFile& file, std::string evidence);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_AREA_WALK_H_
