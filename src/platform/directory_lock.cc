// The polling directory lock: flock with LOCK_NB, a short sleep between tries.
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace morvelix {

namespace {

constexpr std::chrono::milliseconds kLockPollInterval{10};

}  // namespace

// Unlocked before the close, so that the lock goes even when the close reports a failure.
DirectoryLock::~DirectoryLock() {
  if (directory_.valid()) ::flock(directory_.get(), LOCK_UN);
}

DirectoryLock lock_directory(const std::string& directory, int wait_ms, int& error) {
  UniqueFd handle =
      open_descriptor(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (!handle.valid()) {
    error = errno;
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (::flock(handle.get(), LOCK_EX | LOCK_NB) == 0) return DirectoryLock(std::move(handle));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      error = errno;
      return {};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      error = ETIMEDOUT;
      return {};
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kLockPollInterval, deadline - now));
  }
}

}  // namespace morvelix
