// Record locks over POSIX: F_OFD_SETLK on one byte far out, asked for again within the wait
// at growing intervals.
#include "platform/record_lock.h"

#include <fcntl.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <thread>

#include "platform/descriptor.h"

namespace morvelix {

namespace {

// The byte every locker locks: 4 EiB into the file, where no file the door locks reaches.
constexpr off_t kLockedByte = off_t{1} << 62;
static_assert(sizeof(off_t) >= 8, "lock offsets need a 64-bit off_t");

// The first pause between two asks, doubled after each up to the longest: a lock let go
// soon is seen soon, and a long wait on a network file system costs its server few asks.
constexpr std::chrono::milliseconds kFirstPoll{10};
constexpr std::chrono::milliseconds kLongestPoll{100};

int set_lock(int fd, int type) {
  struct flock request {};
  request.l_type = static_cast<short>(type);
  request.l_whence = SEEK_SET;
  request.l_start = kLockedByte;
  request.l_len = 1;
  request.l_pid = 0;  // as open file description locks require
  return retry_on_interrupt([&] { return ::fcntl(fd, F_OFD_SETLK, &request); });
}

}  // namespace

RecordLock& RecordLock::operator=(RecordLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int RecordLock::release() {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  return set_lock(fd, F_UNLCK) == 0 ? 0 : errno;
}

RecordLock take_record_lock(int fd, std::chrono::milliseconds wait, int& error) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::steady_clock::duration pause = kFirstPoll;
  for (;;) {
    if (set_lock(fd, F_WRLCK) == 0) {
      error = 0;
      return RecordLock(fd);
    }
    // Held by another: EAGAIN, or EACCES as POSIX also allows.
    if (errno != EAGAIN && errno != EACCES) {
      error = errno;
      return RecordLock();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      error = ETIMEDOUT;
      return RecordLock();
    }
    std::this_thread::sleep_for(std::min(pause, deadline - now));
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, kLongestPoll);
  }
}

int lock_wait_for(int wait_ms, const Environment& environment) {
#ifdef MORVELIX_TEST_SEAMS
  if (auto found = environment.find(kTestLockWaitVariable); found != environment.end()) {
    const std::string& text = found->second;
    int shorter = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), shorter);
    if (failure == std::errc() && end == text.data() + text.size() && shorter >= 0 &&
        shorter < wait_ms) {
      return shorter;
    }
  }
#else
  (void)environment;
#endif
  return wait_ms;
}

}  // namespace morvelix
