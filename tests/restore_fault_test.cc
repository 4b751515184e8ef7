// The restore under faults, through the real programs. A restore killed at any of its file
// calls leaves the upload in exactly one place, the quarantine or back in its directory,
// and the listing whole, as it was or restored; a restore run again after it finishes the
// work when the upload is still in the quarantine. A restore paused at any of its file calls
// while the door removes another duplicate from the same directory loses neither change.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "doubles.h"
#include "platform/directory_lock.h"
#include "quarantined_host.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr char kUpload[] = "upload";  // the bytes of the sample host's C:\UP\GAME.ZIP

// The calls a restore makes on files, each a place to stop it.
const std::vector<std::string> kFileCalls = {
    "openat",    "read",   "write",      "pwrite64",   "fsync", "fdatasync", "rename", "renameat2",
    "link",      "linkat", "unlink",     "unlinkat",   "close", "flock",     "fchmod", "fchown",
    "utimensat", "fstat",  "newfstatat", "getdents64", "lseek", "ftruncate", "mkdir"};

// The restore's file calls in `trace` from its first look at the journal on, each as
// "name:when=n" counted among the calls of its name.
std::vector<std::string> restore_calls(const std::string& trace) {
  std::vector<std::string> calls;
  bool started = false;
  for (const TraceCall& call : trace_calls(trace)) {
    started = started || call.line.find("MORVELIX.LOG") != std::string::npos;
    if (started) calls.push_back(call.when());
  }
  return calls;
}

// A restore of `host`'s removal under strace, with `inject` (if any) and its trace in
// `trace`.
std::unique_ptr<ProgramRun> traced_restore(const QuarantinedHost& host, const std::string& inject,
                                           const fs::path& trace) {
  // Address randomisation off, so that the Nth call of a kind is the same in every run
  // (the sanitizers' runtime reads /proc/self/maps in as many calls as its lines need).
  std::vector<std::string> wrapper = {"setarch",      "-R",  "strace",
                                      "-f",           "-qq", "-o",
                                      trace.string(), "-e",  "trace=" + comma_list(kFileCalls)};
  if (!inject.empty()) {
    wrapper.push_back("-e");
    wrapper.push_back("inject=" + inject);
  }
  return std::make_unique<ProgramRun>(host.host(), std::vector<std::string>{host.removal_id()},
                                      host.environment(), wrapper, kRestoreProgram);
}

int temporaries_in(const fs::path& directory) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".MVX") || name.starts_with(".morvelix-move-")) ++found;
  }
  return found;
}

// The calls of a clean restore of a copy of `model`, which leaves the listing `restored`.
std::vector<std::string> sweep_calls(const QuarantinedHost& model, const std::string& restored) {
  TempDir root;
  QuarantinedHost host(model, root.path() / "h");
  const fs::path trace = root.path() / "trace.txt";
  EXPECT_EQ(traced_restore(host, "", trace)->finish().status, 0);
  EXPECT_EQ(file_bytes(host.host() / "UP" / "files.bbs"), restored);
  return restore_calls(file_bytes(trace));
}

TEST(RestoreFaultTest, AKillAtAnyFileCallLeavesTheUploadInOnePlaceAndTheListingWhole) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir model_root;
  const QuarantinedHost model(model_root.path() / "model");
  const std::vector<std::string> calls = sweep_calls(model, kSampleListing);
  ASSERT_GT(calls.size(), 20u);
  RecordProperty("kills", static_cast<int>(calls.size()));

  int finished_later = 0;
  constexpr std::size_t kAtOnce = 8;
  for (std::size_t first = 0; first < calls.size(); first += kAtOnce) {
    struct Killed {
      std::string call;
      std::unique_ptr<TempDir> root;
      std::unique_ptr<QuarantinedHost> host;
      std::map<std::string, std::string> sentinel;
      std::unique_ptr<ProgramRun> run;
    };
    std::vector<Killed> batch;
    for (std::size_t i = first; i < std::min(calls.size(), first + kAtOnce); ++i) {
      Killed killed{calls[i], std::make_unique<TempDir>(), nullptr, {}, nullptr};
      killed.host = std::make_unique<QuarantinedHost>(model, killed.root->path() / "h");
      killed.sentinel = tree_snapshot(killed.host->root() / "sentinel");
      const std::string& call = calls[i];
      const std::string name = call.substr(0, call.find(':'));
      killed.run = traced_restore(*killed.host, name + ":signal=SIGKILL" + call.substr(name.size()),
                                  killed.root->path() / "trace.txt");
      batch.push_back(std::move(killed));
    }
    for (Killed& killed : batch) {
      SCOPED_TRACE(killed.call);
      const QuarantinedHost& host = *killed.host;
      ProgramResult result = killed.run->finish();
      EXPECT_FALSE(result.timed_out);
      const fs::path up = host.host() / "UP";
      const std::string back = file_bytes(up / "GAME.ZIP");
      const std::string held = file_bytes(host.held_file());
      // In exactly one place, whole.
      EXPECT_NE(back == "<missing>", held == "<missing>") << back << " / " << held;
      EXPECT_TRUE(back == kUpload || held == kUpload) << back << " / " << held;
      const std::string listing = file_bytes(up / "files.bbs");
      EXPECT_TRUE(listing == kSampleListingAfter || listing == kSampleListing) << listing;
      if (held == kUpload) {
        EXPECT_EQ(listing, kSampleListingAfter);  // the listing lists no file that is away
      }
      const std::string backup = file_bytes(up / "files.bak");
      EXPECT_TRUE(backup == "<missing>" || backup == kSampleListing ||
                  backup == kSampleListingAfter)
          << backup;
      EXPECT_EQ(tree_snapshot(host.root() / "sentinel"), killed.sentinel);

      // Run again: with the upload still in the quarantine, the restore is made whole.
      ProgramResult again = host.restore({host.removal_id()});
      if (held == kUpload) {
        ++finished_later;
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_EQ(file_bytes(up / "GAME.ZIP"), kUpload);
        EXPECT_EQ(file_bytes(up / "files.bbs"), kSampleListing);
        EXPECT_TRUE(holds_nothing_but_its_lock(host.held()));
        EXPECT_EQ(temporaries_in(up), 0);
      } else {
        EXPECT_EQ(again.status, 1) << again.output;
        EXPECT_EQ(file_bytes(up / "GAME.ZIP"), kUpload);
        EXPECT_EQ(file_bytes(up / "files.bbs"), listing);
      }
    }
  }
  // Most kills come before the move; each of those was finished by the second restore.
  EXPECT_GT(finished_later, 0);
}

// The sample host after its removal, with a second duplicate logged since the stamp:
// C:\UP\DEMO.ZIP, found as C:\FILES\DEMO.LZH, listed after the first run's listing.
void add_second_duplicate(const QuarantinedHost& host) {
  const fs::path h = host.host();
  std::ofstream(h / "FILES" / "DEMO.LZH") << std::string(3000, 'd');
  std::ofstream(h / "UP" / "DEMO.ZIP") << "demo";
  std::ofstream(h / "UP" / "files.bbs", std::ios::trunc)
      << kSampleListingAfter << "DEMO.ZIP  A demo\r\n";
  std::ofstream(h / "RA" / "RA.LOG", std::ios::trunc)
      << kSampleLogHeader << sample_upload_line("C:\\UP\\DEMO.ZIP", "14:30:00");
  std::ofstream(h / "KESTRAN.DAT", std::ios::trunc)
      << std::string("Thu Jan 03 14:05:09 1991\r\n") + '\0';
}

TEST(RestoreFaultTest, ARestorePausedAtAnyFileCallWhileARunRemovesFromTheSameListing) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir model_root;
  const QuarantinedHost model(model_root.path() / "model");
  add_second_duplicate(model);
  const std::string with_demo = kSampleListing + std::string("DEMO.ZIP  A demo\r\n");
  const std::vector<std::string> calls = sweep_calls(model, with_demo);
  ASSERT_GT(calls.size(), 20u);
  RecordProperty("pauses", static_cast<int>(calls.size()));

  int door_first = 0;
  int restore_first = 0;
  constexpr std::size_t kAtOnce = 8;
  for (std::size_t first = 0; first < calls.size(); first += kAtOnce) {
    struct Raced {
      std::string call;
      std::unique_ptr<TempDir> root;
      std::unique_ptr<QuarantinedHost> host;
      std::unique_ptr<ProgramRun> restore;
      std::unique_ptr<ProgramRun> door;
    };
    std::vector<Raced> batch;
    for (std::size_t i = first; i < std::min(calls.size(), first + kAtOnce); ++i) {
      Raced raced{calls[i], std::make_unique<TempDir>(), nullptr, nullptr, nullptr};
      raced.host = std::make_unique<QuarantinedHost>(model, raced.root->path() / "h");
      const std::string& call = calls[i];
      const std::string name = call.substr(0, call.find(':'));
      // The restore stops for a second at the call; the door runs meanwhile.
      raced.restore =
          traced_restore(*raced.host, name + ":delay_enter=1000000" + call.substr(name.size()),
                         raced.root->path() / "trace.txt");
      raced.door = std::make_unique<ProgramRun>(
          raced.host->host(), std::vector<std::string>{}, raced.host->environment(),
          std::vector<std::string>{"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                   "inject=ppoll:retval=0"});
      batch.push_back(std::move(raced));
    }
    for (Raced& raced : batch) {
      SCOPED_TRACE(raced.call);
      const QuarantinedHost& host = *raced.host;
      EXPECT_EQ(raced.restore->finish().status, 0);
      EXPECT_EQ(raced.door->finish().status, 0);
      const fs::path up = host.host() / "UP";
      EXPECT_EQ(file_bytes(up / "files.bbs"), kSampleListing);
      EXPECT_EQ(file_bytes(up / "GAME.ZIP"), kUpload);
      EXPECT_FALSE(fs::exists(up / "DEMO.ZIP"));
      EXPECT_FALSE(fs::exists(host.held_file()));
      EXPECT_EQ(temporaries_in(up), 0);
      int held = 0;
      for (const auto& entry : fs::directory_iterator(host.held())) {
        const std::string name = entry.path().filename().string();
        if (name == kLockFileName) continue;  // the lock every move into it holds
        held += name.ends_with(".DEMO.ZIP") ? 1 : 100;
      }
      EXPECT_EQ(held, 1);
      // Which of the two rewrote the listing first: the backup is the listing before the
      // second rewrite.
      const std::string backup = file_bytes(up / "files.bak");
      EXPECT_TRUE(backup == kSampleListingAfter || backup == with_demo) << backup;
      ++(backup == kSampleListingAfter ? door_first : restore_first);
    }
  }
  // The pauses put each of the two first in some of the races.
  EXPECT_GT(door_first, 0);
  EXPECT_GT(restore_first, 0);
  RecordProperty("door_first", door_first);
}

}  // namespace
}  // namespace morvelix
