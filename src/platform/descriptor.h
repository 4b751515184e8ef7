// File descriptors for every layer: an owner that closes its descriptor, an open that
// survives EINTR, and the loops that keep a write or a call going across EINTR and partial
// writes.
#ifndef MORVELIX_PLATFORM_DESCRIPTOR_H_
#define MORVELIX_PLATFORM_DESCRIPTOR_H_

#include <sys/types.h>

#include <cerrno>
#include <string_view>

namespace morvelix {

// Owns one descriptor and closes it when let go; -1 owns nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing; the descriptor, or -1.
  int release();
  // Closes the descriptor held: false when none was held or the system reports a failure.
  bool close();
  // Closes the descriptor held, if any, whatever the outcome.
  void reset() { close(); }

 private:
  int fd_ = -1;
};

// Runs `call` again for as long as it fails with EINTR; its last result.
template <typename Call>
auto retry_on_interrupt(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

// Opens `path` as open(2) does, again after EINTR: the owner, invalid on failure (errno
// tells why).
UniqueFd open_descriptor(const char* path, int flags, mode_t mode = 0);

// Writes all of `bytes` to `fd` through partial writes and EINTR, waiting for room on a
// non-blocking descriptor: false when it stopped at an error before all were written.
bool write_all(int fd, std::string_view bytes);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_DESCRIPTOR_H_
