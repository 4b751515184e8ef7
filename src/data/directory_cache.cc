// The directory cache: resolutions by DOS directory path, listings by directory identity,
// and the searches answered from the listings with a stat of each candidate.
#include "data/directory_cache.h"

#include <unistd.h>

#include <span>
#include <utility>

namespace morvelix {

namespace {

constexpr std::string_view kAnyExtension = ".*";
// Directories listed ahead are listed this many at a time, each batch cached before the
// next, so that what waits to be cached stays small whatever the number of areas.
constexpr std::size_t kListingBatch = 256;

bool is_directory_path(std::string_view path) {
  return !path.empty() && is_dos_separator(path.back());
}

// The file `entry` of `directory` when it is a regular file (a link followed), with its
// size looked up afresh.
std::optional<FoundFile> regular_file(const std::string& directory, std::string_view entry) {
  struct stat status;
  if (::stat(join_linux_path(directory, entry).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return FoundFile{std::string(entry), static_cast<std::int64_t>(status.st_size)};
}

}  // namespace

DirectoryCache::DirectoryCache(Environment environment, std::string current_directory)
    : environment_(std::move(environment)), current_directory_(std::move(current_directory)) {}

std::optional<std::string> DirectoryCache::resolve(std::string_view path) {
  if (!is_directory_path(path)) return resolve_now(path);
  auto cached = resolutions_.find(path);
  if (cached != resolutions_.end() &&
      (!cached->second || ::access(cached->second->c_str(), F_OK) == 0)) {
    return cached->second;
  }
  return resolve_and_cache(path);
}

bool DirectoryCache::locate(std::string_view path, Located& located) {
  if (is_directory_path(path)) {
    const std::string* cached = cached_directory(path, located.status);
    if (cached == nullptr) return false;
    located.path = *cached;  // into the capacity it has: no allocation once it has grown
    return true;
  }
  std::optional<std::string> resolved = resolve_now(path);
  if (!resolved || ::stat(resolved->c_str(), &located.status) != 0) return false;
  located.path = std::move(*resolved);
  return true;
}

std::vector<FoundFile> DirectoryCache::find(std::string_view pattern, std::size_t most) {
  const std::size_t name_start = last_component_start(pattern);
  std::string_view last = pattern.substr(name_start);
  if (last.size() < kAnyExtension.size() || !last.ends_with(kAnyExtension)) return {};
  std::optional<std::string> directory = resolve(pattern.substr(0, name_start));
  if (!directory) return {};
  const DirectoryListing* listing = listings_.listing_of(*directory);
  if (!listing) return {};
  std::vector<FoundFile> found;
  listing->for_each_match(last.substr(0, last.size() - kAnyExtension.size()),
                          [&](std::string_view entry) {
                            std::optional<FoundFile> file = regular_file(*directory, entry);
                            if (!file) return false;
                            found.push_back(std::move(*file));
                            return found.size() == most;
                          });
  return found;
}

void DirectoryCache::forget_changed(const std::string& path) {
  resolutions_.clear();
  listings_.forget_directory_of(path);
}

std::optional<FileIdentity> DirectoryCache::search_names(std::string_view directory,
                                                         const NameBatch& names,
                                                         NameMatches matches,
                                                         std::vector<NameFound>& found) {
  Located& located = searched_;
  if (!locate(directory, located)) return std::nullopt;
  const FileIdentity identity = identity_of(located.status);
  if (names.active().empty()) return identity;
  const DirectoryListing* listing = listings_.listing_of(located.path, located.status);
  if (!listing) return identity;
  auto wanted = [&](std::uint32_t index) {
    return names.is_active(index) && names.skip(index) != identity;
  };
  // The entry `entry` for the name `index` when it is a regular file: whether the name
  // has its answer.
  auto offer = [&](std::uint32_t index, std::string_view entry) {
    std::optional<FoundFile> file = regular_file(located.path, entry);
    if (!file) return false;
    found.push_back(NameFound{index, std::move(*file)});
    return matches == NameMatches::kFirst;
  };
  std::span<const std::uint32_t> active = names.active();
  if (listing->key_count() >= active.size()) {
    // Each name looked up in the directory's table, several side by side.
    listing->for_each_match_of_many(
        active.size(), [&](std::size_t i) { return names.name(active[i]); },
        [&](std::size_t i) { return names.hash(active[i]); },
        [&](std::size_t i, std::string_view entry) {
          return wanted(active[i]) && offer(active[i], entry);
        });
    return identity;
  }
  // Fewer keys than names: each key of the directory's entries, in directory order, is
  // looked up among the names, and a name takes the first regular file it meets.
  if (answered_.size() < names.size()) answered_.resize(names.size(), 0);
  ++search_count_;
  listing->for_each_key([&](std::string_view entry, std::string_view key) {
    names.for_each_named(key, [&](std::uint32_t index) {
      if (answered_[index] != search_count_ && wanted(index) && offer(index, entry)) {
        answered_[index] = search_count_;
      }
    });
  });
  return identity;
}

void DirectoryCache::list_ahead(const std::function<bool(std::string&)>& next_directory) {
  if (listed_ahead_) return;
  listed_ahead_ = true;
  // Resolved here, one after the other; only the listings are read in parallel.
  std::vector<Unlisted> unlisted;
  unlisted.reserve(kListingBatch);
  auto list_and_cache = [&] {
    list_in_parallel(unlisted);
    for (Unlisted& directory : unlisted) {
      listings_.store(directory.stamp, directory.listed_at, std::move(directory.listing));
    }
    unlisted.clear();
  };
  std::string directory;
  while (next_directory(directory)) {
    struct stat status;
    const std::string* path = cached_directory(directory, status);
    if (path == nullptr || !S_ISDIR(status.st_mode)) continue;
    const DirectoryStamp stamp = stamp_of(status);
    if (!listings_.still_true(stamp)) unlisted.push_back(Unlisted{path, stamp, {}, {}});
    if (unlisted.size() == kListingBatch) list_and_cache();
  }
  list_and_cache();
}

// The cached Linux path of the directory path `path`, resolved now when none is cached,
// and its stat in `status`: null when it names nothing. The path stays until a change.
const std::string* DirectoryCache::cached_directory(std::string_view path, struct stat& status) {
  auto cached = resolutions_.find(path);
  if (cached != resolutions_.end() && !cached->second) return nullptr;
  if (cached == resolutions_.end() || ::stat(cached->second->c_str(), &status) != 0) {
    resolve_and_cache(path);
    cached = resolutions_.find(path);
    if (!cached->second || ::stat(cached->second->c_str(), &status) != 0) return nullptr;
  }
  return &*cached->second;
}

std::optional<std::string> DirectoryCache::resolve_now(std::string_view path) {
  return resolve_dos_path(environment_, path, current_directory_, entry_lookup_);
}

std::optional<std::string> DirectoryCache::resolve_and_cache(std::string_view path) {
  std::optional<std::string> resolved = resolve_now(path);
  resolutions_.insert_or_assign(std::string(path), resolved);
  return resolved;
}

// The entry of `directory` that the component `name` names: the name itself when an entry
// is spelled so, else the first equal to it ignoring case. From the directory's listing
// when one is cached and still holds; else the name itself is looked at (one lstat), and
// failing that the listing is read; from the directory itself when it has none (a
// directory that can be searched but not listed) or the name is hidden (hidden names are
// not listed).
std::optional<std::string> DirectoryCache::look_up(const std::string& directory,
                                                   std::string_view name) {
  // A listing cached already answers with one look at the directory, in either case.
  const DirectoryListing* cached =
      name.starts_with('.') ? nullptr : listings_.cached_listing_of(directory);
  if (cached) {
    std::optional<std::string_view> entry = cached->entry_named(name);
    if (!entry) return std::nullopt;
    return std::string(*entry);
  }
  struct stat status;
  if (::lstat(join_linux_path(directory, name).c_str(), &status) == 0) return std::string(name);
  const DirectoryListing* listing =
      name.starts_with('.') ? nullptr : listings_.listing_of(directory);
  if (!listing) return first_entry_ignoring_case(directory, name);
  std::optional<std::string_view> entry = listing->entry_named(name);
  if (!entry) return std::nullopt;
  return std::string(*entry);
}

}  // namespace morvelix
