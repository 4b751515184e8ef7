// The move: a no-replace rename, else a copy flushed to disk before the original goes.
#include "platform/file_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/descriptor.h"
#include "platform/directory.h"

namespace morvelix {

namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;
// Copies every byte of `in` to `out`: 0, or the errno of the failure.
int copy_bytes(int in, int out) {
  std::array<char, kCopyBlock> block;
  for (;;) {
    const ssize_t got = retry_on_interrupt([&] { return ::read(in, block.data(), block.size()); });
    if (got < 0) return errno;
    if (got == 0) return 0;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = retry_on_interrupt(
          [&] { return ::write(out, block.data() + done, static_cast<std::size_t>(got) - done); });
      if (put <= 0) return put < 0 ? errno : ENOSPC;
      done += static_cast<std::size_t>(put);
    }
  }
}

// The copy across filesystems, into a temporary file of the target's directory first.
int copy_then_remove(const std::string& from, const std::string& to) {
  UniqueFd in = open_descriptor(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (!in.valid()) return errno;
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return errno;
  if (!S_ISREG(source.st_mode)) return EINVAL;

  const std::string directory = linux_parent_directory(to);
  std::string temporary = directory + "/.morvelix-move-XXXXXX";
  UniqueFd out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!out.valid()) return errno;
  int error = copy_bytes(in.get(), out.get());
  if (error == 0 && ::fchmod(out.get(), source.st_mode & kPermissionBits) != 0) error = errno;
  if (error == 0) {
    const timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out.get(), times);  // the times are kept where the system allows
  }
  if (error == 0 && retry_on_interrupt([&] { return ::fsync(out.get()); }) != 0) error = errno;
  out.reset();
  if (error == 0) error = rename_no_replace(temporary, to);
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  sync_directory(directory);
  if (::unlink(from.c_str()) != 0) {
    error = errno;
    ::unlink(to.c_str());  // the original stays, so the copy goes: nothing moved
    sync_directory(directory);
    return error;
  }
  sync_directory(linux_parent_directory(from));
  return 0;
}

}  // namespace

int move_file(const std::string& from, const std::string& to) {
  struct stat source {};
  if (::lstat(from.c_str(), &source) != 0) return errno;
  if (!S_ISREG(source.st_mode)) return EINVAL;
  const int error = rename_no_replace(from, to);
  if (error == 0) {
    const std::string target_directory = linux_parent_directory(to);
    sync_directory(target_directory);
    if (linux_parent_directory(from) != target_directory) {
      sync_directory(linux_parent_directory(from));
    }
    return 0;
  }
  if (error != EXDEV) return error;
  return copy_then_remove(from, to);
}

}  // namespace morvelix
