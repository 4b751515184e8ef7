// The DOS file services over POSIX: DOS paths resolved by the path rules, streams over
// descriptors, find-first answered from each directory's listing read once, and the
// no-replace rename, atomic replace, removal, directory lock and temporary files on top.
// What the services keep through a run (directory resolutions and listings) is checked
// against the disk before each use, so that other processes' changes are seen.
#include "data/file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/directory_listing.h"
#include "data/dos_path.h"
#include "data/posix_stream.h"
#include "platform/descriptor.h"
#include "platform/directory.h"
#include "platform/directory_lock.h"
#include "platform/record_lock.h"

namespace morvelix {

namespace {

// A temporary file's name: the prefix, kTemporaryRandomLength characters, the suffix. The
// leading '.' keeps it apart from every DOS name.
constexpr char kTemporaryPrefix[] = ".MVX";
constexpr char kTemporarySuffix[] = ".TMP";
constexpr int kTemporaryRandomLength = 5;
constexpr char kTemporaryAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kTemporaryAttempts = 100;

constexpr std::string_view kAnyExtension = ".*";
// The errno given for a path whose drive no variable maps.
constexpr int kUnmapped = ENOENT;
// The coarsest step in which file systems keep a directory's modification time (FAT's).
constexpr long kTimestampStepSeconds = 2;
// Threads that list directories ahead, the calling one among them.
constexpr std::size_t kListingWorkers = 8;
// Directories listed ahead are listed this many at a time, each batch kept before the next,
// so that what waits to be kept stays small whatever the number of areas.
constexpr std::size_t kListingBatch = 256;

// --- What the services keep -------------------------------------------------------------

// Hashes texts for maps looked up by string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// A Linux path and what a stat of it gave.
struct Located {
  std::string path;
  struct stat status {};
};

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

// What tells whether a kept listing still holds: the directory and its modification time.
struct DirectoryStamp {
  FileIdentity identity;
  timespec modified;
};

DirectoryStamp stamp_of(const struct stat& status) {
  return DirectoryStamp{identity_of(status), status.st_mtim};
}

struct IdentityHash {
  static constexpr std::uint64_t kMixer = 0x9E3779B97F4A7C15ULL;  // the golden ratio's bits
  std::size_t operator()(const FileIdentity& identity) const {
    return std::hash<std::uint64_t>{}(identity.inode * kMixer ^ identity.device);
  }
};

// The Linux paths of directory paths (DOS paths ending in a separator), each resolved once.
// Any entry made, removed or renamed through the services forgets them all, since a name
// now spelled another way may match a component first; resolving again costs lookups in
// the kept listings, not listings.
class DirectoryResolutions {
 public:
  // The kept resolution of `path` (nothing inside for an unmapped drive), or null.
  const std::optional<std::string>* kept(std::string_view path) const {
    auto known = kept_.find(path);
    return known == kept_.end() ? nullptr : &known->second;
  }

  void keep(std::string_view path, const std::optional<std::string>& resolved) {
    kept_.insert_or_assign(std::string(path), resolved);
  }

  void forget_all() { kept_.clear(); }

 private:
  std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>> kept_;
};

// The listings of Linux directories, each read once and kept until the directory changes:
// through the services (they forget it), or under another process (its modification time
// moves on, or it was changed too recently to tell).
class DirectoryListings {
 public:
  // The listing of the directory `directory`, whose stat gave `status`: null when it is no
  // directory or cannot be read.
  const DirectoryListing* listing_of(const std::string& directory, const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) return nullptr;
    const DirectoryStamp stamp = stamp_of(status);
    if (const DirectoryListing* listing = still_true(stamp)) return listing;
    timespec listed_at{};
    ::clock_gettime(CLOCK_REALTIME, &listed_at);
    return keep(stamp, listed_at, DirectoryListing::read(directory));
  }

  // The listing of the directory `directory`, looked at afresh.
  const DirectoryListing* listing_of(const std::string& directory) {
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0) return nullptr;
    return listing_of(directory, status);
  }

  // The kept listing of the directory `directory` when it still holds, looked at afresh
  // but never read: null when none is kept or it no longer holds.
  const DirectoryListing* kept_listing_of(const std::string& directory) const {
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
    return still_true(stamp_of(status));
  }

  // The kept listing of the directory stamped `stamp`, when it still holds every
  // entry: the directory's modification time is the one it was read at, and the listing
  // was read more than a timestamp step after that time (a change in the same step as the
  // listing leaves the time as it was). Null when there is none.
  const DirectoryListing* still_true(const DirectoryStamp& stamp) const {
    auto cached = kept_.find(stamp.identity);
    if (cached == kept_.end()) return nullptr;
    const Kept& kept = cached->second;
    const bool unmodified = kept.modified.tv_sec == stamp.modified.tv_sec &&
                            kept.modified.tv_nsec == stamp.modified.tv_nsec;
    return unmodified && kept.settled ? &kept.listing : nullptr;
  }

  // Keeps `listing`, read at `listed_at` of the directory whose stat (taken before) gave
  // `stamp`; with no listing, forgets the directory. The listing kept, or null.
  const DirectoryListing* keep(const DirectoryStamp& stamp, const timespec& listed_at,
                               std::optional<DirectoryListing> listing) {
    if (!listing) {
      kept_.erase(stamp.identity);
      return nullptr;
    }
    auto [kept, inserted] = kept_.insert_or_assign(
        stamp.identity,
        Kept{stamp.modified, listed_at.tv_sec - stamp.modified.tv_sec > kTimestampStepSeconds,
             std::move(*listing)});
    return &kept->second.listing;
  }

  // Forgets the listing of the directory that holds (or held) the Linux path `path`.
  void forget_directory_of(const std::string& path) {
    if (kept_.empty()) return;
    struct stat status;
    if (::stat(linux_parent_directory(path).c_str(), &status) == 0) {
      kept_.erase(identity_of(status));
    }
  }

 private:
  // A listing, the directory's modification time when it was read, and whether it was
  // read more than a timestamp step after that time.
  struct Kept {
    timespec modified;
    bool settled;
    DirectoryListing listing;
  };
  std::unordered_map<FileIdentity, Kept, IdentityHash> kept_;
};

// A directory to list: its Linux path (kept elsewhere meanwhile), its stamp taken before it
// is listed, and the listing with the time it was read.
struct Unlisted {
  const std::string* path;
  DirectoryStamp stamp;
  timespec listed_at{};
  std::optional<DirectoryListing> listing;
};

// Lists each of `directories`, a few at a time on threads of their own.
void list_in_parallel(std::vector<Unlisted>& directories) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t at = next++; at < directories.size(); at = next++) {
      ::clock_gettime(CLOCK_REALTIME, &directories[at].listed_at);
      directories[at].listing = DirectoryListing::read(*directories[at].path);
    }
  };
  const std::size_t workers = std::min<std::size_t>(
      {kListingWorkers, std::max(1u, std::thread::hardware_concurrency()), directories.size()});
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
}

// --- Helpers of the operations ----------------------------------------------------------

// The regular files of `listing` (of `directory`), in directory order, named `name` under
// any extension or none, up to `most` of them; the candidates' kinds and sizes are looked
// up afresh.
std::vector<FoundFile> files_named(const DirectoryListing& listing, const std::string& directory,
                                   std::string_view name, std::size_t most) {
  std::vector<FoundFile> found;
  listing.for_each_match(name, [&](std::string_view entry) {
    struct stat status;
    if (::stat(join_linux_path(directory, entry).c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode)) {
      return false;
    }
    found.push_back(FoundFile{std::string(entry), static_cast<std::int64_t>(status.st_size)});
    return found.size() == most;
  });
  return found;
}

// Whether `name` is one that random_temporary_name gives.
bool is_temporary_name(std::string_view name) {
  constexpr std::string_view prefix = kTemporaryPrefix;
  constexpr std::string_view suffix = kTemporarySuffix;
  if (name.size() != prefix.size() + kTemporaryRandomLength + suffix.size() ||
      !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view random = name.substr(prefix.size(), kTemporaryRandomLength);
  return random.find_first_not_of(kTemporaryAlphabet) == std::string_view::npos;
}

std::string random_temporary_name() {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kTemporaryAlphabet - 2);
  std::string name = kTemporaryPrefix;
  for (int i = 0; i < kTemporaryRandomLength; ++i) name += kTemporaryAlphabet[pick(generator)];
  return name + kTemporarySuffix;
}

// A directory's lock, held until let go.
class HeldDirectoryLock final : public Lock {
 public:
  explicit HeldDirectoryLock(DirectoryLock lock) : lock_(std::move(lock)) {}

 private:
  DirectoryLock lock_;
};

// --- The services ------------------------------------------------------------------------

class DosFileServices final : public FileServices {
 public:
  DosFileServices(Environment environment, std::string current_directory)
      : environment_(std::move(environment)), current_directory_(std::move(current_directory)) {}

  std::unique_ptr<Stream> open(std::string_view path, OpenMode mode) override {
    std::optional<std::string> linux_path = resolve(path);
    if (!linux_path) return failed<std::unique_ptr<Stream>>(kUnmapped, nullptr);
    errno = 0;
    UniqueFd file = open_regular_file(*linux_path, mode);
    if (!file.valid()) note_failure();
    if (mode == OpenMode::kTextWrite) forget_changed(*linux_path);
    if (!file.valid()) return nullptr;
    return make_posix_stream(std::move(file), mode);
  }

  std::unique_ptr<Stream> create_temporary(std::string_view directory, OpenMode mode,
                                           std::string& path) override {
    if (mode != OpenMode::kTextWrite && mode != OpenMode::kBinaryUpdate) return nullptr;
    std::optional<std::string> linux_directory = resolve(directory);
    if (!linux_directory) return failed<std::unique_ptr<Stream>>(kUnmapped, nullptr);
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
      std::string name = random_temporary_name();
      std::string linux_path = join_linux_path(*linux_directory, name);
      UniqueFd file = create_new_file(linux_path, mode);
      if (file.valid()) {
        forget_changed(linux_path);
        path = dos_child_path(directory, name);
        return make_posix_stream(std::move(file), mode);
      }
      if (errno != EEXIST) return failed<std::unique_ptr<Stream>>(errno, nullptr);
    }
    return failed<std::unique_ptr<Stream>>(EEXIST, nullptr);
  }

  std::optional<FoundFile> find_first(std::string_view pattern) override {
    std::vector<FoundFile> found = find(pattern, 1);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  }

  std::optional<FileIdentity> search_names(std::string_view directory, const NameBatch& names,
                                           NameMatches matches,
                                           std::vector<NameFound>& found) override {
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
      struct stat status;
      if (::stat(join_linux_path(located.path, entry).c_str(), &status) != 0 ||
          !S_ISREG(status.st_mode)) {
        return false;
      }
      found.push_back(NameFound{
          index, FoundFile{std::string(entry), static_cast<std::int64_t>(status.st_size)}});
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

  bool lists_ahead() const override { return !listed_ahead_; }

  void list_ahead(const std::function<bool(std::string&)>& next_directory) override {
    if (listed_ahead_) return;
    listed_ahead_ = true;
    // Resolved here, one after the other; only the listings are read in parallel.
    std::vector<Unlisted> unlisted;
    unlisted.reserve(kListingBatch);
    auto list_and_keep = [&] {
      list_in_parallel(unlisted);
      for (Unlisted& directory : unlisted) {
        listings_.keep(directory.stamp, directory.listed_at, std::move(directory.listing));
      }
      unlisted.clear();
    };
    std::string directory;
    while (next_directory(directory)) {
      struct stat status;
      const std::string* path = kept_directory(directory, status);
      if (path == nullptr || !S_ISDIR(status.st_mode)) continue;
      const DirectoryStamp stamp = stamp_of(status);
      if (!listings_.still_true(stamp)) unlisted.push_back(Unlisted{path, stamp, {}, {}});
      if (unlisted.size() == kListingBatch) list_and_keep();
    }
    list_and_keep();
  }

  std::vector<FoundFile> find_all(std::string_view pattern) override {
    return find(pattern, std::numeric_limits<std::size_t>::max());
  }

  bool rename(std::string_view from, std::string_view to) override {
    if (drive_letter(from) != drive_letter(to)) return false;
    std::optional<std::string> source = resolve(from);
    std::optional<std::string> target = resolve(to);
    if (!source || !target) return false;
    const bool renamed = rename_no_replace(*source, *target) == 0;
    forget_changed(*source);
    forget_changed(*target);
    return renamed;
  }

  bool replace(std::string_view from, std::string_view to) override {
    if (drive_letter(from) != drive_letter(to)) return false;
    std::optional<std::string> source = resolve(from);
    std::optional<std::string> target = resolve(to);
    if (!source || !target) return failed(kUnmapped, false);
    // A link stays a link: what it points at is replaced.
    if (std::optional<std::string> pointed_at = link_target(*target)) target = pointed_at;
    bool replaced = ::rename(source->c_str(), target->c_str()) == 0;
    if (!replaced) note_failure();
    forget_changed(*source);
    forget_changed(*target);
    if (!replaced) return false;
    sync_directory(linux_parent_directory(*target));
    return true;
  }

  bool remove(std::string_view path) override {
    std::optional<std::string> linux_path = resolve(path);
    struct stat status;
    // An upload is a file: a device or FIFO node of the same name is no one's upload.
    if (!linux_path) return failed(kUnmapped, false);
    if (::lstat(linux_path->c_str(), &status) != 0) return failed(errno, false);
    if (!(S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))) return failed(EPERM, false);
    bool removed = ::unlink(linux_path->c_str()) == 0;
    if (!removed) note_failure();
    forget_changed(*linux_path);
    if (removed) sync_directory(linux_parent_directory(*linux_path));
    return removed;
  }

  std::optional<FileIdentity> identify(std::string_view path) override {
    Located located;
    if (!locate(path, located)) return std::nullopt;
    return identity_of(located.status);
  }

  std::unique_ptr<Lock> lock_directory(std::string_view directory, int wait_ms) override {
    std::optional<std::string> linux_directory = resolve(directory);
    if (!linux_directory) return failed<std::unique_ptr<Lock>>(kUnmapped, nullptr);
    int error = 0;
    DirectoryLock lock =
        morvelix::lock_directory(*linux_directory, lock_wait_for(wait_ms, environment_), error);
    if (!lock.held()) return failed<std::unique_ptr<Lock>>(error, nullptr);
    return std::make_unique<HeldDirectoryLock>(std::move(lock));
  }

  std::optional<std::int64_t> size_of(std::string_view path) override {
    std::optional<std::string> linux_path = resolve(path);
    struct stat status;
    if (!linux_path) return failed<std::optional<std::int64_t>>(kUnmapped, std::nullopt);
    if (::stat(linux_path->c_str(), &status) != 0) {
      return failed<std::optional<std::int64_t>>(errno, std::nullopt);
    }
    if (!S_ISREG(status.st_mode)) return failed<std::optional<std::int64_t>>(EPERM, std::nullopt);
    return static_cast<std::int64_t>(status.st_size);
  }

  bool copy_attributes(std::string_view model, std::string_view path) override {
    std::optional<std::string> model_path = resolve(model);
    std::optional<std::string> linux_path = resolve(path);
    struct stat status;
    if (!model_path || !linux_path) return failed(kUnmapped, false);
    if (::stat(model_path->c_str(), &status) != 0) return failed(errno, false);
    struct stat own;
    if (::lstat(linux_path->c_str(), &own) != 0) return failed(errno, false);
    // Changing the owner is asked only when it differs, so that a door run as the host's
    // own user never needs the right to give files away.
    if ((own.st_uid != status.st_uid || own.st_gid != status.st_gid) &&
        ::lchown(linux_path->c_str(), status.st_uid, status.st_gid) != 0) {
      return failed(errno, false);
    }
    if (::chmod(linux_path->c_str(), status.st_mode & kPermissionBits) != 0) {
      return failed(errno, false);
    }
    return true;
  }

  int remove_stale_temporaries(std::string_view directory) override {
    std::optional<std::string> linux_directory = resolve(directory);
    if (!linux_directory) return 0;
    int removed = 0;
    std::vector<std::string> stale;
    {
      DirectoryStream stream(*linux_directory);
      if (!stream.valid()) return 0;
      while (const char* name = stream.next_name()) {
        if (is_temporary_name(name)) stale.emplace_back(name);
      }
    }
    for (const std::string& name : stale) {
      if (::unlink(join_linux_path(*linux_directory, name).c_str()) == 0) ++removed;
    }
    if (removed > 0) {
      forget_changed(join_linux_path(*linux_directory, stale.front()));
      sync_directory(*linux_directory);
    }
    return removed;
  }

  std::optional<std::string> linux_path_of(std::string_view path) override { return resolve(path); }

  int last_error() const override { return last_error_; }

 private:
  // What a failed call leaves for last_error: `error`, and `result` passed on.
  template <typename Result>
  Result failed(int error, Result result) {
    last_error_ = error;
    return result;
  }
  bool failed(int error, bool result) { return failed<bool>(error, result); }
  // Keeps errno of the call that just failed.
  void note_failure() { last_error_ = errno != 0 ? errno : EIO; }

  // The Linux path a symbolic link `path` points at, or nothing when it is none.
  static std::optional<std::string> link_target(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string target = resolved;
    std::free(resolved);
    return target;
  }

  // The files `pattern` matches, up to `most` of them (find_first, find_all).
  std::vector<FoundFile> find(std::string_view pattern, std::size_t most) {
    const std::size_t name_start = last_component_start(pattern);
    std::string_view last = pattern.substr(name_start);
    if (last.size() < kAnyExtension.size() || !last.ends_with(kAnyExtension)) return {};
    std::optional<std::string> directory = resolve(pattern.substr(0, name_start));
    if (!directory) return {};
    const DirectoryListing* listing = listings_.listing_of(*directory);
    if (!listing) return {};
    return files_named(*listing, *directory, last.substr(0, last.size() - kAnyExtension.size()),
                       most);
  }

  // The Linux path of `path`; a directory path (one ending in a separator) is kept. An
  // unmapped drive stays unmapped through a run; a kept directory that is gone (renamed
  // since, or not there when it was resolved) is resolved again, so that a directory
  // another process makes or renames is found.
  std::optional<std::string> resolve(std::string_view path) {
    if (!is_directory_path(path)) return resolve_now(path);
    const std::optional<std::string>* kept = resolutions_.kept(path);
    if (kept && (!*kept || ::access((*kept)->c_str(), F_OK) == 0)) return *kept;
    return resolve_and_keep(path);
  }

  // Sets `located` to the Linux path of `path` and its stat, with no look at the disk but
  // the stat while a kept resolution holds: false when it names nothing.
  bool locate(std::string_view path, Located& located) {
    if (is_directory_path(path)) {
      const std::string* kept = kept_directory(path, located.status);
      if (kept == nullptr) return false;
      located.path = *kept;  // into the capacity it has: no allocation once it has grown
      return true;
    }
    std::optional<std::string> resolved = resolve_now(path);
    if (!resolved || ::stat(resolved->c_str(), &located.status) != 0) return false;
    located.path = std::move(*resolved);
    return true;
  }

  // The kept Linux path of the directory path `path`, resolved now when none is kept, and
  // its stat in `status`: null when it names nothing. The path stays until a change.
  const std::string* kept_directory(std::string_view path, struct stat& status) {
    const std::optional<std::string>* kept = resolutions_.kept(path);
    if (kept && !*kept) return nullptr;
    if (!kept || ::stat((*kept)->c_str(), &status) != 0) {
      resolve_and_keep(path);
      kept = resolutions_.kept(path);
      if (!*kept || ::stat((*kept)->c_str(), &status) != 0) return nullptr;
    }
    return &**kept;
  }

  static bool is_directory_path(std::string_view path) {
    return !path.empty() && is_dos_separator(path.back());
  }

  std::optional<std::string> resolve_now(std::string_view path) {
    return resolve_dos_path(environment_, path, current_directory_, entry_lookup_);
  }

  std::optional<std::string> resolve_and_keep(std::string_view path) {
    std::optional<std::string> resolved = resolve_now(path);
    resolutions_.keep(path, resolved);
    return resolved;
  }

  // The entry of `directory` that the component `name` names: the name itself when an
  // entry is spelled so, else the first equal to it ignoring case. From the directory's
  // listing when one is kept and still holds; else the name itself is looked at (one
  // lstat), and failing that the listing is read; from the directory itself when it has
  // none (a directory that can be searched but not listed) or the name is hidden (hidden
  // names are not listed).
  std::optional<std::string> look_up(const std::string& directory, std::string_view name) {
    // A listing kept already answers with one look at the directory, in either case.
    const DirectoryListing* kept =
        name.starts_with('.') ? nullptr : listings_.kept_listing_of(directory);
    if (kept) {
      std::optional<std::string_view> entry = kept->entry_named(name);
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

  // Forgets what an entry made, removed or renamed at the Linux path `path` may have
  // changed: the resolutions, and the listing of the directory that holds (or held) it.
  void forget_changed(const std::string& path) {
    resolutions_.forget_all();
    listings_.forget_directory_of(path);
  }

  Environment environment_;
  std::string current_directory_;
  DirectoryResolutions resolutions_;
  DirectoryListings listings_;
  int last_error_ = 0;
  const EntryLookup entry_lookup_ = [this](const std::string& directory, std::string_view name) {
    return look_up(directory, name);
  };
  bool listed_ahead_ = false;
  Located searched_;  // the directory of the latest search, its path's room kept
  // For each name of a batch, the number of the search that answered it last.
  std::vector<std::uint64_t> answered_;
  std::uint64_t search_count_ = 0;
};

}  // namespace

std::optional<FileIdentity> FileServices::search_names(std::string_view directory,
                                                       const NameBatch& names, NameMatches matches,
                                                       std::vector<NameFound>& found) {
  std::optional<FileIdentity> identity = identify(directory);
  for (std::uint32_t index : names.active()) {
    if (identity && names.skip(index) == identity) continue;
    const std::string pattern = std::string(directory) + std::string(names.name(index)) + ".*";
    if (matches == NameMatches::kEvery) {
      for (FoundFile& file : find_all(pattern)) found.push_back(NameFound{index, std::move(file)});
    } else if (std::optional<FoundFile> file = find_first(pattern)) {
      found.push_back(NameFound{index, std::move(*file)});
    }
  }
  return identity;
}

std::unique_ptr<FileServices> make_dos_file_services(const Environment& environment,
                                                     std::string current_directory) {
  return std::make_unique<DosFileServices>(environment, std::move(current_directory));
}

}  // namespace morvelix
