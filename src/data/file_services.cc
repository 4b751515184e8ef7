// The DOS file services over POSIX: DOS paths resolved by the path rules, streams over
// descriptors, find-first answered from each directory's listing read once, and the
// no-replace rename, atomic replace, removal, directory lock and temporary files on top.
// What the services keep through a run (directory resolutions and listings) is checked
// against the disk before each use, so that other processes' changes are seen.
#include "data/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <utility>

#include "data/directory_listing.h"
#include "data/dos_path.h"
#include "data/posix_stream.h"
#include "platform/descriptor.h"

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
constexpr mode_t kPermissionBits = 07777;
constexpr std::chrono::milliseconds kLockPollInterval{10};
// The coarsest step in which file systems keep a directory's modification time (FAT's).
constexpr long kTimestampStepSeconds = 2;

// --- What the services keep -------------------------------------------------------------

// The Linux paths of directory paths (DOS paths ending in a separator), each resolved once.
// Any entry made, removed or renamed through the services forgets them all, since a name
// now spelled another way may match a component first.
class DirectoryResolutions {
 public:
  // The Linux path of the directory path `path`: the kept one while it still holds, else
  // the one `resolve_now` gives, kept from then on.
  template <typename Resolve>
  std::optional<std::string> resolve(std::string_view path, Resolve resolve_now) {
    auto known = kept_.find(path);
    if (known != kept_.end() && still_holds(known->second)) return known->second;
    std::optional<std::string> resolved = resolve_now();
    kept_.insert_or_assign(std::string(path), resolved);
    return resolved;
  }

  void forget_all() { kept_.clear(); }

 private:
  // An unmapped drive stays unmapped through a run. A directory holds while it is there: one
  // renamed since, or not there when it was resolved, is looked for again, so that a
  // directory another process makes or renames is found.
  static bool still_holds(const std::optional<std::string>& resolved) {
    return !resolved || ::access(resolved->c_str(), F_OK) == 0;
  }

  std::map<std::string, std::optional<std::string>, std::less<>> kept_;
};

// The listings of Linux directories, each read once and kept until the directory changes:
// through the services (they forget it), or under another process (its modification time
// moves on, or it was changed too recently to tell).
class DirectoryListings {
 public:
  // The listing of `directory`: null when it is no directory or cannot be read.
  const DirectoryListing* listing_of(const std::string& directory) {
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
    const DirectoryKey key{status.st_dev, status.st_ino};
    auto cached = kept_.find(key);
    if (cached != kept_.end() && still_true(cached->second, status)) {
      return &cached->second.listing;
    }
    timespec listed_at{};
    ::clock_gettime(CLOCK_REALTIME, &listed_at);
    std::optional<DirectoryListing> listing = DirectoryListing::read(directory);
    if (!listing) {
      if (cached != kept_.end()) kept_.erase(cached);
      return nullptr;
    }
    auto [kept, inserted] =
        kept_.insert_or_assign(key, Kept{status.st_mtim, listed_at, std::move(*listing)});
    return &kept->second.listing;
  }

  // Forgets the listing of the directory that holds (or held) the Linux path `path`.
  void forget_directory_of(const std::string& path) {
    if (kept_.empty()) return;
    struct stat status;
    if (::stat(linux_parent_directory(path).c_str(), &status) == 0) {
      kept_.erase(DirectoryKey{status.st_dev, status.st_ino});
    }
  }

 private:
  // A listing, the directory's modification time when it was read, and when it was read.
  struct Kept {
    timespec modified;
    timespec listed_at;
    DirectoryListing listing;
  };
  using DirectoryKey = std::pair<dev_t, ino_t>;

  // Whether `kept` still holds every entry of the directory whose status is `now`: the
  // directory's modification time is the one it was read at, and the listing was read more
  // than a timestamp step after that time. A change in the same step as the listing leaves
  // the time as it was, so a directory changed that recently is read again.
  static bool still_true(const Kept& kept, const struct stat& now) {
    const bool unmodified =
        kept.modified.tv_sec == now.st_mtim.tv_sec && kept.modified.tv_nsec == now.st_mtim.tv_nsec;
    const bool settled = kept.listed_at.tv_sec - kept.modified.tv_sec > kTimestampStepSeconds;
    return unmodified && settled;
  }

  std::map<DirectoryKey, Kept> kept_;
};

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

// Makes a rename or a removal in `directory` durable.
void sync_directory(const std::string& directory) {
  UniqueFd handle = open_descriptor(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle.valid()) retry_on_interrupt([&] { return ::fsync(handle.get()); });
}

// Moves `from` to `to` unless `to` exists: with RENAME_NOREPLACE, or where the file
// system lacks it, by a link and an unlink.
bool rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return false;
  }
  return true;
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

// A directory lock: the flock of an open descriptor of the directory, released with it.
class DirectoryLock final : public Lock {
 public:
  explicit DirectoryLock(UniqueFd directory) : directory_(std::move(directory)) {}

 private:
  UniqueFd directory_;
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

  std::vector<FoundFile> find_all(std::string_view pattern) override {
    return find(pattern, std::numeric_limits<std::size_t>::max());
  }

  bool rename(std::string_view from, std::string_view to) override {
    if (drive_letter(from) != drive_letter(to)) return false;
    std::optional<std::string> source = resolve(from);
    std::optional<std::string> target = resolve(to);
    if (!source || !target) return false;
    bool renamed = rename_without_replacing(*source, *target);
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
    std::optional<std::string> linux_path = resolve(path);
    struct stat status;
    if (!linux_path || ::stat(linux_path->c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
  }

  std::unique_ptr<Lock> lock_directory(std::string_view directory, int wait_ms) override {
    std::optional<std::string> linux_directory = resolve(directory);
    if (!linux_directory) return failed<std::unique_ptr<Lock>>(kUnmapped, nullptr);
    UniqueFd handle =
        open_descriptor(linux_directory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (!handle.valid()) return failed<std::unique_ptr<Lock>>(errno, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (::flock(handle.get(), LOCK_EX | LOCK_NB) == 0) {
        return std::make_unique<DirectoryLock>(std::move(handle));
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return failed<std::unique_ptr<Lock>>(errno, nullptr);
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return failed<std::unique_ptr<Lock>>(ETIMEDOUT, nullptr);
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(kLockPollInterval, deadline - now));
    }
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
    DIR* handle = ::opendir(linux_directory->c_str());
    if (handle == nullptr) return 0;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(handle)) {
      if (is_temporary_name(entry->d_name)) stale.emplace_back(entry->d_name);
    }
    ::closedir(handle);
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

  // The Linux path of `path`; a directory path (one ending in a separator) is kept.
  std::optional<std::string> resolve(std::string_view path) {
    auto resolve_now = [&] { return resolve_dos_path(environment_, path, current_directory_); };
    if (path.empty() || !is_dos_separator(path.back())) return resolve_now();
    return resolutions_.resolve(path, resolve_now);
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
};

}  // namespace

std::optional<OpenMode> parse_open_mode(std::string_view mode) {
  if (mode == "r" || mode == "rt") return OpenMode::kTextRead;
  if (mode == "w" || mode == "wt") return OpenMode::kTextWrite;
  if (mode == "rb") return OpenMode::kBinaryRead;
  if (mode == "rb+") return OpenMode::kBinaryUpdate;
  return std::nullopt;
}

std::unique_ptr<FileServices> make_dos_file_services(const Environment& environment,
                                                     std::string current_directory) {
  return std::make_unique<DosFileServices>(environment, std::move(current_directory));
}

}  // namespace morvelix
