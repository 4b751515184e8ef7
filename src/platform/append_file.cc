// The append-only file over POSIX: each line under the file's record lock, written in one
// write at the end sought afresh, and fsync of the file (and once of its directory, which
// holds the new name) for the lines that must survive a crash, before the lock goes.
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"
#include "platform/directory.h"
#include "platform/record_lock.h"

namespace morvelix {

namespace {

// How long a line waits for another writer's lock, held for one line and its sync.
constexpr std::chrono::milliseconds kLineLockWait{10000};

class AppendFile : public LineAppender {
 public:
  explicit AppendFile(std::string path) : path_(std::move(path)) {}

  int append(std::string_view line, bool to_disk) override {
    if (int error = open_once(); error != 0) return error;
    int error = 0;
    RecordLock lock = take_record_lock(fd_.get(), kLineLockWait, error);
    if (!lock.held()) return error;
    // O_APPEND alone places the line at the end on one machine; a network file system's
    // client appends at the end it knows, which the lock and the seek make it ask for.
    if (::lseek(fd_.get(), 0, SEEK_END) < 0) return errno;
    const ssize_t written =
        retry_on_interrupt([&] { return ::write(fd_.get(), line.data(), line.size()); });
    if (written < 0) return errno;
    if (static_cast<std::size_t>(written) != line.size()) return ENOSPC;
    if (!to_disk) return 0;
    if (retry_on_interrupt([&] { return ::fsync(fd_.get()); }) != 0) return errno;
    if (!directory_synced_) {
      // A directory that cannot be synced still holds the name; the line itself is on disk.
      sync_directory(linux_parent_directory(path_));
      directory_synced_ = true;
    }
    return 0;
  }

 private:
  int open_once() {
    if (!opened_) {
      opened_ = true;
      // Not blocking on the open: a FIFO that nobody reads fails at once instead of holding
      // the run.
      fd_ = open_descriptor(path_.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                            kNewFileMode);
      open_error_ = fd_.valid() ? 0 : errno;
      // Only a regular file takes the lines: a FIFO or a device that came in its place
      // since it was looked at is let go.
      struct stat status {};
      if (fd_.valid() && (::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
        open_error_ = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        fd_.reset();
      }
      if (fd_.valid()) {
        const int flags = ::fcntl(fd_.get(), F_GETFL);
        if (flags != -1) ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
      }
    }
    return open_error_;
  }

  std::string path_;
  UniqueFd fd_;
  bool opened_ = false;
  int open_error_ = 0;
  bool directory_synced_ = false;
};

}  // namespace

std::unique_ptr<LineAppender> open_append_file(std::string path) {
  return std::make_unique<AppendFile>(std::move(path));
}

}  // namespace morvelix
