// A file that only grows at its end, one whole line at a time, which several processes may
// append to at once, also on several machines sharing it over a network file system: each
// line goes out in one write at the file's end under the file's record lock
// (platform/record_lock.h), so the lines of two writers never mix.
#ifndef MORVELIX_PLATFORM_APPEND_FILE_H_
#define MORVELIX_PLATFORM_APPEND_FILE_H_

#include <memory>
#include <string>
#include <string_view>

namespace morvelix {

class LineAppender {
 public:
  virtual ~LineAppender() = default;
  // Appends `line` (a whole line, its newline included) and, with `to_disk`, waits until it
  // is on the disk: 0, or the errno of the failure (a short write counts as ENOSPC; a
  // lock another writer held for all of ten seconds, as ETIMEDOUT).
  virtual int append(std::string_view line, bool to_disk) = 0;
};

// The file at the Linux path `path`, created when missing (mode 0666 less the umask) and
// opened at the first append; a file that cannot be opened, or is no regular file, fails
// every append.
std::unique_ptr<LineAppender> open_append_file(std::string path);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_APPEND_FILE_H_
