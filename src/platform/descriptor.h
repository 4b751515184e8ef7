// File descriptors for the terminal layers: an owner that closes its descriptor, and the
// loops that keep a write or a call going across EINTR and partial writes.
#ifndef MORVELIX_PLATFORM_DESCRIPTOR_H_
#define MORVELIX_PLATFORM_DESCRIPTOR_H_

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
  // Closes the descriptor held, if any.
  void reset();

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

// Writes all of `bytes` to `fd`, waiting for room on a non-blocking descriptor; stops at
// the first other error, which is not reported.
void write_all(int fd, std::string_view bytes);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_DESCRIPTOR_H_
