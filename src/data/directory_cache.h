// What the file services learn of the directories through a run, and the answers drawn
// from it: the Linux paths of DOS directory paths, the listings (data/listing_cache.h), the
// find-first of a NAME.* pattern, the case-blind lookup of each path component, and the
// batched search of many names with its two strategies (the names looked up in a
// directory's table, or its entries among the names, whichever are fewer). Every cached
// answer is checked against the disk before it is used, so that other processes' changes
// are seen; the answers are those of a plain lookup each time.
#ifndef MORVELIX_DATA_DIRECTORY_CACHE_H_
#define MORVELIX_DATA_DIRECTORY_CACHE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/dos_path.h"
#include "data/file_services.h"
#include "data/listing_cache.h"
#include "platform/environment.h"

namespace morvelix {

// A Linux path and what a stat of it gave.
struct Located {
  std::string path;
  struct stat status {};
};

class DirectoryCache final : public BatchedSearch {
 public:
  // Drives mapped by MORVELIX_DRIVE_<L> of `environment`, relative paths taken from
  // `current_directory` (a Linux path; empty means the process's current directory).
  DirectoryCache(Environment environment, std::string current_directory);
  DirectoryCache(const DirectoryCache&) = delete;
  DirectoryCache& operator=(const DirectoryCache&) = delete;

  // The Linux path of the DOS path `path`, or nothing when it names no mapped drive. A
  // directory path (one ending in a separator) is cached; an unmapped drive stays unmapped
  // through a run; a cached directory that is gone is resolved again.
  std::optional<std::string> resolve(std::string_view path);

  // Sets `located` to the Linux path of `path` and its stat, with no look at the disk but
  // the stat while a cached resolution holds: false when it names nothing.
  bool locate(std::string_view path, Located& located);

  // The regular files, in directory order, that `pattern` (a path whose last component is
  // NAME.*) matches, up to `most` of them: empty when none or the directory is not there.
  std::vector<FoundFile> find(std::string_view pattern, std::size_t most);

  // Forgets what an entry made, removed or renamed at the Linux path `path` may have
  // changed: every resolution, since a name now spelled another way may match a component
  // first, and the listing of the directory that holds (or held) it.
  void forget_changed(const std::string& path);

  std::optional<FileIdentity> search_names(std::string_view directory, const NameBatch& names,
                                           NameMatches matches,
                                           std::vector<NameFound>& found) override;
  // Lists ahead once a run.
  bool lists_ahead() const override { return !listed_ahead_; }
  void list_ahead(const std::function<bool(std::string&)>& next_directory) override;

 private:
  // Hashes texts for maps looked up by string_view.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  const std::string* cached_directory(std::string_view path, struct stat& status);
  std::optional<std::string> resolve_now(std::string_view path);
  std::optional<std::string> resolve_and_cache(std::string_view path);
  std::optional<std::string> look_up(const std::string& directory, std::string_view name);

  Environment environment_;
  std::string current_directory_;
  // The Linux paths of directory paths, each resolved once (nothing for an unmapped drive).
  std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>>
      resolutions_;
  ListingCache listings_;
  const EntryLookup entry_lookup_ = [this](const std::string& directory, std::string_view name) {
    return look_up(directory, name);
  };
  bool listed_ahead_ = false;
  Located searched_;  // the directory of the latest search, its path's room held
  // For each name of a batch, the number of the search that answered it last.
  std::vector<std::uint64_t> answered_;
  std::uint64_t search_count_ = 0;
};

}  // namespace morvelix

#endif  // MORVELIX_DATA_DIRECTORY_CACHE_H_
