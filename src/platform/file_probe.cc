// The probe: stat for the type, then an open that cannot block and fstat to be sure it is
// still the same regular file.
#include "platform/file_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"

namespace morvelix {

namespace {

std::string_view kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

FileProbe probe_file(const std::string& path, std::size_t head_size) {
  FileProbe probe;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    probe.error = errno;
    return probe;
  }
  // Takes the kind and identity of the file `described` tells of: whether it is a regular one.
  auto take = [&probe](const struct stat& described) {
    probe.kind = kind_of(described.st_mode);
    probe.device = described.st_dev;
    probe.inode = described.st_ino;
    return S_ISREG(described.st_mode);
  };
  if (!take(status)) return probe;
  UniqueFd fd = open_descriptor(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!fd.valid()) {
    probe.error = errno;
    return probe;
  }
  if (::fstat(fd.get(), &status) != 0) {
    probe.error = errno;
    return probe;
  }
  if (!take(status)) return probe;
  probe.regular = true;
  probe.head.resize(head_size);
  std::size_t got = 0;
  while (got < head_size) {
    const ssize_t read = retry_on_interrupt(
        [&] { return ::read(fd.get(), probe.head.data() + got, head_size - got); });
    if (read < 0) {
      probe.error = errno;
      break;
    }
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  probe.head.resize(got);
  return probe;
}

}  // namespace morvelix
