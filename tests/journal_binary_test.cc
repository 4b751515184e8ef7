// The journal, the quarantine and the restore through the real programs: a removal and its
// undo leave the host as it was but for the counters, the backup, the stamp and the journal;
// and a run killed at any system call of its removal never leaves a removal without its
// journal line, nor an upload in no place at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "doubles.h"
#include "journal_doubles.h"
#include "platform/json_reader.h"
#include "program.h"
#include "quarantined_host.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The pauses return at once (their wait times out), so a run takes no 10 seconds.
const std::vector<std::string> kSkipPauses = {"-e", "inject=ppoll:retval=0"};

// The calls a removal makes on files, each a place to kill it.
const std::vector<std::string> kFileCalls = {
    "openat",     "read",      "write",     "pwrite64",  "fsync",  "fdatasync",
    "rename",     "renameat2", "link",      "linkat",    "unlink", "unlinkat",
    "close",      "fcntl",     "fchmod",    "utimensat", "fstat",  "newfstatat",
    "getdents64", "lseek",     "ftruncate", "mkdir"};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The journal lines of `file` that parse, each checked to be whole.
std::vector<JsonValue> journal_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(read_file(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return parse_lines(lines);
}

std::vector<std::string> environment_for(const fs::path& root, bool quarantine) {
  std::vector<std::string> environment = {"MORVELIX_DRIVE_C=" + (root / "host").string(),
                                          "ASAN_OPTIONS=detect_leaks=0"};
  if (quarantine) environment.push_back("MORVELIX_QUARANTINE=" + (root / "held").string());
  return environment;
}

void make_host(const fs::path& root) {
  write_host_with_sentinel(root);
  fs::create_directory(root / "held");
}

TEST(JournalBinaryTest, RemoveListRestoreGivesTheHostBack) {
  TempDir root;
  make_host(root.path());
  const fs::path host = root.path() / "host";
  const auto before = tree_snapshot(host);
  const std::vector<std::string> environment = environment_for(root.path(), true);
  std::vector<std::string> wrapper;
  if (have_program("strace"))
    wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", kSkipPauses[0], kSkipPauses[1]};
  ProgramResult door = ProgramRun(host, {}, environment, wrapper).finish();
  ASSERT_EQ(door.status, 0);
  ASSERT_FALSE(fs::exists(host / "UP" / "GAME.ZIP"));
  ASSERT_EQ(read_file(host / "UP" / "files.bbs"), kSampleListingAfter);

  ProgramResult list = ProgramRun(host, {"--list"}, environment, {}, kRestoreProgram).finish();
  ASSERT_EQ(list.status, 0);
  const std::string id = list.output.substr(0, list.output.find(' '));
  EXPECT_NE(list.output.find("  C:\\UP\\GAME.ZIP  found C:\\FILES\\GAME.ARJ  quarantine " +
                             (root.path() / "held").string() + "/" + id + ".GAME.ZIP  made\n"),
            std::string::npos)
      << list.output;

  ProgramResult restore = ProgramRun(host, {id}, environment, {}, kRestoreProgram).finish();
  ASSERT_EQ(restore.status, 0) << restore.output;
  auto after = tree_snapshot(host);
  auto expected = before;
  for (const char* changed : {"EXITINFO.BBS", "UP/files.bak", "KESTRAN.DAT", "MORVELIX.LOG"}) {
    expected.erase(changed);
    after.erase(changed);
  }
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(holds_nothing_but_its_lock(root.path() / "held"));

  std::vector<JsonValue> lines = journal_lines(host / "MORVELIX.LOG");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().text_of("event"), "start");
  EXPECT_EQ(lines.back().text_of("event"), "restore");
  EXPECT_EQ(lines.back().text_of("removal"), id);

  // jq, where it is installed, reads the journal as a sysop would.
  if (have_program("jq")) {
    const std::string command = "jq -e -s 'map(select(.event == \"removal\")) | length == 1' " +
                                (host / "MORVELIX.LOG").string() + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

// A traced run of the host, the pauses skipped, with `inject` added.
struct TracedRun {
  TracedRun(bool quarantine, const std::string& inject) {
    make_host(root.path());
    // Address randomisation off, so that the Nth call of a kind is the same in every run
    // (the sanitizers' runtime reads /proc/self/maps in as many calls as its lines need).
    std::vector<std::string> wrapper = {"setarch",
                                        "-R",
                                        "strace",
                                        "-f",
                                        "-qq",
                                        "-o",
                                        (root.path() / "trace.txt").string(),
                                        "-e",
                                        "trace=ppoll," + comma_list(kFileCalls),
                                        kSkipPauses[0],
                                        kSkipPauses[1]};
    if (!inject.empty()) {
      wrapper.push_back("-e");
      wrapper.push_back("inject=" + inject);
    }
    run = std::make_unique<ProgramRun>(host(), std::vector<std::string>{},
                                       environment_for(root.path(), quarantine), wrapper);
  }
  fs::path host() const { return root.path() / "host"; }

  TempDir root;
  std::unique_ptr<ProgramRun> run;
};

// The removal's calls in a trace: from the end of the duplicate notice's pause to the start
// of the totals' pause, each as "name:when=n" counted among the calls of its name.
std::vector<std::string> removal_calls(const std::string& trace) {
  std::vector<std::string> calls;
  int pauses = 0;
  for (const TraceCall& call : trace_calls(trace)) {
    if (call.name == "ppoll") {
      ++pauses;
    } else if (pauses == 1) {
      calls.push_back(call.when());
    }
  }
  return calls;
}

class WriteAheadTest : public ::testing::TestWithParam<bool> {};

TEST_P(WriteAheadTest, AKillAtAnyCallOfTheRemovalNeverLeavesItUnrecorded) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  const bool quarantine = GetParam();
  TracedRun clean(quarantine, "");
  ASSERT_EQ(clean.run->finish().status, 0);
  ASSERT_FALSE(fs::exists(clean.host() / "UP" / "GAME.ZIP"));
  const std::vector<std::string> calls = removal_calls(read_file(clean.root.path() / "trace.txt"));
  ASSERT_GT(calls.size(), 10u);
  RecordProperty("kills", static_cast<int>(calls.size()));

  constexpr std::size_t kAtOnce = 8;
  for (std::size_t first = 0; first < calls.size(); first += kAtOnce) {
    std::vector<std::unique_ptr<TracedRun>> batch;
    for (std::size_t i = first; i < std::min(calls.size(), first + kAtOnce); ++i) {
      const std::string& call = calls[i];
      const std::string name = call.substr(0, call.find(':'));
      batch.push_back(std::make_unique<TracedRun>(
          quarantine, name + ":signal=SIGKILL" + call.substr(call.find(':'))));
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      SCOPED_TRACE(calls[first + i]);
      TracedRun& run = *batch[i];
      ProgramResult result = run.run->finish();
      EXPECT_FALSE(result.timed_out);
      const fs::path up = run.host() / "UP";
      const bool upload_there = fs::exists(up / "GAME.ZIP");
      const bool listing_changed = read_file(up / "files.bbs") != kSampleListing;
      const JsonValue* removal = nullptr;
      const std::vector<JsonValue> lines = journal_lines(run.host() / "MORVELIX.LOG");
      for (const JsonValue& line : lines) {
        if (line.text_of("event") == "removal") removal = &line;
      }
      if (!upload_there || listing_changed) {
        ASSERT_NE(removal, nullptr) << "a removal without its journal line";
        EXPECT_EQ(removal->text_of("upload"), "C:\\UP\\GAME.ZIP");
      }
      if (quarantine && !upload_there) {
        // The upload is in the quarantine, whole, under the name the journal gives.
        ASSERT_NE(removal, nullptr);
        EXPECT_EQ(read_file(removal->text_of("quarantine").value_or("")), "upload");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, WriteAheadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Quarantined" : "Deleted";
                         });

}  // namespace
}  // namespace morvelix
