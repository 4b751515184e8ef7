// Streams over descriptors with DOS text mode applied on whole blocks: reads fill a buffer
// that grows to hold the longest line, writes are gathered and handed on in blocks.
#include "data/posix_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "data/text_search.h"
#include "platform/directory.h"
#include "platform/wide_vectors.h"

namespace morvelix {

namespace {

constexpr std::size_t kReadBlockSize = 1024 * 1024;  // files are read in blocks this big
constexpr std::size_t kBlockSize = 64 * 1024;        // writes are handed on in blocks this big
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1a';  // Ctrl-Z
// Positions the check of a block read tests together: more than the search does, as its
// answers are gathered once per block of positions and it runs over every byte read.
constexpr std::size_t kCheckBlock = 256;

// Applies text-mode reading to `size` bytes read into `data`, in place: carriage returns
// dropped, the text cut at a Ctrl-Z (`ended` then set). The count of bytes kept.
std::size_t translate_text_block(char* data, std::size_t size, bool& ended) {
  if (const void* end_mark = std::memchr(data, kEndOfText, size)) {
    size = static_cast<std::size_t>(static_cast<const char*>(end_mark) - data);
    ended = true;
  }
  char* out = static_cast<char*>(std::memchr(data, kCarriageReturn, size));
  if (out == nullptr) return size;
  const char* in = out;
  const char* end = data + size;
  while (in < end) {
    ++in;  // past the carriage return
    const char* next = static_cast<const char*>(std::memchr(in, kCarriageReturn, end - in));
    const char* stop = next != nullptr ? next : end;
    std::memmove(out, in, static_cast<std::size_t>(stop - in));
    out += stop - in;
    in = stop;
  }
  return static_cast<std::size_t>(out - data);
}

// 1 when text mode would change more at `at` of `bytes` than the CR of a CR LF: a Ctrl-Z
// there, or a CR before anything but a newline. Reads the byte after `at`.
unsigned char changes_more_at(const unsigned char* bytes, std::size_t at) {
  return static_cast<unsigned char>(((bytes[at] == kCarriageReturn) & (bytes[at + 1] != '\n')) |
                                    (bytes[at] == kEndOfText));
}

// What one pass over a block read in text mode tells.
struct BlockCheck {
  // Text mode would change nothing in the block but the CR of each CR LF, so that a reader
  // who drops a line's CR LF end sees it as text mode gives it: no Ctrl-Z, and every CR
  // right before a newline.
  bool only_line_end_returns = true;
  // The count of first offsets at none of which the needle looked for begins.
  std::size_t needle_free = 0;
};

// The check of `size` bytes at `data`, looking for `needle` in the same loads where it has
// two bytes or more and fits. One pass without branches inside a block of positions, which
// the compiler runs as vector compares.
MORVELIX_WIDE_VECTORS BlockCheck check_block(const char* data, std::size_t size,
                                             std::string_view needle) {
  BlockCheck check;
  if (size == 0) return check;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  unsigned char changed = bytes[size - 1] == kCarriageReturn || bytes[size - 1] == kEndOfText;
  std::size_t at = 0;
  if (needle.size() >= 2 && needle.size() <= size) {
    const NeedleFilter filter(needle);
    const std::size_t starts = size - filter.last;  // the offsets a whole match can begin at
    std::size_t first_candidate = starts;
    for (; at + kCheckBlock <= starts; at += kCheckBlock) {
      unsigned char changes = 0;
      unsigned char candidates = 0;
      for (std::size_t i = at; i < at + kCheckBlock; ++i) {
        changes |= changes_more_at(bytes, i);
        candidates |= filter.passes(bytes, i);
      }
      changed |= changes;
      if (candidates != 0 && first_candidate == starts) {
        first_candidate = at;
        while (filter.passes(bytes, first_candidate) == 0) ++first_candidate;
      }
    }
    for (std::size_t i = at; i < starts && first_candidate == starts; ++i) {
      if (filter.passes(bytes, i) != 0) first_candidate = i;
    }
    check.needle_free = first_candidate;
  }
  for (; at + 1 < size; ++at) changed |= changes_more_at(bytes, at);
  check.only_line_end_returns = changed == 0;
  return check;
}

// Text mode on `size` bytes read into `data`, in place, except that a block whose every CR
// stands right before a newline and which holds no Ctrl-Z is kept as it was read: the count
// of bytes kept. `needle_free` is set as check_block sets it for a block kept, else to 0.
std::size_t translate_keeping_line_ends(char* data, std::size_t size, bool& ended,
                                        std::string_view needle, std::size_t& needle_free) {
  const BlockCheck check = check_block(data, size, needle);
  if (check.only_line_end_returns) {
    needle_free = check.needle_free;
    return size;
  }
  needle_free = 0;
  return translate_text_block(data, size, ended);
}

// Appends `bytes` to `out` as text mode writes them: each newline as CR LF.
void append_text(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      out += bytes;
      return;
    }
    out += bytes.substr(0, newline);
    out += "\r\n";
    bytes.remove_prefix(newline + 1);
  }
}

bool is_text(OpenMode mode) { return mode == OpenMode::kTextRead || mode == OpenMode::kTextWrite; }

// A stream over a descriptor: reads in large blocks (translated in text mode) into a buffer
// that grows to hold the longest line, writes gathered into blocks; in update mode a write
// or seek drops what was read ahead.
class PosixStream final : public Stream, private BlockReads {
 public:
  PosixStream(UniqueFd file, OpenMode mode) : file_(std::move(file)), mode_(mode) {}
  ~PosixStream() override { close(); }

  std::size_t read(char* buffer, std::size_t size) override {
    if (!readable() || !drain()) return 0;
    std::size_t done = 0;
    while (done < size) {
      if (next_ == end_ && !read_more()) break;
      std::size_t count = std::min(size - done, end_ - next_);
      std::memcpy(buffer + done, block_.get() + next_, count);
      next_ += count;
      done += count;
    }
    return done;
  }

  BlockReads* block_reads() override { return this; }

  std::size_t read_keeping_line_ends(char* buffer, std::size_t size) override {
    std::size_t needle_free = 0;
    return read_watching_for(buffer, size, {}, needle_free);
  }

  std::size_t read_watching_for(char* buffer, std::size_t size, std::string_view needle,
                                std::size_t& needle_free) override {
    needle_free = 0;
    if (!readable() || !drain()) return 0;
    // Bytes read ahead are given as read() gives them; after them the file is read straight
    // into the caller's buffer.
    if (next_ != end_) return read(buffer, size);
    if (text_ended_ || read_failed_ || size == 0) return 0;
    for (;;) {
      ssize_t got = retry_on_interrupt([&] { return ::read(file_.get(), buffer, size); });
      if (got <= 0) {
        read_failed_ = !note(got == 0);
        read_error_ = read_error_ || read_failed_;
        return 0;
      }
      std::size_t kept = static_cast<std::size_t>(got);
      if (is_text(mode_)) {
        kept = translate_keeping_line_ends(buffer, kept, text_ended_, needle, needle_free);
      }
      if (kept > 0 || text_ended_) return kept;
      // A block of nothing but carriage returns: read on.
    }
  }

  bool read_line(std::string_view& line) override { return take_line(line); }

  bool write(std::string_view bytes) override {
    if (!writable() || !drop_read_ahead()) return false;
    if (is_text(mode_)) {
      append_text(pending_, bytes);
    } else {
      pending_ += bytes;
    }
    return pending_.size() < kBlockSize || drain();
  }

  bool seek(std::int64_t offset) override {
    if (!file_.valid() || offset < 0 || !drain()) return false;
    next_ = end_ = 0;
    text_ended_ = false;
    read_failed_ = false;
    return note(::lseek(file_.get(), static_cast<off_t>(offset), SEEK_SET) >= 0);
  }

  bool flush(bool to_disk) override {
    if (!file_.valid()) return false;
    bool written = drain() && !write_failed_;
    return written &&
           (!to_disk || note(retry_on_interrupt([&] { return ::fsync(file_.get()); }) == 0));
  }

  bool close() override {
    if (!file_.valid()) return false;
    bool written = drain() && !write_failed_;
    return note(file_.close()) && written;
  }

  bool failed() const override { return read_error_ || write_failed_; }

  int error() const override { return error_; }

 private:
  bool readable() const { return file_.valid() && mode_ != OpenMode::kTextWrite; }
  bool writable() const {
    return file_.valid() && (mode_ == OpenMode::kTextWrite || mode_ == OpenMode::kBinaryUpdate);
  }

  // Takes the unread bytes up to the first newline, reading more while there is none; the
  // last line of the file may lack its newline. False at end of file, and on a read error
  // rather than give a cut line.
  bool take_line(std::string_view& line) {
    if (!readable() || !drain()) return false;
    std::size_t searched = 0;  // unread bytes known to hold no newline
    for (;;) {
      const char* start = block_.get() + next_;
      std::size_t available = end_ - next_;
      if (std::size_t length = line_length(start, searched, available)) {
        line = std::string_view(start, length);
        next_ += length;
        return true;
      }
      searched = available;
      if (!read_more()) {
        if (read_failed_ || available == 0) return false;
        line = std::string_view(block_.get() + next_, available);
        next_ = end_;
        return true;
      }
    }
  }

  // The length of `start` up to and including its first newline at or after `from`, or 0
  // when [from, size) holds none.
  static std::size_t line_length(const char* start, std::size_t from, std::size_t size) {
    if (from == size) return 0;
    const void* newline = std::memchr(start + from, '\n', size - from);
    return newline != nullptr
               ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1
               : 0;
  }

  // Reads the next block after the unread bytes, which move to the buffer's start, growing
  // the buffer when they fill half of it; translated in text mode. False at end of file
  // (also after a Ctrl-Z) or on error, the unread bytes kept.
  bool read_more() {
    if (text_ended_ || read_failed_) return false;
    std::size_t unread = end_ - next_;
    if (capacity_ - unread < std::max(capacity_ / 2, kReadBlockSize / 2)) {
      // Left uninitialised: only the pages that reads fill become resident.
      std::size_t capacity = std::max(2 * capacity_, kReadBlockSize);
      auto larger = std::make_unique_for_overwrite<char[]>(capacity);
      if (unread > 0) std::memcpy(larger.get(), block_.get() + next_, unread);
      block_ = std::move(larger);
      capacity_ = capacity;
    } else if (next_ > 0) {
      std::memmove(block_.get(), block_.get() + next_, unread);
    }
    next_ = 0;
    end_ = unread;
    for (;;) {
      ssize_t got = retry_on_interrupt(
          [&] { return ::read(file_.get(), block_.get() + end_, capacity_ - end_); });
      if (got <= 0) {
        read_failed_ = !note(got == 0);
        read_error_ = read_error_ || read_failed_;
        return false;
      }
      std::size_t kept = static_cast<std::size_t>(got);
      if (is_text(mode_)) kept = translate_text_block(block_.get() + end_, kept, text_ended_);
      end_ += kept;
      if (kept > 0) return true;
      if (text_ended_) return false;
      // A block of nothing but carriage returns: read on.
    }
  }

  // Hands the gathered writes to the system: false when they could not all be written
  // (they are dropped, and the stream remembers the failure for flush and close).
  bool drain() {
    if (pending_.empty()) return true;
    bool written = note(write_all(file_.get(), pending_));
    pending_.clear();
    if (!written) write_failed_ = true;
    return written;
  }

  // Forgets the bytes read ahead, moving the file back to the first one not yet taken, so
  // that a write lands where the caller stands.
  bool drop_read_ahead() {
    std::size_t unread = end_ - next_;
    next_ = end_ = 0;
    return unread == 0 || note(::lseek(file_.get(), -static_cast<off_t>(unread), SEEK_CUR) >= 0);
  }

  // Keeps errno of the first call that failed: `succeeded`, passed on.
  bool note(bool succeeded) {
    if (!succeeded && error_ == 0) error_ = errno;
    return succeeded;
  }

  UniqueFd file_;
  OpenMode mode_;
  std::unique_ptr<char[]> block_;  // made at the first read
  std::size_t capacity_ = 0;       // the size of block_
  std::size_t next_ = 0;           // the first byte of block_ not yet taken
  std::size_t end_ = 0;            // the end of the bytes in block_
  bool text_ended_ = false;        // a Ctrl-Z was met
  bool read_failed_ = false;       // the last read failed; a seek lets the stream read again
  bool read_error_ = false;        // some read has failed
  std::string pending_;            // written bytes not yet handed to the system
  bool write_failed_ = false;
  int error_ = 0;  // errno of the first failed call
};

// The flags of open(2) for `mode`, never truncating: a file is emptied only once it is
// known to be a regular file.
int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kTextRead:
    case OpenMode::kBinaryRead:
      return O_RDONLY;
    case OpenMode::kTextWrite:
      return O_WRONLY | O_CREAT;
    case OpenMode::kBinaryUpdate:
      return O_RDWR;
  }
  return O_RDONLY;
}

bool clear_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

UniqueFd open_regular_file(const std::string& path, OpenMode mode) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0 ? !S_ISREG(status.st_mode)
                                         : mode != OpenMode::kTextWrite) {
    return {};
  }
  // Non-blocking, so that a FIFO put there since the check cannot hold the open.
  int flags = open_flags(mode);
  UniqueFd file =
      open_descriptor(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kNewFileMode);
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      !clear_non_blocking(file.get())) {
    return {};
  }
  if (mode == OpenMode::kTextWrite && ::ftruncate(file.get(), 0) != 0) return {};
  return file;
}

UniqueFd create_new_file(const std::string& path, OpenMode mode) {
  const int access = mode == OpenMode::kTextWrite ? O_WRONLY : O_RDWR;
  return open_descriptor(path.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                         kNewFileMode);
}

std::unique_ptr<Stream> make_posix_stream(UniqueFd file, OpenMode mode) {
  return std::make_unique<PosixStream>(std::move(file), mode);
}

}  // namespace morvelix
