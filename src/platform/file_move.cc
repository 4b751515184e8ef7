// The move: a no-replace rename, else a copy flushed to disk before the original goes,
// every step relative to the two directories' descriptors.
#include "platform/file_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"
#include "platform/directory.h"

namespace morvelix {

namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;
constexpr char kMovePrefix[] = ".morvelix-move-";
constexpr std::size_t kMoveRandomLength = 6;
constexpr int kNameAttempts = 100;

bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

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

// A new hidden file of a name of its own in `directory` (the prefix and six letters or
// digits, as mkostemp makes them), for writing; `name` is set to it.
UniqueFd create_move_file(int directory, std::string& name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = kMovePrefix;
    for (std::size_t i = 0; i < kMoveRandomLength; ++i) name += kLetters[letter(random)];
    UniqueFd out(retry_on_interrupt([&] {
      return ::openat(directory, name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    }));
    if (out.valid() || errno != EEXIST) return out;
  }
  return UniqueFd();
}

// The copy across filesystems, into a temporary file of the target's directory first.
int copy_then_remove(int from_directory, const std::string& from, int to_directory,
                     const std::string& to) {
  UniqueFd in(retry_on_interrupt([&] {
    return ::openat(from_directory, from.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  }));
  if (!in.valid()) return errno;
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return errno;
  if (!S_ISREG(source.st_mode)) return EINVAL;

  std::string temporary;
  UniqueFd out = create_move_file(to_directory, temporary);
  if (!out.valid()) return errno;
  int error = copy_bytes(in.get(), out.get());
  if (error == 0 && ::fchmod(out.get(), source.st_mode & kPermissionBits) != 0) error = errno;
  if (error == 0) {
    const timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out.get(), times);  // the times are kept where the system allows
  }
  if (error == 0 && retry_on_interrupt([&] { return ::fsync(out.get()); }) != 0) error = errno;
  out.reset();
  if (error == 0) error = rename_no_replace_at(to_directory, temporary, to_directory, to);
  if (error != 0) {
    ::unlinkat(to_directory, temporary.c_str(), 0);
    return error;
  }
  retry_on_interrupt([&] { return ::fsync(to_directory); });
  if (::unlinkat(from_directory, from.c_str(), 0) != 0) {
    error = errno;
    ::unlinkat(to_directory, to.c_str(), 0);  // the original stays, so the copy goes
    ::fsync(to_directory);
    return error;
  }
  ::fsync(from_directory);
  return 0;
}

// The directory holding the Linux path `path` open, and `name` set to the last component.
UniqueFd open_parent(const std::string& path, std::string& name) {
  const std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  return open_descriptor(linux_parent_directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int move_file_at(int from_directory, const std::string& from_name, int to_directory,
                 const std::string& to_name) {
  if (!is_plain_name(from_name) || !is_plain_name(to_name)) return EINVAL;
  struct stat source {};
  if (::fstatat(from_directory, from_name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  if (!S_ISREG(source.st_mode)) return EINVAL;
  const int error = rename_no_replace_at(from_directory, from_name, to_directory, to_name);
  if (error == 0) {
    ::fsync(to_directory);
    ::fsync(from_directory);
    return 0;
  }
  if (error != EXDEV) return error;
  return copy_then_remove(from_directory, from_name, to_directory, to_name);
}

int remove_stale_move_copies(const std::string& directory) {
  const std::string_view prefix = kMovePrefix;
  std::vector<std::string> stale;
  {
    DirectoryStream listing(directory);
    if (!listing.valid()) return 0;
    while (const char* entry = listing.next_name()) {
      const std::string_view name = entry;
      if (name.size() == prefix.size() + kMoveRandomLength && name.starts_with(prefix)) {
        stale.emplace_back(name);
      }
    }
  }
  int removed = 0;
  for (const std::string& name : stale) {
    if (::unlink((directory + "/" + name).c_str()) == 0) ++removed;
  }
  if (removed > 0) sync_directory(directory);
  return removed;
}

int move_file(const std::string& from, const std::string& to) {
  std::string from_name;
  std::string to_name;
  UniqueFd from_directory = open_parent(from, from_name);
  if (!from_directory.valid()) return errno;
  UniqueFd to_directory = open_parent(to, to_name);
  if (!to_directory.valid()) return errno;
  return move_file_at(from_directory.get(), from_name, to_directory.get(), to_name);
}

}  // namespace morvelix
