/*
 * Stands in for the serial driver, the console and the file services with doubles that log what is
 * asked of them, and gives tests temporary directories, pseudo-terminals, pipes and forked
 * children. File faults take one path: a call on the services, or on a stream they opened, goes
 * through fails(), which logs it, asks the test's rule and either fails it or lets it reach the
 * real services. Streams share that log and rule with the services that opened them, so the
 * services must outlive their streams. A directory, terminal, pipe or child that cannot be made
 * aborts the process.
 */
#include "doubles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/directory_lock.h"

namespace morvelix::testing {

namespace {

// Pads to two digits, so 7 gives "07". The callers here pass bytes, which need three characters of
// the buffer with the terminator.
std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

std::string on_port(const char* request, std::uint16_t port) {
  return std::string(request) + " " + std::to_string(port);
}

}  // namespace

std::uint16_t RecordingDriver::initialise(std::uint16_t port) {
  requests.push_back(on_port("init", port));
  return init_answer;
}

std::uint8_t RecordingDriver::status(std::uint16_t port) {
  requests.push_back(on_port("status", port));
  return carrier ? kCarrierDetect : 0;
}

void RecordingDriver::deinitialise(std::uint16_t port) {
  requests.push_back(on_port("deinit", port));
}

void RecordingDriver::raise_dtr(std::uint16_t port) { requests.push_back(on_port("dtr", port)); }

void RecordingDriver::purge_output(std::uint16_t port) {
  requests.push_back(on_port("purge-out", port));
}

void RecordingDriver::purge_input(std::uint16_t port) {
  requests.push_back(on_port("purge-in", port));
}

// Logs every attempt, refused or not. With refusals_per_character = 2, one character takes three
// calls: false, false, true. That leaves three "tx" entries in requests and one byte in received.
bool RecordingDriver::transmit_no_wait(std::uint16_t port, std::uint8_t character) {
  requests.push_back(on_port("tx", port) + " " + hex(character));
  if (refused_ < refusals_per_character) {
    ++refused_;
    return false;
  }
  // Starts the count afresh, so the next character meets the full number of refusals too.
  refused_ = 0;
  received.push_back(static_cast<char>(character));
  // The count includes the character just taken: with drop_carrier_after = 3, the third character
  // is still accepted and status() reports no carrier from then on. A value of 0 drops carrier at
  // the first character.
  if (drop_carrier_after >= 0 && static_cast<long>(received.size()) >= drop_carrier_after) {
    carrier = false;
  }
  return true;
}

void RecordingDriver::set_flow_control(std::uint16_t port, std::uint8_t mask) {
  requests.push_back(on_port("flow", port) + " " + hex(mask));
}

// Logs the attribute in force at the time, so a clear after attribute 1f reads "clear 1f".
void FakeConsole::clear_console() { calls.push_back("clear " + hex(attribute)); }

void FakeConsole::set_console_attribute(std::uint8_t value) {
  attribute = value;
  calls.push_back("attribute " + hex(value));
}

void FakeConsole::write_console(std::string_view text) {
  calls.push_back("write " + std::string(text));
}

// Takes calendar numbers and stores them as std::tm counts them: year 1991 becomes 91 and January,
// month 1, becomes 0.
std::tm make_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  // Leaves it to mktime to work out whether daylight saving time applies.
  time.tm_isdst = -1;
  // mktime normalises the fields it is given and settles tm_isdst. Working on a copy keeps the
  // caller's values exactly as passed, with only the weekday and day of the year taken over.
  std::tm copy = time;
  std::mktime(&copy);  // fills in the weekday
  time.tm_wday = copy.tm_wday;
  time.tm_yday = copy.tm_yday;
  return time;
}

namespace {

// A stream whose calls pass through the rule before they reach the real stream; its block
// reads, when the real stream has them, are the real ones behind the rule for "read".
class FailingStream : public Stream, private BlockReads {
 public:
  // `inner` must not be null, as the methods use it unchecked; wrap() sees to that.
  FailingStream(std::unique_ptr<Stream> inner, std::string path,
                std::function<bool(std::string_view, std::string_view)> fails)
      : inner_(std::move(inner)), path_(std::move(path)), fails_(std::move(fails)) {}

  std::size_t read(char* buffer, std::size_t size) override {
    // An injected failure leaves the real stream untouched, so its position does not move.
    return injected("read") ? 0 : inner_->read(buffer, size);
  }
  bool read_line(std::string_view& line) override {
    return injected("read") ? false : inner_->read_line(line);
  }
  // Offers the block reads only when the real stream has them, which is why the two methods below
  // can use inner_->block_reads() without a check.
  BlockReads* block_reads() override { return inner_->block_reads() ? this : nullptr; }
  std::size_t read_keeping_line_ends(char* buffer, std::size_t size) override {
    return injected("read") ? 0 : inner_->block_reads()->read_keeping_line_ends(buffer, size);
  }
  std::size_t read_watching_for(char* buffer, std::size_t size, std::string_view needle,
                                std::size_t& needle_free) override {
    // Set before the rule is asked, so that an injected failure does not leave the caller's old
    // value standing.
    needle_free = 0;
    if (injected("read")) return 0;
    return inner_->block_reads()->read_watching_for(buffer, size, needle, needle_free);
  }
  bool write(std::string_view bytes) override {
    return injected("write") ? false : inner_->write(bytes);
  }
  // Seek, flush and close go through chosen() alone: a failure shows in the return value and in
  // error(), but does not set failed_.
  bool seek(std::int64_t offset) override { return chosen("seek") ? false : inner_->seek(offset); }
  bool flush(bool to_disk) override { return chosen("flush") ? false : inner_->flush(to_disk); }
  bool close() override {
    // A failed close still lets the file go, as a real one does.
    bool failed = chosen("close");
    bool closed = inner_->close();
    return closed && !failed;
  }
  // Once a read or write has been failed by the rule this stays true, even if later calls succeed.
  bool failed() const override { return failed_ || inner_->failed(); }
  int error() const override { return error_ != 0 ? error_ : inner_->error(); }

 private:
  // Asks the rule about a read or a write; a failure it chooses is remembered.
  bool injected(std::string_view call) {
    if (!chosen(call)) return false;
    failed_ = true;
    return true;
  }

  // Asks the rule about `call`; a failure it chooses is an EIO.
  bool chosen(std::string_view call) {
    if (!fails_(call, path_)) return false;
    // Keeps the error once set; nothing in this class clears it.
    if (error_ == 0) error_ = EIO;
    return true;
  }

  std::unique_ptr<Stream> inner_;
  std::string path_;
  std::function<bool(std::string_view, std::string_view)> fails_;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace

// The call is logged before the rule is asked, so a rule that counts its own calls from 0 has the
// same number as the entry's index in `calls`. Stream calls pass here too.
bool FailingFileServices::fails(std::string_view call, std::string_view path) {
  calls.push_back(std::string(call) + " " + std::string(path));
  // An empty rule fails nothing, which makes a plain recorder. The result is overwritten at each
  // call, so last_error() reports the injected EIO only until the next call the rule lets through.
  injected_ = fail_ && fail_(call, path);
  return injected_;
}

// A null stream stays null, so a failure of the real services still reaches the caller as one. The
// stream's rule captures `this`.
std::unique_ptr<Stream> FailingFileServices::wrap(std::unique_ptr<Stream> stream,
                                                  std::string path) {
  if (!stream) return nullptr;
  return std::make_unique<FailingStream>(
      std::move(stream), std::move(path),
      [this](std::string_view call, std::string_view p) { return fails(call, p); });
}

std::unique_ptr<Stream> FailingFileServices::open(std::string_view path, OpenMode mode) {
  if (fails("open", path)) return nullptr;
  return wrap(inner().open(path, mode), std::string(path));
}

// The rule sees the directory here, since the file has no name yet. Later calls on the stream are
// logged under the path that the real services filled in.
std::unique_ptr<Stream> FailingFileServices::create_temporary(std::string_view directory,
                                                              OpenMode mode, std::string& path) {
  if (fails("create_temporary", directory)) return nullptr;
  auto stream = inner().create_temporary(directory, mode, path);
  return wrap(std::move(stream), path);
}

std::optional<FoundFile> FailingFileServices::find_first(std::string_view pattern) {
  if (fails("find_first", pattern)) return std::nullopt;
  return inner().find_first(pattern);
}

std::vector<FoundFile> FailingFileServices::find_all(std::string_view pattern) {
  if (fails("find_all", pattern)) return {};
  return inner().find_all(pattern);
}

// The rule and the log get only the source path, here and in replace(); copy_attributes() passes
// the file being changed, not the model.
bool FailingFileServices::rename(std::string_view from, std::string_view to) {
  if (fails("rename", from)) return false;
  return inner().rename(from, to);
}

bool FailingFileServices::replace(std::string_view from, std::string_view to) {
  if (fails("replace", from)) return false;
  return inner().replace(from, to);
}

bool FailingFileServices::remove(std::string_view path) {
  if (fails("remove", path)) return false;
  return inner().remove(path);
}

std::optional<FileIdentity> FailingFileServices::identify(std::string_view path) {
  if (fails("identify", path)) return std::nullopt;
  return inner().identify(path);
}

std::unique_ptr<Lock> FailingFileServices::lock_directory(std::string_view directory, int wait_ms) {
  if (fails("lock_directory", directory)) return nullptr;
  return inner().lock_directory(directory, wait_ms);
}

std::optional<std::int64_t> FailingFileServices::size_of(std::string_view path) {
  if (fails("size_of", path)) return std::nullopt;
  return inner().size_of(path);
}

bool FailingFileServices::copy_attributes(std::string_view model, std::string_view path) {
  if (fails("copy_attributes", path)) return false;
  return inner().copy_attributes(model, path);
}

int FailingFileServices::remove_stale_temporaries(std::string_view directory) {
  if (fails("remove_stale_temporaries", directory)) return 0;
  return inner().remove_stale_temporaries(directory);
}

// search_ is used unchecked in this and the next two methods: they are private, and
// batched_search() hands out the interface only when search_ is set.
std::optional<FileIdentity> FailingFileServices::search_names(std::string_view directory,
                                                              const NameBatch& names,
                                                              NameMatches matches,
                                                              std::vector<NameFound>& found) {
  if (fails("search_names", directory)) return std::nullopt;
  return search_->search_names(directory, names, matches, found);
}

// Listing ahead is neither logged nor put to the rule, so it does not shift the call numbers a
// test counts by.
bool FailingFileServices::lists_ahead() const { return search_->lists_ahead(); }

void FailingFileServices::list_ahead(const std::function<bool(std::string&)>& next_directory) {
  search_->list_ahead(next_directory);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvelix-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so path_ can be set only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code keeps remove_all from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, std::string_view bytes) const {
  std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::string TempDir::read(const std::string& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  // An empty file opens and gives "", which tells it apart from a missing one.
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

PtyPair::PtyPair() {
  // O_NOCTTY keeps the terminal from becoming the process's controlling one. O_CLOEXEC keeps it
  // out of programs the tests start, where an inherited copy of the master would hold the line
  // open after hang_up().
  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The slave can be opened only once it has been granted and unlocked.
  if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0) std::abort();
  const char* name = ptsname(master_fd_);
  if (name == nullptr) std::abort();
  slave_path_ = name;
  host_fd_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (host_fd_ < 0 || tcgetattr(host_fd_, &raw) != 0) std::abort();
  // Without raw mode the terminal would echo the caller's bytes back and translate line ends, so
  // tests would not see the bytes as sent.
  cfmakeraw(&raw);
  if (tcsetattr(host_fd_, TCSANOW, &raw) != 0) std::abort();
}

PtyPair::~PtyPair() {
  hang_up();
  close(host_fd_);
}

std::string PtyPair::read_caller(int timeout_ms) { return read_available(master_fd_, timeout_ms); }

void PtyPair::hang_up() {
  if (master_fd_ >= 0) close(master_fd_);
  // Makes a second call, such as the destructor's, harmless to a descriptor that has since reused
  // the number. poll ignores a negative descriptor, so read_caller() then waits out its timeout
  // and returns "".
  master_fd_ = -1;
}

std::string read_available(int fd, int timeout_ms) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    // The timeout starts again for each chunk: with 100 ms and data every 50 ms, reading goes on.
    // A hang-up with bytes still waiting also reports POLLIN, so those are read first.
    if (poll(&ready, 1, timeout_ms) <= 0 || (ready.revents & POLLIN) == 0) return bytes;
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

Pipe::Pipe() {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  read_fd_ = ends[0];
  write_fd_ = ends[1];
}

Pipe::~Pipe() {
  close(read_fd_);
  close(write_fd_);
}

// Returns the raw status from waitpid, to be taken apart with WIFEXITED, WTERMSIG and the like; 0
// means a normal exit with code 0.
int run_in_child(const std::function<void()>& body) {
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    body();
    // _exit also leaves stdio buffers copied from the parent unflushed, so pending output is not
    // written twice.
    _exit(0);
  }
  int status = 0;
  // A signal can interrupt the wait before the child ends; giving up then would return the initial
  // 0 as if the child had succeeded.
  while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
  return status;
}

bool TempDir::exists(const std::string& relative) const {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a dangling link counts as existing. An error while
  // looking gives false.
  return std::filesystem::exists(std::filesystem::symlink_status(path_ / relative, ignored));
}

std::map<std::string, std::string> TempDir::tree() const {
  std::map<std::string, std::string> files = tree_snapshot(path_);
  std::erase_if(files, [](const auto& entry) { return entry.second == kDirectoryEntry; });
  return files;
}

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // A directory's lock file stays once a lock was taken there: no content of the tree.
    if (entry.path().filename() == kLockFileName) continue;
    std::string name = std::filesystem::relative(entry.path(), root).generic_string();
    // Links must be tested first: is_regular_file() follows them, and would record a link to a
    // file with its target's bytes.
    if (entry.is_symlink()) {
      snapshot[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      snapshot[name] = bytes.str();
    } else {
      snapshot[name] = entry.is_directory() ? kDirectoryEntry : "<special>";
    }
  }
  return snapshot;
}

// Reads the low byte first: bytes 28 01 give 0x0128, or 296, and ff ff give -1. Bytes past the end
// count as 0.
std::int16_t get_word(const std::string& file, std::size_t offset) {
  auto byte = [&](std::size_t at) -> unsigned {
    // The cast stops a byte of 0x80 or more from being sign-extended into the high bits where char
    // is signed.
    return at < file.size() ? static_cast<unsigned char>(file[at]) : 0u;
  };
  return static_cast<std::int16_t>(byte(offset) | (byte(offset + 1) << 8));
}

// Each counter is a two-byte word, so its offset and the byte after it both count.
bool is_counter_byte(std::size_t at) {
  for (std::int64_t offset : {kUploadsOffset, kUploadKbOffset, kTodayKbOffset}) {
    if (at == static_cast<std::size_t>(offset) || at == static_cast<std::size_t>(offset) + 1) {
      return true;
    }
  }
  return false;
}

}  // namespace morvelix::testing
