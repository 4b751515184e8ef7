// The DOS file services over POSIX: DOS paths resolved, and find-first answered, by the
// directory cache (data/directory_cache.h), streams over descriptors, and the no-replace
// rename, atomic replace, removal, directory lock and temporary files on top. Each change
// made through the services is told to the cache.
#include "data/file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "data/directory_cache.h"
#include "data/dos_path.h"
#include "data/posix_stream.h"
#include "data/temporary_file.h"
#include "platform/descriptor.h"
#include "platform/directory.h"
#include "platform/directory_lock.h"
#include "platform/record_lock.h"

namespace morvelix {

namespace {

// Names tried for a temporary file before giving up.
constexpr int kTemporaryAttempts = 100;
// The errno given for a path whose drive no variable maps.
constexpr int kUnmapped = ENOENT;

// A directory's lock, held until let go.
class HeldDirectoryLock final : public Lock {
 public:
  explicit HeldDirectoryLock(DirectoryLock lock) : lock_(std::move(lock)) {}

 private:
  // Holding the object is what holds the lock: there is no explicit release, the member's
  // destruction ends it.
  DirectoryLock lock_;
};

// --- The services ------------------------------------------------------------------------

class DosFileServices final : public FileServices {
 public:
  // environment_ is declared before cache_ and so is initialized first: it takes its copy while
  // `environment` is still whole, and cache_ then moves from it. Swapping the two members would
  // copy from a moved-from object.
  DosFileServices(Environment environment, std::string current_directory)
      : environment_(environment), cache_(std::move(environment), std::move(current_directory)) {}

  BatchedSearch* batched_search() override { return &cache_; }

  std::unique_ptr<Stream> open(std::string_view path, OpenMode mode) override {
    std::optional<std::string> linux_path = resolve(path);
    if (!linux_path) return failed<std::unique_ptr<Stream>>(kUnmapped, nullptr);
    // Cleared so that a refusal that sets no errno is not reported with a stale one; note_failure
    // then falls back to EIO.
    errno = 0;
    UniqueFd file = open_regular_file(*linux_path, mode);
    // Noted before the cache is told, since any call in between could overwrite errno.
    if (!file.valid()) note_failure();
    // Text writing is the mode that can create a file, so the cache must not go on answering from
    // what it knew. It is told even when the open failed.
    if (mode == OpenMode::kTextWrite) forget_changed(*linux_path);
    if (!file.valid()) return nullptr;
    return make_posix_stream(std::move(file), mode);
  }

  std::unique_ptr<Stream> create_temporary(std::string_view directory, OpenMode mode,
                                           std::string& path) override {
    if (mode != OpenMode::kTextWrite && mode != OpenMode::kBinaryUpdate) return nullptr;
    std::optional<std::string> linux_directory = resolve(directory);
    if (!linux_directory) return failed<std::unique_ptr<Stream>>(kUnmapped, nullptr);
    // A name already taken, EEXIST, leads to another random name; any other error would meet the
    // next name too and ends the search at once. After 100 taken names the call gives up with
    // EEXIST.
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
      std::string name = random_temporary_name();
      std::string linux_path = join_linux_path(*linux_directory, name);
      UniqueFd file = create_new_file(linux_path, mode);
      if (file.valid()) {
        forget_changed(linux_path);
        // Set only once the file exists, so a failed call leaves the caller's `path` as it was. It
        // is built from the DOS directory given, not from the Linux one, and can be passed back to
        // these services.
        path = dos_child_path(directory, name);
        return make_posix_stream(std::move(file), mode);
      }
      if (errno != EEXIST) return failed<std::unique_ptr<Stream>>(errno, nullptr);
    }
    return failed<std::unique_ptr<Stream>>(EEXIST, nullptr);
  }

  std::optional<FoundFile> find_first(std::string_view pattern) override {
    // A limit of 1 lets the cache stop at the first match in directory order.
    std::vector<FoundFile> found = cache_.find(pattern, 1);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  }

  std::vector<FoundFile> find_all(std::string_view pattern) override {
    return cache_.find(pattern, std::numeric_limits<std::size_t>::max());
  }

  bool rename(std::string_view from, std::string_view to) override {
    // The letters are compared before anything is resolved, so two letters mapped to one directory
    // still count as different drives, and so do a path with a letter and one without.
    if (drive_letter(from) != drive_letter(to)) return false;
    std::optional<std::string> source = resolve(from);
    std::optional<std::string> target = resolve(to);
    if (!source || !target) return false;
    // The check for an existing target and the move are one call. Testing for the target first
    // would leave a gap in which another process could create it.
    const bool renamed = rename_no_replace(*source, *target) == 0;
    // The result is already kept in `renamed`, so both paths can be reported to the cache whether
    // or not the move worked.
    forget_changed(*source);
    forget_changed(*target);
    return renamed;
  }

  // Unlike rename, this overwrites `to`. The POSIX rename swaps the name in one step, so a reader
  // opening `to` finds the old file or the new one, never a partly written one.
  bool replace(std::string_view from, std::string_view to) override {
    if (drive_letter(from) != drive_letter(to)) return false;
    std::optional<std::string> source = resolve(from);
    std::optional<std::string> target = resolve(to);
    if (!source || !target) return failed(kUnmapped, false);
    // A link stays a link: what it points at is replaced.
    if (std::optional<std::string> pointed_at = link_target(*target)) target = pointed_at;
    bool replaced = ::rename(source->c_str(), target->c_str()) == 0;
    // errno is kept first, then the cache hears of both paths, and only after that does a failure
    // return.
    if (!replaced) note_failure();
    forget_changed(*source);
    forget_changed(*target);
    if (!replaced) return false;
    // Syncing the directory makes the new name last through a crash. `target` may have been
    // changed to a link's destination above, so the directory synced is the one where the file
    // really landed.
    sync_directory(linux_parent_directory(*target));
    return true;
  }

  bool remove(std::string_view path) override {
    std::optional<std::string> linux_path = resolve(path);
    struct stat status;
    // An upload is a file: a device or FIFO node of the same name is no one's upload.
    if (!linux_path) return failed(kUnmapped, false);
    // lstat looks at the link itself, where stat would look at its target and refuse a link to a
    // directory or to nothing.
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
    // The qualified name is needed: inside the class, a plain lock_directory finds this method and
    // not the namespace function that takes the lock.
    DirectoryLock lock =
        morvelix::lock_directory(*linux_directory, lock_wait_for(wait_ms, environment_), error);
    if (!lock.held()) return failed<std::unique_ptr<Lock>>(error, nullptr);
    return std::make_unique<HeldDirectoryLock>(std::move(lock));
  }

  std::optional<std::int64_t> size_of(std::string_view path) override {
    std::optional<std::string> linux_path = resolve(path);
    struct stat status;
    if (!linux_path) return failed<std::optional<std::int64_t>>(kUnmapped, std::nullopt);
    // stat follows links, so a link to a file gives the size of the file and a dangling link fails
    // with ENOENT.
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
    // The mode is set after the owner because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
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
      // Names are gathered first and deleted after the stream is closed: POSIX leaves open what a
      // directory read returns for entries removed while it runs.
      DirectoryStream stream(*linux_directory);
      if (!stream.valid()) return 0;
      while (const char* name = stream.next_name()) {
        if (is_temporary_name(name)) stale.emplace_back(name);
      }
    }
    for (const std::string& name : stale) {
      // A file that cannot be deleted is passed over and not counted; the others are still tried.
      if (::unlink(join_linux_path(*linux_directory, name).c_str()) == 0) ++removed;
    }
    if (removed > 0) {
      // With `removed` above 0 the list has at least one name, so front() is valid. The cache is
      // told once and the directory synced once for the whole batch.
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
    // Storing the error and returning the result in one expression lets each failure path be a
    // single return statement.
    last_error_ = error;
    return result;
  }
  // Takes the calls that pass a plain bool, for which it is preferred over the template. The
  // explicit <bool> matters: without it the call would choose this overload again and recurse
  // without end.
  bool failed(int error, bool result) { return failed<bool>(error, result); }
  // Keeps errno of the call that just failed.
  void note_failure() { last_error_ = errno != 0 ? errno : EIO; }

  // The Linux path a symbolic link `path` points at, or nothing when it is none.
  static std::optional<std::string> link_target(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
    // With a null buffer realpath allocates the result itself, so it is copied into a string and
    // then freed. It follows a chain of links to its end.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string target = resolved;
    std::free(resolved);
    return target;
  }

  std::optional<std::string> resolve(std::string_view path) { return cache_.resolve(path); }
  bool locate(std::string_view path, Located& located) { return cache_.locate(path, located); }
  void forget_changed(const std::string& path) { cache_.forget_changed(path); }

  Environment environment_;  // the sysop's settings: the drive map is the cache's
  DirectoryCache cache_;
  // Successful calls do not reset it, so the value means something only right after a call that
  // reported failure.
  int last_error_ = 0;
};

}  // namespace

// Services without a batched search get the same answers from one identify and then one search per
// active name.
std::optional<FileIdentity> search_names(FileServices& files, std::string_view directory,
                                         const NameBatch& names, NameMatches matches,
                                         std::vector<NameFound>& found) {
  if (BatchedSearch* batched = files.batched_search()) {
    return batched->search_names(directory, names, matches, found);
  }
  std::optional<FileIdentity> identity = files.identify(directory);
  for (std::uint32_t index : names.active()) {
    // Skipping needs a known identity; when identify gave nothing, the names are still searched
    // for.
    if (identity && names.skip(index) == identity) continue;
    const std::string pattern = std::string(directory) + std::string(names.name(index)) + ".*";
    if (matches == NameMatches::kEvery) {
      for (FoundFile& file : files.find_all(pattern)) {
        found.push_back(NameFound{index, std::move(file)});
      }
    } else if (std::optional<FoundFile> file = files.find_first(pattern)) {
      found.push_back(NameFound{index, std::move(*file)});
    }
  }
  // Returned even when no name matched, so the caller can tell an empty directory from a missing
  // one.
  return identity;
}

bool lists_ahead(FileServices& files) {
  const BatchedSearch* batched = files.batched_search();
  return batched != nullptr && batched->lists_ahead();
}

void list_ahead(FileServices& files, const std::function<bool(std::string&)>& next_directory) {
  // Without a batched search `next_directory` is never called, so callers must not rely on its
  // side effects.
  if (BatchedSearch* batched = files.batched_search()) batched->list_ahead(next_directory);
}

// The constructor takes the environment by value, so the services keep their own copy and do not
// depend on the caller's.
std::unique_ptr<FileServices> make_dos_file_services(const Environment& environment,
                                                     std::string current_directory) {
  return std::make_unique<DosFileServices>(environment, std::move(current_directory));
}

}  // namespace morvelix
