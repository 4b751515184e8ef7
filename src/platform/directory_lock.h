// The lock every writer of a directory's shared files takes first: the record lock
// (platform/record_lock.h) of the directory's lock file, which a network file system
// forwards to its server, so that nodes on several machines exclude each other too.
//
// Principles of operation:
//   - the lock file is kLockFileName in the directory. Its name begins with a '.', which
//     no DOS name does: find-first, the directory listings and the clean-up of temporary
//     files all pass over it, and no upload can bear its name;
//   - the first locker makes it, with the directory's owner and group and the read and
//     write bits the directory gives, whatever the umask, so that whoever may write the
//     directory may lock it (the group alone where the owner may not be given); one that
//     is there already is left as it is;
//   - it stays for good: a lock file deleted on release would let two nodes hold "the"
//     lock at once, one on the old file and one on a new file of the same name;
//   - a lock file that is a link, a directory or anything but a regular file is not
//     locked: nothing is opened through a link, and nothing is made in its place.
#ifndef MORVELIX_PLATFORM_DIRECTORY_LOCK_H_
#define MORVELIX_PLATFORM_DIRECTORY_LOCK_H_

#include <string>

#include "platform/descriptor.h"
#include "platform/record_lock.h"

namespace morvelix {

// The name of a directory's lock file.
inline constexpr char kLockFileName[] = ".morvelix-lock";

// A held lock on a directory, or none: the lock file kept open while the lock is held.
// Let go, it gives the lock up, then closes the file.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(DirectoryLock&&) = default;
  // Not assigned: the file would be closed before its lock was given up.
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool held() const { return lock_.held(); }

 private:
  friend DirectoryLock lock_directory(const std::string& directory, int wait_ms, int& error);
  UniqueFd file_;
  RecordLock lock_;  // given up before the file is closed, whatever the close reports
};

// Locks the Linux directory `directory`, waiting at most `wait_ms` for it: the held lock,
// or one not held and `error` set (ETIMEDOUT when the wait ran out, ENOTDIR for a file,
// ENOLCK for a lock file that is no regular file, the system's error where the lock file
// cannot be made or opened).
DirectoryLock lock_directory(const std::string& directory, int wait_ms, int& error);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_DIRECTORY_LOCK_H_
