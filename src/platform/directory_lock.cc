// The directory's lock file, made or opened relative to the directory without following
// links, and its record lock.
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace morvelix {

namespace {

// The lock file's permission bits: the read and write bits of the directory's.
constexpr mode_t kReadWriteBits = 0666;
// Opens that may meet the lock file made or removed by another locker meanwhile.
constexpr int kOpenAttempts = 3;
constexpr int kOpenFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

// Gives the lock file just made at `fd` the owner, group and read and write bits of the
// directory `directory` describes; what cannot be given leaves it as it was made.
void give_directory_attributes(int fd, const struct stat& directory) {
  struct stat own;
  if (::fstat(fd, &own) == 0 &&
      (own.st_uid != directory.st_uid || own.st_gid != directory.st_gid)) {
    if (::fchown(fd, directory.st_uid, directory.st_gid) != 0) {
      [[maybe_unused]] const int group_only =
          ::fchown(fd, static_cast<uid_t>(-1), directory.st_gid);
    }
  }
  [[maybe_unused]] const int mode = ::fchmod(fd, directory.st_mode & kReadWriteBits);
}

// The lock file of the directory open at `directory`, opened for writing or made: invalid
// with `error` set when it cannot be, or is no regular file.
UniqueFd open_lock_file(int directory, int& error) {
  struct stat directory_status;
  if (::fstat(directory, &directory_status) != 0) {
    error = errno;
    return UniqueFd();
  }
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    UniqueFd file(
        retry_on_interrupt([&] { return ::openat(directory, kLockFileName, kOpenFlags); }));
    if (!file.valid() && errno == ENOENT) {
      file = UniqueFd(retry_on_interrupt([&] {
        return ::openat(directory, kLockFileName, kOpenFlags | O_CREAT | O_EXCL,
                        directory_status.st_mode & kReadWriteBits);
      }));
      if (file.valid()) give_directory_attributes(file.get(), directory_status);
    }
    if (!file.valid()) {
      error = errno;
      if (error == ENOENT || error == EEXIST) continue;  // another locker came between
      return UniqueFd();
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
      error = errno;
      return UniqueFd();
    }
    if (!S_ISREG(status.st_mode)) {
      error = ENOLCK;
      return UniqueFd();
    }
    return file;
  }
  return UniqueFd();
}

}  // namespace

DirectoryLock lock_directory(const std::string& directory, int wait_ms, int& error) {
  DirectoryLock lock;
  UniqueFd handle =
      open_descriptor(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (!handle.valid()) {
    error = errno;
    return lock;
  }
  UniqueFd file = open_lock_file(handle.get(), error);
  if (!file.valid()) return lock;
  RecordLock held = take_record_lock(file.get(), std::chrono::milliseconds(wait_ms), error);
  if (!held.held()) return lock;
  lock.file_ = std::move(file);
  lock.lock_ = std::move(held);
  return lock;
}

}  // namespace morvelix
