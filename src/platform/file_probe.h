// A look at what a Linux path names before a program writes to it, which never blocks and
// never opens anything but a regular file: a FIFO, a device or a directory is told by its
// type alone, and the regular file is opened without waiting (O_NONBLOCK) to read its
// first bytes.
#ifndef MORVELIX_PLATFORM_FILE_PROBE_H_
#define MORVELIX_PLATFORM_FILE_PROBE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvelix {

struct FileProbe {
  int error = 0;          // 0, ENOENT when nothing is there, or the errno of the look
  bool regular = false;   // a regular file (a symbolic link followed)
  std::string_view kind;  // "a regular file", "a directory", "a FIFO", "a device", ...
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string head;  // the first bytes of a regular file, as many as asked for
};

// What `path` names, and of a regular file its first `head_size` bytes (fewer when it is
// shorter).
FileProbe probe_file(const std::string& path, std::size_t head_size);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_FILE_PROBE_H_
