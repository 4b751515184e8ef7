// Faults injected into whole runs. Through the file-service seam: a failure of each call
// of the counter write-back. Through the real program under strace: every open, read,
// write, fsync, rename, unlink and close that concerns a file of the host's tree fails with
// EIO in one run, and ends the process with SIGKILL in another. After each, files.bbs is
// the old listing or the new one, files.bak is absent or the old listing, EXITINFO.BBS
// differs at most in the counter words and each holds its old or its new value, nothing
// beside the host's tree has changed, and a run that was not killed exits with status 0
// and leaves no temporary file (a killed one may leave the two it was writing).
#include <gtest/gtest.h>
#include <signal.h>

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

const std::vector<std::string> kFaultedCalls = {"openat", "read",      "write",  "fsync",
                                                "rename", "renameat2", "unlink", "close"};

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

// A run of the sample host under strace, with the pauses skipped and `inject` added.
struct TracedRun {
  explicit TracedRun(const std::string& inject) {
    write_host_with_sentinel(root.path());
    sentinel = tree_snapshot(root.path() / "sentinel");
    std::vector<std::string> wrapper = {
        "strace", "-f",
        "-qq",    "-y",
        "-o",     trace_path().string(),
        "-e",     "trace=ppoll," + comma_list(kFaultedCalls),
        "-e",     "inject=ppoll:retval=0"};
    if (!inject.empty()) {
      wrapper.push_back("-e");
      wrapper.push_back("inject=" + inject);
    }
    run =
        std::make_unique<ProgramRun>(host(), std::vector<std::string>{},
                                     std::vector<std::string>{"MORVELIX_DRIVE_C=" + host().string(),
                                                              "ASAN_OPTIONS=detect_leaks=0"},
                                     wrapper);
  }
  fs::path host() const { return root.path() / "host"; }
  fs::path trace_path() const { return root.path() / "trace.txt"; }
  std::string file(const std::string& relative) const { return root.read("host/" + relative); }

  TempDir root;
  std::map<std::string, std::string> sentinel;
  std::unique_ptr<ProgramRun> run;
};

const std::string kSampleStamp = std::string("Thu Jan 03 14:05:09 1991\r\n") + '\0';
const std::string kStampEnd = std::string("\r\n") + '\0';

int temporaries_in(const fs::path& directory) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".MVX") && name.ends_with(".TMP")) ++found;
  }
  return found;
}

TEST(StraceFaultTest, EveryFileCallFailingOrKilledLeavesTheHostWhole) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  // The run without a fault: its calls, and the files it leaves.
  TracedRun clean("");
  ProgramResult clean_result = clean.run->finish();
  ASSERT_EQ(clean_result.status, 0);
  ASSERT_EQ(clean.file("UP/files.bbs"), kSampleListingAfter);
  const std::string after_success = clean.file("EXITINFO.BBS");
  const std::string before = exitinfo_bytes(10, 5, 300, 40);
  std::vector<TracedCall> calls = parse_trace(read_text(clean.trace_path()), clean.host().string());

  // Each call on the host's tree, by name and its count among the calls of that name.
  std::vector<std::string> faults;
  std::map<std::string, int> seen;
  for (const TracedCall& call : calls) {
    int nth = ++seen[call.name];
    if (!call.on_host || call.name == "ppoll") continue;
    for (const char* how : {":error=EIO", ":signal=SIGKILL"}) {
      faults.push_back(call.name + how + ":when=" + std::to_string(nth));
    }
  }
  ASSERT_GT(faults.size(), 60u);
  RecordProperty("faults", static_cast<int>(faults.size()));

  constexpr std::size_t kAtOnce = 8;
  for (std::size_t first = 0; first < faults.size(); first += kAtOnce) {
    std::vector<std::unique_ptr<TracedRun>> batch;
    for (std::size_t i = first; i < std::min(faults.size(), first + kAtOnce); ++i) {
      batch.push_back(std::make_unique<TracedRun>(faults[i]));
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const std::string& fault = faults[first + i];
      SCOPED_TRACE(fault);
      TracedRun& run = *batch[i];
      ProgramResult result = run.run->finish();
      const bool killed = fault.find("SIGKILL") != std::string::npos;
      EXPECT_FALSE(result.timed_out);
      if (killed) {
        EXPECT_EQ(result.signal, SIGKILL);
      } else {
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 0);
      }
      // The fault hit the call it was meant for: the call marked injected, or the last call
      // before the kill.
      std::vector<TracedCall> traced =
          parse_trace(read_text(run.trace_path()), run.host().string());
      bool hit_host = killed && !traced.empty() && traced.back().on_host;
      for (const TracedCall& call : traced) hit_host = hit_host || (call.injected && call.on_host);
      EXPECT_TRUE(hit_host);

      std::string listing = run.file("UP/files.bbs");
      EXPECT_TRUE(listing == kSampleListing || listing == kSampleListingAfter) << listing;
      std::string backup = run.file("UP/files.bak");
      EXPECT_TRUE(backup == "<missing>" || backup == kSampleListing) << backup;
      expect_counters_old_or_new(before, after_success, run.file("EXITINFO.BBS"));
      // The stamp is the previous run's or this run's, whole: never a part of one, which the
      // next run would read as "from the first day of the log on".
      std::string stamp = run.file("KESTRAN.DAT");
      EXPECT_TRUE(stamp == kSampleStamp ||
                  (stamp.size() == kSampleStamp.size() && stamp.ends_with(kStampEnd)))
          << stamp;
      EXPECT_EQ(tree_snapshot(run.root.path() / "sentinel"), run.sentinel);
      // A killed run cannot clear away the temporaries it was writing at that moment: the new
      // listing and the backup.
      EXPECT_LE(temporaries_in(run.host() / "UP"), killed ? 2 : 0);
      EXPECT_LE(temporaries_in(run.host()), killed ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace morvelix
