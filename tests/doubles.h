// Test doubles for the platform layers, and helpers for building host files byte by byte.
#ifndef MORVELIX_TESTS_DOUBLES_H_
#define MORVELIX_TESTS_DOUBLES_H_

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "data/file_services.h"
#include "data/forwarding_file_services.h"
#include "platform/clock.h"
#include "platform/worker_threads.h"
#include "sample/host_files_writer.h"
#include "terminal/console_service.h"
#include "terminal/fossil_driver.h"
#include "terminal/local_channel.h"

namespace morvelix::testing {

inline constexpr char kEsc[] = "\x1b";
inline constexpr char kReset[] = "\x1b[0m";

// A driver that logs each request in order ("init 0", "status 0", "flow 0 f9", "purge-out
// 0", "purge-in 0", "dtr 0", "tx 0 41", "deinit 0") and answers from settings.
class RecordingDriver : public FossilDriver {
 public:
  std::uint16_t initialise(std::uint16_t port) override;
  std::uint8_t status(std::uint16_t port) override;
  void deinitialise(std::uint16_t port) override;
  void raise_dtr(std::uint16_t port) override;
  void purge_output(std::uint16_t port) override;
  void purge_input(std::uint16_t port) override;
  bool transmit_no_wait(std::uint16_t port, std::uint8_t character) override;
  void set_flow_control(std::uint16_t port, std::uint8_t mask) override;

  std::uint16_t init_answer = kDriverPresent;
  bool carrier = true;
  // Carrier is dropped once this many characters have been taken (negative: never).
  long drop_carrier_after = -1;
  // Each character is refused this many times before it is taken.
  int refusals_per_character = 0;

  std::vector<std::string> requests;
  std::string received;  // every character taken

 private:
  int refused_ = 0;
};

// A local channel that keeps every byte written.
class StringChannel : public LocalChannel {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  void flush() override { ++flushes; }
  std::string text;
  int flushes = 0;
};

// A console service that logs its calls ("clear 07", "attribute 1f", "write <text>").
class FakeConsole : public ConsoleService {
 public:
  void clear_console() override;
  void set_console_attribute(std::uint8_t attribute) override;
  void write_console(std::string_view text) override;
  std::uint8_t attribute = kInitialConsoleAttribute;
  std::vector<std::string> calls;
};

// A clock at a fixed time that records pauses instead of waiting.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::tm now) : now_(now) {}
  std::tm local_time() override { return now_; }
  void pause(int seconds) override {
    if (on_pause) on_pause();
    pauses.push_back(seconds);
  }
  std::vector<int> pauses;
  // Called at each pause, before it is recorded; lets a test look at the state mid-run.
  std::function<void()> on_pause;

 private:
  std::tm now_;
};

// A thread starter that makes the first `allowed` threads on the system and refuses each one
// after, as a system at its limit of processes does, counting both.
class RefusingThreads : public ThreadStarter {
 public:
  explicit RefusingThreads(std::size_t allowed) : allowed_(allowed) {}
  std::optional<std::thread> start(std::function<void()> body) override {
    if (made == allowed_) {
      ++refused;
      return std::nullopt;
    }
    ++made;
    return system_threads().start(std::move(body));
  }
  std::size_t made = 0;
  std::size_t refused = 0;

 private:
  std::size_t allowed_;
};

// A broken-down local time.
std::tm make_time(int year, int month, int day, int hour, int minute, int second);

// Wraps real file services and fails the calls a test chooses: `fail` is asked before each
// call with the call's name ("open", "create_temporary", "write", "flush", "close",
// "rename", "replace", "remove", "size_of", "copy_attributes", "search_names", ...) and the
// path it concerns, and true fails the call (with EIO). What the real services do faster
// (their batched search, a stream's block reads) runs as it is, behind the same rule.
class FailingFileServices : public ForwardingFileServices, private BatchedSearch {
 public:
  using Rule = std::function<bool(std::string_view call, std::string_view path)>;
  FailingFileServices(FileServices& inner, Rule fail)
      : ForwardingFileServices(inner), fail_(std::move(fail)), search_(inner.batched_search()) {}

  std::unique_ptr<Stream> open(std::string_view path, OpenMode mode) override;
  std::unique_ptr<Stream> create_temporary(std::string_view directory, OpenMode mode,
                                           std::string& path) override;
  std::optional<FoundFile> find_first(std::string_view pattern) override;
  std::vector<FoundFile> find_all(std::string_view pattern) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  bool remove(std::string_view path) override;
  std::optional<FileIdentity> identify(std::string_view path) override;
  std::unique_ptr<Lock> lock_directory(std::string_view directory, int wait_ms) override;
  std::optional<std::int64_t> size_of(std::string_view path) override;
  bool copy_attributes(std::string_view model, std::string_view path) override;
  int remove_stale_temporaries(std::string_view directory) override;
  // EIO for a failure the rule chose, else the real services' own.
  int last_error() const override { return injected_ ? EIO : inner().last_error(); }
  // The real services' batched search, its search_names failed as the rule chooses (the
  // directory then is not there); none when the real services have none.
  BatchedSearch* batched_search() override { return search_ != nullptr ? this : nullptr; }

  std::vector<std::string> calls;  // "call path" of every call, in order

 private:
  bool fails(std::string_view call, std::string_view path);
  bool injected_ = false;  // the last call that failed was failed by the rule
  std::unique_ptr<Stream> wrap(std::unique_ptr<Stream> stream, std::string path);
  std::optional<FileIdentity> search_names(std::string_view directory, const NameBatch& names,
                                           NameMatches matches,
                                           std::vector<NameFound>& found) override;
  bool lists_ahead() const override;
  void list_ahead(const std::function<bool(std::string&)>& next_directory) override;

  Rule fail_;
  BatchedSearch* search_;  // the real services' batched search, or null
};

// Every entry under `root`, by relative path ('/' separated): a regular file with its bytes,
// a link with "-> " and its target, a directory as kDirectoryEntry, anything else as
// "<special>"; a snapshot to tell whether anything there changed. Directories' lock files
// (platform/directory_lock.h), which stay once a lock was taken, are left out.
inline constexpr char kDirectoryEntry[] = "<directory>";
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root);

// A temporary directory, removed with everything in it when let go.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to `relative` (directories made as needed); gives the full path.
  std::filesystem::path write(const std::string& relative, std::string_view bytes) const;
  // The bytes of `relative`, or "<missing>" when there is no such file.
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // The directory's tree_snapshot without its directories.
  std::map<std::string, std::string> tree() const;

 private:
  std::filesystem::path path_;
};

// A pseudo-terminal pair standing for a serial line: the slave is the BBS host's side
// (named by slave_path(), kept open raw by the pair as the host leaves it), the master
// the caller's side.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  const std::string& slave_path() const { return slave_path_; }
  // The pair's own descriptor of the slave, for looking at and setting its termios.
  int host_fd() const { return host_fd_; }
  int master_fd() const { return master_fd_; }
  // Everything that reaches the caller's side within `timeout_ms` of quiet.
  std::string read_caller(int timeout_ms = 100);
  // The caller's side goes away: the master is closed.
  void hang_up();

 private:
  int master_fd_ = -1;
  int host_fd_ = -1;
  std::string slave_path_;
};

// Everything readable from `fd` until `timeout_ms` pass without more.
std::string read_available(int fd, int timeout_ms);

// A pipe whose ends close when it is let go.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int write_fd() const { return write_fd_; }
  // Everything written so far, read until `timeout_ms` pass without more.
  std::string read(int timeout_ms) const { return read_available(read_fd_, timeout_ms); }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Runs `body` in a forked child that ends with _exit(0) right after it, without running
// destructors; gives the child's wait status.
int run_in_child(const std::function<void()>& body);

// Byte-level builders for host files (sample/host_files_writer.h), and a reader.
using morvelix::area_record_bytes;
using morvelix::config_bytes;
using morvelix::exitinfo_bytes;
using morvelix::put_byte;
using morvelix::put_counted_text;
using morvelix::put_word;
std::int16_t get_word(const std::string& file, std::size_t offset);
// Whether byte `at` of EXITINFO.BBS belongs to one of the counters a removal charges.
bool is_counter_byte(std::size_t at);

}  // namespace morvelix::testing

#endif  // MORVELIX_TESTS_DOUBLES_H_
