// The DOS file services over POSIX: DOS paths resolved onto the Linux tree component by
// component without regard to case, streams over descriptors with DOS text mode applied on
// whole blocks, find-first answered from each directory's listing read once, and the
// no-replace rename, atomic replace and directory lock on top.
#include "data/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "data/text_rules.h"
#include "platform/descriptor.h"

namespace morvelix {

namespace {

constexpr std::size_t kReadBlockSize = 1024 * 1024;  // files are read in blocks this big
constexpr std::size_t kBlockSize = 64 * 1024;        // writes are handed on in blocks this big
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1a';  // Ctrl-Z
constexpr char kDriveVariablePrefix[] = "MORVELIX_DRIVE_";
constexpr mode_t kNewFileMode = 0666;  // less the umask

// A temporary file's name: the prefix, kTemporaryRandomLength characters, the suffix.
constexpr char kTemporaryPrefix[] = "MVX";
constexpr char kTemporarySuffix[] = ".TMP";
constexpr int kTemporaryRandomLength = 5;
constexpr char kTemporaryAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kTemporaryAttempts = 100;

constexpr std::chrono::milliseconds kLockPollInterval{10};
// The coarsest step in which file systems keep a directory's modification time (FAT's).
constexpr long kTimestampStepSeconds = 2;

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

// --- Path resolution -------------------------------------------------------------------

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The upper-case drive letter that `path` begins with ("C:"), or 0 when it names no drive.
char drive_letter(std::string_view path) {
  return path.size() >= 2 && is_letter(path[0]) && path[1] == ':' ? fold_letter(path[0]) : 0;
}

// The components of `path` between separators ('\' and '/' when `dos`, '/' otherwise).
std::vector<std::string_view> split_components(std::string_view path, bool dos) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !(dos ? is_separator(path[end]) : path[end] == '/')) ++end;
    if (end > 0) components.push_back(path.substr(0, end));
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return components;
}

std::string join_path(std::string directory, std::string_view name) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  directory += name;
  return directory;
}

std::string process_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// The name under which `directory` holds `name`: the name itself when an entry is spelled
// so, else the first entry in directory order equal to it ignoring case, else nothing.
std::optional<std::string> find_entry(const std::string& directory, std::string_view name) {
  std::string exact = join_path(directory, name);
  struct stat status;
  if (::lstat(exact.c_str(), &status) == 0) return std::string(name);
  DirectoryHandle handle(::opendir(directory.c_str()));
  if (!handle) return std::nullopt;
  while (const dirent* entry = ::readdir(handle.get())) {
    if (equal_ignoring_case(entry->d_name, name)) return std::string(entry->d_name);
  }
  return std::nullopt;
}

// A path on its way to resolution: the directory that ".." never climbs above, and the
// components below it.
struct PathWalk {
  std::string floor;
  std::vector<std::string> below;

  std::string directory() const {
    std::string path = floor;
    for (const std::string& component : below) path = join_path(std::move(path), component);
    return path;
  }

  // Takes one component: skips "." (empty ones never come), climbs for "..", and else
  // adds the component in the directory's spelling when `match_case` and it exists.
  void take(std::string_view component, bool match_case) {
    if (component == ".") return;
    if (component == "..") {
      if (!below.empty()) below.pop_back();
      return;
    }
    std::optional<std::string> stored;
    if (match_case) stored = find_entry(directory(), component);
    below.push_back(stored ? std::move(*stored) : std::string(component));
  }
};

// --- Text mode -------------------------------------------------------------------------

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

// --- Streams ---------------------------------------------------------------------------

bool is_text(OpenMode mode) { return mode == OpenMode::kTextRead || mode == OpenMode::kTextWrite; }

// A stream over a descriptor: reads in large blocks (translated in text mode) into a buffer
// that grows to hold the longest line, writes gathered into blocks; in update mode a write
// or seek drops what was read ahead.
class PosixStream final : public Stream {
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

  bool read_line(std::string_view& line) override { return take_lines(line, false); }

  bool read_lines(std::string_view& lines) override { return take_lines(lines, true); }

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
    return ::lseek(file_.get(), static_cast<off_t>(offset), SEEK_SET) >= 0;
  }

  bool flush(bool to_disk) override {
    if (!file_.valid()) return false;
    bool written = drain() && !write_failed_;
    return written && (!to_disk || retry_on_interrupt([&] { return ::fsync(file_.get()); }) == 0);
  }

  bool close() override {
    if (!file_.valid()) return false;
    bool written = drain() && !write_failed_;
    return file_.close() && written;
  }

  bool failed() const override { return read_error_ || write_failed_; }

 private:
  bool readable() const { return file_.valid() && mode_ != OpenMode::kTextWrite; }
  bool writable() const {
    return file_.valid() && (mode_ == OpenMode::kTextWrite || mode_ == OpenMode::kBinaryUpdate);
  }

  // Takes the unread bytes up to the first newline, or with `through_last` up to the last
  // newline among them, reading more while there is none; the last line of the file may
  // lack its newline. False at end of file, and on a read error rather than give a cut line.
  bool take_lines(std::string_view& lines, bool through_last) {
    if (!readable() || !drain()) return false;
    std::size_t searched = 0;  // unread bytes known to hold no newline
    for (;;) {
      const char* start = block_.get() + next_;
      std::size_t available = end_ - next_;
      if (std::size_t length = line_run_length(start, searched, available, through_last)) {
        lines = std::string_view(start, length);
        next_ += length;
        return true;
      }
      searched = available;
      if (!read_more()) {
        if (read_failed_ || available == 0) return false;
        lines = std::string_view(block_.get() + next_, available);
        next_ = end_;
        return true;
      }
    }
  }

  // The length of `start` up to and including its first newline (with `through_last`, its
  // last one) at or after `from`, or 0 when [from, size) holds none.
  static std::size_t line_run_length(const char* start, std::size_t from, std::size_t size,
                                     bool through_last) {
    if (through_last) {
      for (std::size_t i = size; i > from; --i) {
        if (start[i - 1] == '\n') return i;
      }
      return 0;
    }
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
        read_failed_ = got < 0;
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
    bool written = write_all(file_.get(), pending_);
    pending_.clear();
    if (!written) write_failed_ = true;
    return written;
  }

  // Forgets the bytes read ahead, moving the file back to the first one not yet taken, so
  // that a write lands where the caller stands.
  bool drop_read_ahead() {
    std::size_t unread = end_ - next_;
    next_ = end_ = 0;
    return unread == 0 || ::lseek(file_.get(), -static_cast<off_t>(unread), SEEK_CUR) >= 0;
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

// Opens the regular file `path` in `mode`: an invalid descriptor when it is missing (and
// not to be created) or is a directory, a device or anything else but a regular file.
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

// --- Directory walks -------------------------------------------------------------------

// The names of one directory as listed once, answering "the entries NAME.* matches, in
// directory order" without reading the directory again. Every name is indexed under each of
// its prefixes that end before a '.' and under the whole name, the letters upper-cased, in
// one open-addressing table: the entries of one key lie along its probe sequence in the
// order they were listed, since no slot is ever freed. About 40 bytes for each name.
class DirectoryListing {
 public:
  // The names of `directory`, hidden ones (beginning with '.') left out: nothing when the
  // directory cannot be read.
  static std::optional<DirectoryListing> read(const std::string& directory) {
    DirectoryHandle handle(::opendir(directory.c_str()));
    if (!handle) return std::nullopt;
    DirectoryListing listing;
    std::size_t keys = 0;
    while (const dirent* entry = ::readdir(handle.get())) {
      std::string_view name = entry->d_name;
      if (name.empty() || name.front() == '.' || name.size() > kLongestName) continue;
      listing.starts_.push_back(static_cast<std::uint32_t>(listing.names_.size()));
      listing.names_ += name;
      listing.names_ += '\0';
      keys += 1 + static_cast<std::size_t>(std::count(name.begin(), name.end(), '.'));
    }
    listing.names_.shrink_to_fit();
    listing.starts_.shrink_to_fit();
    std::size_t size = kSmallestTable;
    while (size * kLoadDenominator < keys * kLoadNumerator) size *= 2;
    listing.slots_.assign(size, Slot{});
    for (std::uint32_t entry = 0; entry < listing.starts_.size(); ++entry) {
      std::string_view name = listing.name_at(entry);
      for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
           dot = name.find('.', dot + 1)) {
        listing.insert(entry, name.substr(0, dot));
      }
      listing.insert(entry, name);
    }
    return listing;
  }

  // Calls `take` with each name that NAME.* matches (`name` itself, or `name` and '.' and
  // anything, ignoring case), in directory order, until it gives true.
  template <typename Take>
  void for_each_match(std::string_view name, Take take) const {
    if (name.empty() || name.size() > kLongestName) return;
    std::uint64_t hash = folded_hash(name);
    for (std::size_t at = hash & (slots_.size() - 1); slots_[at].entry_plus_one != 0;
         at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.tag != tag_of(hash) || slot.length != name.size()) continue;
      std::string_view entry = name_at(slot.entry_plus_one - 1);
      if (equal_ignoring_case(entry.substr(0, name.size()), name) && take(entry)) return;
    }
  }

 private:
  static constexpr std::size_t kLongestName = 0xFFFF;  // a key's length fits a Slot
  static constexpr std::size_t kSmallestTable = 8;
  // The table is kept at most three quarters full.
  static constexpr std::size_t kLoadNumerator = 4;
  static constexpr std::size_t kLoadDenominator = 3;
  static constexpr int kTagShift = 48;
  static constexpr std::uint64_t kHashBasis = 14695981039346656037ULL;  // FNV-1a
  static constexpr std::uint64_t kHashPrime = 1099511628211ULL;

  struct Slot {
    std::uint32_t entry_plus_one = 0;  // 0: an empty slot
    std::uint16_t length = 0;          // the key: the entry's first `length` characters
    std::uint16_t tag = 0;             // the key's hash, high bits
  };

  static std::uint64_t folded_hash(std::string_view key) {
    std::uint64_t hash = kHashBasis;
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(fold_letter(c))) * kHashPrime;
    return hash;
  }
  static std::uint16_t tag_of(std::uint64_t hash) {
    return static_cast<std::uint16_t>(hash >> kTagShift);
  }

  std::string_view name_at(std::uint32_t entry) const {
    return std::string_view(names_.c_str() + starts_[entry]);
  }

  void insert(std::uint32_t entry, std::string_view key) {
    std::uint64_t hash = folded_hash(key);
    std::size_t at = hash & (slots_.size() - 1);
    while (slots_[at].entry_plus_one != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = Slot{entry + 1, static_cast<std::uint16_t>(key.size()), tag_of(hash)};
  }

  std::string names_;                  // every name followed by a zero byte, in listing order
  std::vector<std::uint32_t> starts_;  // where each name begins in names_
  std::vector<Slot> slots_;            // a power of two of them
};

// The first regular file of `listing` (of `directory`), in directory order, named `name`
// under any extension or none; the candidates' kinds and sizes are looked up afresh.
std::optional<FoundFile> first_file_named(const DirectoryListing& listing,
                                          const std::string& directory, std::string_view name) {
  std::optional<FoundFile> found;
  listing.for_each_match(name, [&](std::string_view entry) {
    struct stat status;
    if (::stat(join_path(directory, entry).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      return false;
    }
    found = FoundFile{std::string(entry), static_cast<std::int64_t>(status.st_size)};
    return true;
  });
  return found;
}

// The Linux directory holding `path`.
std::string parent_directory(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename or a removal in `directory` durable.
void sync_directory(const std::string& directory) {
  UniqueFd handle = open_descriptor(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle.valid()) retry_on_interrupt([&] { return ::fsync(handle.get()); });
}

// Moves `from` to `to` unless `to` exists: with RENAME_NOREPLACE, or where the file
// system lacks it, by a link and an unlink.
bool rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

// The DOS path of `name` in the DOS directory `directory`.
std::string dos_child_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && !is_separator(path.back())) path += '\\';
  path += name;
  return path;
}

std::string random_temporary_name() {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kTemporaryAlphabet - 2);
  std::string name = kTemporaryPrefix;
  for (int i = 0; i < kTemporaryRandomLength; ++i) name += kTemporaryAlphabet[pick(generator)];
  return name + kTemporarySuffix;
}

// A directory lock: the flock of an open descriptor of the directory, released with it.
class DirectoryLock final : public Lock {
 public:
  explicit DirectoryLock(UniqueFd directory) : directory_(std::move(directory)) {}

 private:
  UniqueFd directory_;
};

// --- The services ----------------------------------------------------------------------

class DosFileServices final : public FileServices {
 public:
  DosFileServices(Environment environment, std::string current_directory)
      : environment_(std::move(environment)), current_directory_(std::move(current_directory)) {}

  std::unique_ptr<Stream> open(std::string_view path, OpenMode mode) override {
    std::optional<std::string> linux_path = resolve(path);
    if (!linux_path) return nullptr;
    UniqueFd file = open_regular_file(*linux_path, mode);
    if (mode == OpenMode::kTextWrite) forget_changed(*linux_path);
    if (!file.valid()) return nullptr;
    return std::make_unique<PosixStream>(std::move(file), mode);
  }

  std::unique_ptr<Stream> create_temporary(std::string_view directory, OpenMode mode,
                                           std::string& path) override {
    if (mode != OpenMode::kTextWrite && mode != OpenMode::kBinaryUpdate) return nullptr;
    std::optional<std::string> linux_directory = resolve(directory);
    if (!linux_directory) return nullptr;
    int flags = (mode == OpenMode::kTextWrite ? O_WRONLY : O_RDWR) | O_CREAT | O_EXCL | O_CLOEXEC |
                O_NOCTTY;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
      std::string name = random_temporary_name();
      std::string linux_path = join_path(*linux_directory, name);
      UniqueFd file = open_descriptor(linux_path.c_str(), flags, kNewFileMode);
      if (file.valid()) {
        forget_changed(linux_path);
        path = dos_child_path(directory, name);
        return std::make_unique<PosixStream>(std::move(file), mode);
      }
      if (errno != EEXIST) return nullptr;
    }
    return nullptr;
  }

  std::optional<FoundFile> find_first(std::string_view pattern) override {
    std::size_t name_start = pattern.find_last_of("\\/");
    name_start =
        name_start == std::string_view::npos ? (drive_letter(pattern) ? 2 : 0) : name_start + 1;
    std::string_view last = pattern.substr(name_start);
    constexpr std::string_view kAnyExtension = ".*";
    if (last.size() < kAnyExtension.size() || !last.ends_with(kAnyExtension)) {
      return std::nullopt;
    }
    std::optional<std::string> directory = resolve(pattern.substr(0, name_start));
    if (!directory) return std::nullopt;
    const DirectoryListing* listing = listing_of(*directory);
    if (!listing) return std::nullopt;
    return first_file_named(*listing, *directory,
                            last.substr(0, last.size() - kAnyExtension.size()));
  }

  bool rename(std::string_view from, std::string_view to) override {
    if (drive_letter(from) != drive_letter(to)) return false;
    std::optional<std::string> source = resolve(from);
    std::optional<std::string> target = resolve(to);
    if (!source || !target) return false;
    bool renamed = rename_without_replacing(*source, *target);
    forget_changed(*source);
    forget_changed(*target);
    return renamed;
  }

  bool replace(std::string_view from, std::string_view to) override {
    if (drive_letter(from) != drive_letter(to)) return false;
    std::optional<std::string> source = resolve(from);
    std::optional<std::string> target = resolve(to);
    if (!source || !target) return false;
    bool replaced = ::rename(source->c_str(), target->c_str()) == 0;
    forget_changed(*source);
    forget_changed(*target);
    if (!replaced) return false;
    sync_directory(parent_directory(*target));
    return true;
  }

  bool remove(std::string_view path) override {
    std::optional<std::string> linux_path = resolve(path);
    struct stat status;
    // An upload is a file: a device or FIFO node of the same name is no one's upload.
    if (!linux_path || ::lstat(linux_path->c_str(), &status) != 0 ||
        !(S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))) {
      return false;
    }
    bool removed = ::unlink(linux_path->c_str()) == 0;
    forget_changed(*linux_path);
    return removed;
  }

  std::optional<FileIdentity> identify(std::string_view path) override {
    std::optional<std::string> linux_path = resolve(path);
    struct stat status;
    if (!linux_path || ::stat(linux_path->c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
  }

  std::unique_ptr<Lock> lock_directory(std::string_view directory, int wait_ms) override {
    std::optional<std::string> linux_directory = resolve(directory);
    if (!linux_directory) return nullptr;
    UniqueFd handle =
        open_descriptor(linux_directory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (!handle.valid()) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (::flock(handle.get(), LOCK_EX | LOCK_NB) == 0) {
        return std::make_unique<DirectoryLock>(std::move(handle));
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return nullptr;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return nullptr;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(kLockPollInterval, deadline - now));
    }
  }

 private:
  // A directory's listing, the modification time it was read at, and when it was read.
  struct CachedListing {
    timespec modified;
    timespec listed_at;
    DirectoryListing listing;
  };
  using DirectoryKey = std::pair<dev_t, ino_t>;

  // The Linux path of `path`; a directory path (one ending in a separator) is resolved once
  // and kept until these services change an entry anywhere.
  // A kept resolution whose directory has gone (renamed, or not there when it was resolved)
  // is made again, so that a directory another process makes or renames is found.
  std::optional<std::string> resolve(std::string_view path) {
    if (path.empty() || !is_separator(path.back())) {
      return resolve_dos_path(environment_, path, current_directory_);
    }
    auto known = resolved_directories_.find(path);
    if (known != resolved_directories_.end() &&
        (!known->second || ::access(known->second->c_str(), F_OK) == 0)) {
      return known->second;
    }
    std::optional<std::string> resolved = resolve_dos_path(environment_, path, current_directory_);
    resolved_directories_.insert_or_assign(std::string(path), resolved);
    return resolved;
  }

  // Whether a listing read at `listed_at` of a directory last modified at `modified` holds
  // every change up to that time: a change in the same timestamp step as the listing
  // leaves the time as it was, so a directory changed that recently is read again.
  static bool listed_after_settling(const timespec& modified, const timespec& listed_at) {
    return listed_at.tv_sec - modified.tv_sec > kTimestampStepSeconds;
  }

  // The listing of the directory `directory`, read once and kept until the directory
  // changes: through these services (they forget it), or under another process (its
  // modification time moves on). Null when it is no directory or cannot be read.
  const DirectoryListing* listing_of(const std::string& directory) {
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
    DirectoryKey key{status.st_dev, status.st_ino};
    auto cached = listings_.find(key);
    if (cached != listings_.end() && cached->second.modified.tv_sec == status.st_mtim.tv_sec &&
        cached->second.modified.tv_nsec == status.st_mtim.tv_nsec &&
        listed_after_settling(cached->second.modified, cached->second.listed_at)) {
      return &cached->second.listing;
    }
    timespec listed_at{};
    ::clock_gettime(CLOCK_REALTIME, &listed_at);
    std::optional<DirectoryListing> listing = DirectoryListing::read(directory);
    if (!listing) {
      if (cached != listings_.end()) listings_.erase(cached);
      return nullptr;
    }
    auto [kept, inserted] = listings_.insert_or_assign(
        key, CachedListing{status.st_mtim, listed_at, std::move(*listing)});
    return &kept->second.listing;
  }

  // Forgets what an entry made, removed or renamed at the Linux path `path` may have
  // changed: the listing of the directory that holds (or held) it, and the resolutions (a
  // name now spelled another way may match a component first).
  void forget_changed(const std::string& path) {
    resolved_directories_.clear();
    if (listings_.empty()) return;
    struct stat status;
    if (::stat(parent_directory(path).c_str(), &status) == 0) {
      listings_.erase(DirectoryKey{status.st_dev, status.st_ino});
    }
  }

  Environment environment_;
  std::string current_directory_;
  std::map<DirectoryKey, CachedListing> listings_;
  std::map<std::string, std::optional<std::string>, std::less<>> resolved_directories_;
};

}  // namespace

std::optional<OpenMode> parse_open_mode(std::string_view mode) {
  if (mode == "r" || mode == "rt") return OpenMode::kTextRead;
  if (mode == "w" || mode == "wt") return OpenMode::kTextWrite;
  if (mode == "rb") return OpenMode::kBinaryRead;
  if (mode == "rb+") return OpenMode::kBinaryUpdate;
  return std::nullopt;
}

std::unique_ptr<FileServices> make_dos_file_services(const Environment& environment,
                                                     std::string current_directory) {
  return std::make_unique<DosFileServices>(environment, std::move(current_directory));
}

std::optional<std::string> resolve_dos_path(const Environment& environment, std::string_view path,
                                            const std::string& current_directory) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  PathWalk walk;
  if (char drive = drive_letter(path)) {
    std::string variable = kDriveVariablePrefix;
    variable += drive;
    auto mapping = environment.find(variable);
    if (mapping == environment.end() || mapping->second.empty()) return std::nullopt;
    walk.floor = mapping->second;
    path.remove_prefix(2);
  } else {
    walk.floor.push_back('/');  // assigning "/" draws a false -Wrestrict from GCC 12
    if (path.empty() || !is_separator(path.front())) {
      std::string start = current_directory;
      if (start.empty() || start.front() != '/') {
        std::string process = process_directory();
        if (process.empty()) return std::nullopt;
        start = start.empty() ? process : join_path(process, start);
      }
      for (std::string_view component : split_components(start, false)) {
        walk.take(component, false);
      }
    }
  }
  for (std::string_view component : split_components(path, true)) walk.take(component, true);
  return walk.directory();
}

}  // namespace morvelix
