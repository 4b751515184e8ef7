// The advisory lock every writer of a directory's shared files takes first: the flock of
// an open descriptor of the directory, so that no lock file is ever left behind, tried
// again every few milliseconds until it is free or the wait is over.
#ifndef MORVELIX_PLATFORM_DIRECTORY_LOCK_H_
#define MORVELIX_PLATFORM_DIRECTORY_LOCK_H_

#include <string>

#include "platform/descriptor.h"

namespace morvelix {

// A held lock on a directory, or none; released when let go.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  explicit DirectoryLock(UniqueFd directory) : directory_(std::move(directory)) {}
  ~DirectoryLock();
  DirectoryLock(DirectoryLock&&) = default;
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool held() const { return directory_.valid(); }

 private:
  UniqueFd directory_;
};

// Locks the Linux directory `directory`, waiting at most `wait_ms` for it: the held lock,
// or one not held and `error` set (ETIMEDOUT when the wait ran out, ENOTDIR for a file).
DirectoryLock lock_directory(const std::string& directory, int wait_ms, int& error);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_DIRECTORY_LOCK_H_
