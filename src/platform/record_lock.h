// Locks that keep nodes apart, also nodes on several machines sharing the host's tree over
// NFS or SMB: the lock under which a directory's shared files are rewritten
// (platform/directory_lock.h) and the lock each line of a shared file is appended under
// (platform/append_file.h) are both this one.
//
// Principles of operation:
//   - a lock is a POSIX record lock of an open file description (F_OFD_SETLK): a network
//     file system forwards it to its server's lock manager, where a flock stays with one
//     client; two descriptions exclude each other also inside one process, a classic
//     record lock (F_SETLK, lockf) of another process excludes it too, and a lock goes
//     when the last descriptor of its description is closed, so a node that dies holds
//     nothing;
//   - every locker locks the same one byte, far past the end of any real file: the lock
//     never covers data, so a server that enforces byte-range locks on reads and writes
//     (a Windows server over SMB) refuses no reader of the file for it;
//   - the file must be open for writing, as a write lock asks;
//   - a lock is asked for without blocking, again and again until it is had or the wait
//     is over: the wait is bounded, and the process stays free to end.
#ifndef MORVELIX_PLATFORM_RECORD_LOCK_H_
#define MORVELIX_PLATFORM_RECORD_LOCK_H_

#include <chrono>

#include "platform/environment.h"

namespace morvelix {

// The lock held on the file open at a descriptor the lock does not own; given up when let
// go. Holds nothing when default-made or moved from.
class RecordLock {
 public:
  RecordLock() = default;
  ~RecordLock() { release(); }
  RecordLock(RecordLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RecordLock& operator=(RecordLock&& other) noexcept;
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Gives the lock up now: 0, or the errno of the failure (the lock then goes with the
  // descriptor's close). Holds nothing afterwards.
  int release();

 private:
  friend RecordLock take_record_lock(int fd, std::chrono::milliseconds wait, int& error);
  explicit RecordLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Takes the lock of the file open for writing at `fd`, for its open file description,
// asking until `wait` has passed: the held lock, or one that holds nothing with `error`
// set to the errno (ETIMEDOUT when another held it all the while).
RecordLock take_record_lock(int fd, std::chrono::milliseconds wait, int& error);

// The variable that shortens a lock's wait, read only by a build with the test seams.
inline constexpr char kTestLockWaitVariable[] = "MORVELIX_TEST_LOCK_WAIT_MS";

// `wait_ms`; in a build with the test seams (the tests' build), the smaller of it and the
// milliseconds kTestLockWaitVariable of `environment` gives. Never longer than `wait_ms`.
int lock_wait_for(int wait_ms, const Environment& environment);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_RECORD_LOCK_H_
