// The walk. An area's uploads, for each visit, are those still open whose directory it is
// not, by text or on disk; an area searched for none is not listed. Index writes stop for
// the run once a transaction cannot begin (another node holding the index too long), so
// that no door waits on the index twice.
#include "dupes/area_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "data/text_rules.h"
#include "index/indexed_files.h"
#include "platform/worker_threads.h"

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

namespace {

// The areas a walk plans at a time. Their directories are listed together, on several
// threads, until they hold kFilesAtOnce files, then searched in their order; a directory
// of more than kListedAhead files is listed in its turn, a part at a time.
constexpr std::size_t kAreasAtOnce = 64;
constexpr std::size_t kFilesAtOnce = 8192;
constexpr std::size_t kListedAhead = 1024;
// Threads that list directories ahead, the calling one among them.
constexpr std::size_t kListingThreads = 8;

// One area of the walk, planned when it is read from FILES.RA.
struct PlannedArea {
  AreaRecord area;
  std::string path;                            // its DOS path, ending in a separator
  std::string directory;                       // its Linux path
  std::vector<std::vector<std::size_t>> here;  // for each visit, the uploads searched there
  ListedPart part = ListedPart::kUnreadable;
  std::vector<ListedFile> files;  // when listed whole ahead
  bool entries_read = false;      // their entries set from the index
};

// Lists the directories of `areas` from the first on, on several threads, until they hold
// kFilesAtOnce files, and sets the entries of their files from the index through a reader
// of each thread's own (`readers`, opened at first need; none when `index` is null): how
// many areas were listed.
std::size_t list_ahead(std::vector<PlannedArea>& areas, FileIndex* index,
                       std::vector<std::unique_ptr<FileIndex>>& readers) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> held{0};
  auto work = [&](std::size_t thread) {
    bool reader_tried = false;
    // An area is taken only while the files held leave room, so those taken come first.
    while (held < kFilesAtOnce) {
      const std::size_t at = next++;
      if (at >= areas.size()) return;
      PlannedArea& area = areas[at];
      area.part = list_files(area.directory, kListedAhead, area.files);
      if (area.part != ListedPart::kEnded) area.files = {};
      held += area.files.size();
      if (index == nullptr || area.files.empty()) continue;
      if (!readers[thread] && !reader_tried) {
        reader_tried = true;
        readers[thread] = index->open_reader();
      }
      FileIndex* reader = readers[thread].get();
      if (reader == nullptr) continue;
      add_index_entries(reader, area.directory, area.files);
      area.entries_read = reader != nullptr;
      if (reader == nullptr) readers[thread].reset();
    }
  };
  const std::size_t workers = std::min<std::size_t>(
      {kListingThreads, std::max(1u, std::thread::hardware_concurrency()), areas.size()});
  if (readers.size() < workers) readers.resize(workers);
  work_side_by_side(workers, work);
  return std::min(next.load(), areas.size());
}

// Whether a file of `files` is missing from the index or held there with other facts.
bool any_changed(const std::vector<ListedFile>& files) {
  return std::any_of(files.begin(), files.end(), [](const ListedFile& file) {
    return !file.known || file.known->facts != file.facts;
  });
}

}  // namespace

bool walk_areas(FileServices& files, std::span<AreaVisit> visits, const UserCounters& counters,
                const Policy& policy, FileIndex* index) {
  std::unique_ptr<Stream> list = open_area_list(files);
  if (!list) return false;
  const SkipList skips(files, policy);
  bool index_writes = index != nullptr;
  std::vector<bool> going(visits.size(), true);
  std::size_t visiting = visits.size();
  std::string path;
  std::vector<PlannedArea> planned;
  std::vector<std::unique_ptr<FileIndex>> readers;  // one for each thread listing ahead
  // Whether an upload of `here` is still open for visit v.
  auto searches = [&](std::size_t v, const std::vector<std::size_t>& here) {
    if (!going[v]) return false;
    return std::any_of(here.begin(), here.end(),
                       [&](std::size_t i) { return visits[v].uploads[i].open; });
  };
  auto visit = [&](PlannedArea& area, ListedFile& file) {
    for (std::size_t v = 0; v < visits.size(); ++v) {
      if (!searches(v, area.here[v])) continue;
      if (!visits[v].each(WalkedFile{area.area, area.path, area.directory, area.here[v], file.name,
                                     file.facts, file.known, index})) {
        going[v] = false;
        --visiting;
      }
    }
    return visiting > 0;
  };
  for (bool more = true; visiting > 0 && (more || !planned.empty());) {
    // The next areas searched for any open upload.
    while (more && planned.size() < kAreasAtOnce) {
      std::optional<AreaRecord> area = read_area_record(*list);
      if (!area) {
        more = false;
        break;
      }
      if (area_exclusion(files, *area, counters.security, skips, path) != AreaExclusion::kNone) {
        continue;
      }
      const std::optional<FileIdentity> identity = files.identify(path);
      PlannedArea one;
      one.area = std::move(*area);
      one.path = path;
      one.here.resize(visits.size());
      bool searched = false;
      for (std::size_t v = 0; v < visits.size(); ++v) {
        if (!going[v]) continue;
        for (std::size_t i = 0; i < visits[v].uploads.size(); ++i) {
          const WalkedUpload& upload = visits[v].uploads[i];
          if (!upload.open || equal_ignoring_case(path, upload.upload->upload_dir)) continue;
          if (identity && upload.directory == identity) continue;
          one.here[v].push_back(i);
        }
        searched = searched || !one.here[v].empty();
      }
      if (!searched) continue;
      std::optional<std::string> directory = files.linux_path_of(path);
      if (!directory) continue;
      one.directory = std::move(*directory);
      planned.push_back(std::move(one));
    }
    if (planned.empty()) break;
    const std::size_t listed = list_ahead(planned, index, readers);
    // The entries the threads could not read are read here; what the index lacks is taken
    // in, in one transaction (none when another node holds the index too long: the index
    // is then only read).
    bool changed = false;
    for (std::size_t at = 0; at < listed; ++at) {
      PlannedArea& area = planned[at];
      if (area.part != ListedPart::kEnded) continue;
      if (!area.entries_read) add_index_entries(index, area.directory, area.files);
      changed = changed || any_changed(area.files);
    }
    if (changed && index_writes && index != nullptr) {
      index_writes = index->begin();
      for (std::size_t at = 0; at < listed && index_writes; ++at) {
        if (planned[at].part == ListedPart::kEnded) {
          take_in_changed(*index, planned[at].directory, planned[at].files);
        }
      }
      if (index_writes && !index->commit()) index_writes = false;
    }
    for (std::size_t at = 0; at < listed && visiting > 0; ++at) {
      PlannedArea& area = planned[at];
      bool searched = false;
      for (std::size_t v = 0; v < visits.size(); ++v) {
        searched = searched || searches(v, area.here[v]);
      }
      if (!searched) continue;
      if (area.part == ListedPart::kEnded) {
        for (ListedFile& file : area.files) {
          if (!visit(area, file)) break;
        }
      } else if (area.part == ListedPart::kMore) {
        list_indexed_files(area.directory, index, index_writes,
                           [&](ListedFile& file) { return visit(area, file); });
      }
    }
    planned.erase(planned.begin(), planned.begin() + static_cast<std::ptrdiff_t>(listed));
  }
  list->close();
  return true;
}

bool walk_for(std::span<RuleSearch* const> searches, FileServices& files,
              const UserCounters& counters, const Policy& policy, FileIndex* index) {
  std::vector<AreaVisit> visits;
  for (RuleSearch* search : searches) {
    if (search->searching()) visits.push_back(search->visit());
  }
  return visits.empty() || walk_areas(files, visits, counters, policy, index);
}

DuplicateMatch walked_match(const WalkedFile& file, std::string evidence) {
  return DuplicateMatch{.area = file.area,
                        .pattern = file.path + std::string(file.name),
                        .file = FoundFile{std::string(file.name), file.facts.size},
                        .kilobytes = counted_kilobytes(file.facts.size),
                        .evidence = std::move(evidence)};
}

}  // namespace morvelix
