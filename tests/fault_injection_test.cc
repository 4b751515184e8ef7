// Faults injected into whole runs. Through the file-service seam: a failure of each call
// of the counter write-back. Through the real program under strace, on a host with two
// duplicates: every open, read, write, lseek, fsync, rename, unlink and close that concerns
// a file of the host's tree fails with EIO in one run, and ends the process with SIGKILL in
// another. After each, files.bbs is whole (as it was, after one removal or after both) with
// its owner and mode, files.bak is absent or a whole earlier listing, EXITINFO.BBS differs
// at most in the counter words and never takes out more than was removed, nothing beside
// the host's tree has changed, a run that was not killed exits with status 0 and leaves no
// temporary file, and one more clean run leaves none either.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/host_records.h"
#include "doubles.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr std::int64_t kCounterOffsets[] = {kUploadsOffset, kUploadKbOffset, kTodayKbOffset};

// EXITINFO.BBS differs from `before` in the counter words only, each word being its value
// in `before` or in `after_success`.
void expect_counters_old_or_new(const std::string& before, const std::string& after_success,
                                const std::string& actual) {
  ASSERT_EQ(actual.size(), before.size());
  for (std::size_t at = 0; at < before.size(); ++at) {
    if (!is_counter_byte(at)) {
      ASSERT_EQ(actual[at], before[at]) << "byte " << at;
    }
  }
  for (std::int64_t offset : kCounterOffsets) {
    std::int16_t word = get_word(actual, static_cast<std::size_t>(offset));
    EXPECT_TRUE(word == get_word(before, static_cast<std::size_t>(offset)) ||
                word == get_word(after_success, static_cast<std::size_t>(offset)))
        << "word at " << offset << " is " << word;
  }
}

TEST(WriteBackFaultTest, AFailedCallLeavesEachCounterOldOrNew) {
  const std::string before = exitinfo_bytes(10, 5, 300, 40);
  const UserCounters corrected{10, 4, 296, 44};
  TempDir dir;
  auto real = make_dos_file_services({}, dir.path().string());
  bool writing = false;
  auto write_back = [&](FileServices& files) {
    dir.write("EXITINFO.BBS", before);
    std::unique_ptr<Stream> exitinfo;
    writing = false;
    ASSERT_TRUE(read_user_counters(files, exitinfo).has_value());
    writing = true;
    write_back_counters(*exitinfo, corrected);
    exitinfo->close();
  };
  FailingFileServices recording(*real, nullptr);
  write_back(recording);
  const std::string after_success = dir.read("EXITINFO.BBS");
  ASSERT_NE(after_success, before);
  const std::size_t calls = recording.calls.size();
  for (std::size_t failing = 1; failing < calls; ++failing) {  // the open is call 0
    SCOPED_TRACE(recording.calls[failing]);
    std::size_t counter = 0;
    FailingFileServices failing_files(*real, [&](std::string_view, std::string_view) {
      // The reads before the write-back are not this test's concern.
      return counter++ == failing && writing;
    });
    write_back(failing_files);
    expect_counters_old_or_new(before, after_success, dir.read("EXITINFO.BBS"));
  }
}

// --- The real program under strace -----------------------------------------------------

const std::vector<std::string> kFaultedCalls = {"openat", "read",      "write",  "lseek", "fsync",
                                                "rename", "renameat2", "unlink", "close"};
// The calls that fail with EIO; every traced call is also where a run is killed.
const std::vector<std::string> kFailedCalls = kFaultedCalls;

std::string comma_list(const std::vector<std::string>& words) {
  std::string list;
  for (const std::string& word : words) list += (list.empty() ? "" : ",") + word;
  return list;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One system call of a trace: its name, and whether it concerns a file of the host's tree
// (the current directory's own annotation on *at calls not counted).
struct TracedCall {
  std::string name;
  bool on_host = false;
  bool injected = false;
};

std::vector<TracedCall> parse_trace(const std::string& trace, const std::string& host) {
  std::vector<TracedCall> calls;
  std::istringstream lines(trace);
  std::string line;
  const std::string cwd_note = "AT_FDCWD<" + host + ">";
  while (std::getline(lines, line)) {
    std::size_t space = line.find(' ');
    std::size_t paren = line.find('(');
    if (space == std::string::npos || paren == std::string::npos || paren < space) continue;
    std::size_t start = line.find_first_not_of(' ', space);
    std::string name = line.substr(start, paren - start);
    if (name.empty() || name.find_first_of("+-<") != std::string::npos) continue;
    for (std::size_t at; (at = line.find(cwd_note)) != std::string::npos;)
      line.erase(at, cwd_note.size());
    calls.push_back({name,
                     line.find(host + "/") != std::string::npos ||
                         line.find("\"" + host + "\"") != std::string::npos ||
                         line.find("<" + host + ">") != std::string::npos,
                     line.find("(INJECTED)") != std::string::npos});
  }
  return calls;
}

// The listing of the host with two duplicates: before, after either removal, after both.
const std::string kListingBefore = std::string(kSampleListing) + "DEMO.ZIP  A demo\r\n";
const std::string kListingAfterOne = std::string(kSampleListingAfter) + "DEMO.ZIP  A demo\r\n";
const std::string kListingAfterBoth = kSampleListingAfter;
const std::string kListingAfterDemo = kSampleListing;  // the first upload kept
const std::string kSampleStamp = std::string("Thu Jan 03 14:05:09 1991\r\n") + '\0';
const std::string kStampEnd = std::string("\r\n") + '\0';
// Who owns the listing, and its mode: another user where the tests may give files away.
const uid_t kListingOwner = ::geteuid() == 0 ? 4321 : ::geteuid();
const gid_t kListingGroup = ::geteuid() == 0 ? 8765 : ::getegid();
constexpr mode_t kListingMode = 0640;
// DEMO.ZIP is 2 KB; GAME.ZIP is less than 1 KB.
constexpr int kDemoKilobytes = 2;

// The sample host with a second duplicate, C:\UP\DEMO.ZIP found as C:\FILES\DEMO.LZH.
void write_two_duplicate_host(const TempDir& root) {
  write_host_with_sentinel(root.path());
  root.write("host/FILES/DEMO.LZH", std::string(3000, 'd'));
  root.write("host/UP/DEMO.ZIP", std::string(kDemoKilobytes * 1024, 'u'));
  root.write("host/UP/files.bbs", kListingBefore);
  root.write("host/RA/RA.LOG", std::string(kSampleLogHeader) +
                                   sample_upload_line("C:\\UP\\GAME.ZIP") +
                                   sample_upload_line("C:\\UP\\DEMO.ZIP", "14:30:00"));
  const fs::path listing = root.path() / "host/UP/files.bbs";
  if (::chown(listing.c_str(), kListingOwner, kListingGroup) != 0 ||
      ::chmod(listing.c_str(), kListingMode) != 0) {
    ADD_FAILURE() << "cannot set the listing's owner and mode";
  }
}

// A run of the program on `root`'s host under strace, with the pauses skipped (their wait
// times out at once) and `inject` added.
std::unique_ptr<ProgramRun> traced_run(const TempDir& root, const std::string& inject,
                                       const fs::path& trace) {
  // Address randomisation off: the sanitizers' runtime reads /proc/self/maps in as many
  // calls as its lines' lengths need, and the Nth call of a kind must be the same in every
  // run.
  std::vector<std::string> wrapper = {"setarch", "-R",
                                      "strace",  "-f",
                                      "-qq",     "-y",
                                      "-o",      trace.string(),
                                      "-e",      "trace=ppoll," + comma_list(kFaultedCalls),
                                      "-e",      "inject=ppoll:retval=0"};
  if (!inject.empty()) {
    wrapper.push_back("-e");
    wrapper.push_back("inject=" + inject);
  }
  const fs::path host = root.path() / "host";
  return std::make_unique<ProgramRun>(
      host, std::vector<std::string>{},
      std::vector<std::string>{"MORVELIX_DRIVE_C=" + host.string(), "ASAN_OPTIONS=detect_leaks=0"},
      wrapper);
}

int temporaries_in(const fs::path& directory) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".MVX") && name.ends_with(".TMP")) ++found;
  }
  return found;
}

// The faults of the sweep: each traced call on the host's tree, by name and its count
// among the calls of that name, failed with EIO and ended with SIGKILL.
std::vector<std::string> sweep_faults() {
  TempDir root;
  write_two_duplicate_host(root);
  const fs::path trace = root.path() / "trace.txt";
  ProgramResult result = traced_run(root, "", trace)->finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(root.read("host/UP/files.bbs"), kListingAfterBoth);
  std::vector<std::string> faults;
  std::map<std::string, int> seen;
  for (const TracedCall& call : parse_trace(read_text(trace), (root.path() / "host").string())) {
    int nth = ++seen[call.name];
    if (!call.on_host || call.name == "ppoll") continue;
    faults.push_back(call.name + ":signal=SIGKILL:when=" + std::to_string(nth));
    if (std::find(kFailedCalls.begin(), kFailedCalls.end(), call.name) != kFailedCalls.end()) {
      faults.push_back(call.name + ":error=EIO:when=" + std::to_string(nth));
    }
  }
  return faults;
}

// Checks the host `root` after a run with a fault: the listing whole (one of its four
// states) with its owner and mode, the backup absent or a whole listing, the record
// changed in its counter words only and never lowered for an upload still on disk, the
// stamp whole, nothing outside the host changed.
void expect_host_whole(const TempDir& root, const std::map<std::string, std::string>& sentinel) {
  const std::string listing = root.read("host/UP/files.bbs");
  EXPECT_TRUE(listing == kListingBefore || listing == kListingAfterOne ||
              listing == kListingAfterDemo || listing == kListingAfterBoth)
      << listing;
  struct stat status {};
  ASSERT_EQ(::stat((root.path() / "host/UP/files.bbs").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kListingOwner);
  EXPECT_EQ(status.st_gid, kListingGroup);
  EXPECT_EQ(status.st_mode & 07777, kListingMode);
  const std::string backup = root.read("host/UP/files.bak");
  EXPECT_TRUE(backup == "<missing>" || backup == kListingBefore || backup == kListingAfterOne ||
              backup == kListingAfterDemo || backup == kListingAfterBoth)
      << backup;

  const std::string before = exitinfo_bytes(10, 5, 300, 40);
  const std::string exitinfo = root.read("host/EXITINFO.BBS");
  ASSERT_EQ(exitinfo.size(), before.size());
  for (std::size_t at = 0; at < before.size(); ++at) {
    if (!is_counter_byte(at)) {
      ASSERT_EQ(exitinfo[at], before[at]) << "byte " << at;
    }
  }
  const bool game_there = root.exists("host/UP/GAME.ZIP");
  const bool demo_there = root.exists("host/UP/DEMO.ZIP");
  const int gone = (game_there ? 0 : 1) + (demo_there ? 0 : 1);
  const int uploads = get_word(exitinfo, kUploadsOffset);
  const int upload_kb = get_word(exitinfo, kUploadKbOffset);
  const int today_kb = get_word(exitinfo, kTodayKbOffset);
  // Each word is a value some removal left: never more taken out than was removed.
  EXPECT_GE(uploads, 5 - gone);
  EXPECT_LE(uploads, 5);
  EXPECT_GE(upload_kb, demo_there ? 300 : 300 - kDemoKilobytes);
  EXPECT_LE(upload_kb, 300);
  EXPECT_LE(today_kb, demo_there ? 40 : 40 + kDemoKilobytes);
  EXPECT_GE(today_kb, 40);
  // An upload still listed was not charged unless it is gone too.
  if (listing == kListingBefore) {
    EXPECT_EQ(uploads, 5);
  }

  const std::string stamp = root.read("host/KESTRAN.DAT");
  EXPECT_TRUE(stamp == kSampleStamp ||
              (stamp.size() == kSampleStamp.size() && stamp.ends_with(kStampEnd)))
      << stamp;
  EXPECT_EQ(tree_snapshot(root.path() / "sentinel"), sentinel);
}

constexpr int kShards = 8;

// The sweep in shards that ctest runs side by side: shard n takes every kShards-th fault.
class StraceSweepTest : public ::testing::TestWithParam<int> {};

TEST_P(StraceSweepTest, EveryFileCallFailingOrKilledLeavesTheHostWhole) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> all = sweep_faults();
  ASSERT_GT(all.size(), 150u);
  std::vector<std::string> faults;
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < all.size(); i += kShards) {
    faults.push_back(all[i]);
  }
  RecordProperty("faults", static_cast<int>(faults.size()));

  constexpr std::size_t kAtOnce = 6;
  std::size_t hits = 0;
  struct Faulted {
    std::string fault;
    std::unique_ptr<TempDir> root;
    std::map<std::string, std::string> sentinel;
    std::unique_ptr<ProgramRun> run;
  };
  for (std::size_t first = 0; first < faults.size(); first += kAtOnce) {
    std::vector<Faulted> batch;
    for (std::size_t i = first; i < std::min(faults.size(), first + kAtOnce); ++i) {
      Faulted faulted{faults[i], std::make_unique<TempDir>(), {}, nullptr};
      write_two_duplicate_host(*faulted.root);
      faulted.sentinel = tree_snapshot(faulted.root->path() / "sentinel");
      faulted.run = traced_run(*faulted.root, faulted.fault, faulted.root->path() / "trace.txt");
      batch.push_back(std::move(faulted));
    }
    for (Faulted& faulted : batch) {
      SCOPED_TRACE(faulted.fault);
      const TempDir& root = *faulted.root;
      ProgramResult result = faulted.run->finish();
      const bool killed = faulted.fault.find("SIGKILL") != std::string::npos;
      EXPECT_FALSE(result.timed_out);
      if (killed) {
        EXPECT_EQ(result.signal, SIGKILL);
      } else {
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 0);
      }
      // Whether the fault hit a call on the host's files: the call marked injected, or the
      // last call before the kill. The area directories are listed on several threads, whose
      // calls interleave differently from run to run, so the Nth call of a kind is not always
      // the same one: the shard as a whole must hit the host's files, not each fault.
      const std::string host = (root.path() / "host").string();
      std::vector<TracedCall> traced = parse_trace(read_text(root.path() / "trace.txt"), host);
      bool hit_host = killed && !traced.empty() && traced.back().on_host;
      for (const TracedCall& call : traced) hit_host = hit_host || (call.injected && call.on_host);
      if (hit_host) ++hits;
      expect_host_whole(root, faulted.sentinel);
      if (!killed) {
        EXPECT_EQ(temporaries_in(root.path() / "host/UP"), 0);
        EXPECT_EQ(temporaries_in(root.path() / "host"), 0);
      }
      // One more clean run over the same uploads (the stamp put back) clears away what a
      // killed run was writing, and leaves the host whole.
      root.write("host/KESTRAN.DAT", kSampleStamp);
      ProgramResult again = traced_run(root, "", root.path() / "again.txt")->finish();
      EXPECT_EQ(again.status, 0);
      expect_host_whole(root, faulted.sentinel);
      EXPECT_EQ(temporaries_in(root.path() / "host/UP"), 0);
      EXPECT_EQ(temporaries_in(root.path() / "host"), 0);
    }
  }
  // Nearly every fault lands where the sweep meant it: one that lands elsewhere was still
  // checked like the rest.
  EXPECT_GE(10 * hits, 9 * faults.size()) << hits << " of " << faults.size() << " hit the host";
}

INSTANTIATE_TEST_SUITE_P(Shards, StraceSweepTest, ::testing::Range(0, kShards),
                         [](const ::testing::TestParamInfo<int>& shard) {
                           return "Shard" + std::to_string(shard.param);
                         });

}  // namespace
}  // namespace morvelix
