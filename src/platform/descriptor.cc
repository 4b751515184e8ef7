// Descriptor ownership and the write loop shared by the terminal layers.
#include "platform/descriptor.h"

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

void UniqueFd::reset() {
  // A close interrupted by a signal has still released the descriptor on Linux, so it is
  // not repeated.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        retry_on_interrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wanted{fd, POLLOUT, 0};
      if (retry_on_interrupt([&] { return ::poll(&wanted, 1, kWaitForever); }) == -1) return;
      if ((wanted.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
      continue;
    }
    return;
  }
}

}  // namespace morvelix
