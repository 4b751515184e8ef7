// Descriptor ownership, the retrying open and the write loop every layer shares.
#include "platform/descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace morvelix {

namespace {

constexpr int kWaitForever = -1;  // poll timeout: no limit

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool UniqueFd::close() {
  if (fd_ < 0) return false;
  const int fd = release();
  // A close interrupted by a signal has still released the descriptor on Linux, so it is
  // neither repeated nor a failure.
  return ::close(fd) == 0 || errno == EINTR;
}

UniqueFd open_descriptor(const char* path, int flags, mode_t mode) {
  return UniqueFd(retry_on_interrupt([&] { return ::open(path, flags, mode); }));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        retry_on_interrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wanted{fd, POLLOUT, 0};
      if (retry_on_interrupt([&] { return ::poll(&wanted, 1, kWaitForever); }) == -1) {
        return false;
      }
      if ((wanted.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace morvelix
