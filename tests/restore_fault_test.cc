// The restore under faults, through the real programs. A restore killed at any of its file
// calls leaves the upload in exactly one place, the quarantine or back in its directory,
// and the listing whole, as it was or restored; a restore run again after it finishes the
// work when the upload is still in the quarantine. A restore paused at any of its file calls
// while the door removes another duplicate from the same directory loses neither change.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A restore of `host`'s removal (or of what `args` name) under strace, with `inject` (if
// any) and its trace in `trace`.
std::unique_ptr<ProgramRun> traced_restore(const QuarantinedHost& host, const std::string& inject,
                                           const fs::path& trace,
                                           std::vector<std::string> args = {}) {
  if (args.empty()) args = {host.removal_id()};
  // Address randomisation off, so that the Nth call of a kind is the same in every run
  // (the sanitizers' runtime reads /proc/self/maps in as many calls as its lines need).
  std::vector<std::string> wrapper = {"setarch",      "-R",  "strace",
                                      "-f",           "-qq", "-o",
                                      trace.string(), "-e",  "trace=" + comma_list(kFileCalls)};
  if (!inject.empty()) {
    wrapper.push_back("-e");
    wrapper.push_back("inject=" + inject);
  }
  return std::make_unique<ProgramRun>(host.host(), args, host.environment(), wrapper,
                                      kRestoreProgram);
}

int temporaries_in(const fs::path& directory) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".MVX") || name.starts_with(".morvelix-move-")) ++found;
  }
  return found;
}

// The calls of a clean restore of a copy of `model` (of what `args` name), which leaves the
// listing `restored`.
std::vector<std::string> sweep_calls(const QuarantinedHost& model, const std::string& restored,
                                     const std::vector<std::string>& args = {}) {
  TempDir root;
  QuarantinedHost host(model, root.path() / "h");
  const fs::path trace = root.path() / "trace.txt";
  EXPECT_EQ(traced_restore(host, "", trace, args)->finish().status, 0);
  EXPECT_EQ(file_bytes(host.host() / "UP" / "files.bbs"), restored);
  return restore_calls(file_bytes(trace));
}

// One copy of a model host in a sweep, with the programs started on it at one call.
struct SweptHost {
  std::string call;  // "name:when=n"
  std::unique_ptr<TempDir> root;
  std::unique_ptr<QuarantinedHost> host;
  std::map<std::string, std::string> sentinel;  // the sentinel tree before anything ran
  std::vector<std::unique_ptr<ProgramRun>> runs;
};

// The strace action `action` ("signal=SIGKILL") at the call `call` ("name:when=n").
std::string at_call(const std::string& call, const std::string& action) {
  const std::string name = call.substr(0, call.find(':'));
  return name + ":" + action + call.substr(name.size());
}

// For each of `calls`, a copy of `model` that `start` starts its programs on, eight at a
// time; `check` looks at each once its programs have ended (they are finished in order).
void sweep(const QuarantinedHost& model, const std::vector<std::string>& calls,
           const std::function<void(SweptHost&)>& start,
           const std::function<void(SweptHost&)>& check) {
  constexpr std::size_t kAtOnce = 8;
  for (std::size_t first = 0; first < calls.size(); first += kAtOnce) {
    std::vector<SweptHost> batch;
    for (std::size_t i = first; i < std::min(calls.size(), first + kAtOnce); ++i) {
      SweptHost swept{calls[i], std::make_unique<TempDir>(), nullptr, {}, {}};
      swept.host = std::make_unique<QuarantinedHost>(model, swept.root->path() / "h");
      swept.sentinel = tree_snapshot(swept.host->root() / "sentinel");
      start(swept);
      batch.push_back(std::move(swept));
    }
    for (SweptHost& swept : batch) {
      SCOPED_TRACE(swept.call);
      check(swept);
    }
  }
}

TEST(RestoreFaultTest, AKillAtAnyFileCallLeavesTheUploadInOnePlaceAndTheListingWhole) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir model_root;
  const QuarantinedHost model(model_root.path() / "model");
  const std::vector<std::string> calls = sweep_calls(model, kSampleListing);
  ASSERT_GT(calls.size(), 20u);
  RecordProperty("kills", static_cast<int>(calls.size()));

  int finished_later = 0;
  sweep(
      model, calls,
      [](SweptHost& swept) {
        swept.runs.push_back(traced_restore(*swept.host, at_call(swept.call, "signal=SIGKILL"),
                                            swept.root->path() / "trace.txt"));
      },
      [&](SweptHost& swept) {
        const QuarantinedHost& host = *swept.host;
        ProgramResult result = swept.runs[0]->finish();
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
        EXPECT_EQ(tree_snapshot(host.root() / "sentinel"), swept.sentinel);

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
      });
  // Most kills come before the move; each of those was finished by the second restore.
  EXPECT_GT(finished_later, 0);
}

// A run's two removals from one listing restored in one go, killed at any file call: each
// upload is in exactly one place, the listing whole and listing no upload that is away, and
// the run's ID given again puts back every upload still in the quarantine.
TEST(RestoreFaultTest, ARunsRestoreKilledAtAnyFileCallLeavesEachUploadInOnePlace) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir model_root;
  const QuarantinedHost model(model_root.path() / "model", add_demo_duplicate);
  ASSERT_EQ(model.removal_ids().size(), 2u) << model.journal();
  const std::vector<std::string> run = {model.run_id()};
  const std::vector<std::string> calls = sweep_calls(model, kListingWithDemo, run);
  ASSERT_GT(calls.size(), 40u);
  RecordProperty("kills", static_cast<int>(calls.size()));
  struct Upload {
    std::string name;
    std::string bytes;
    std::string line;
    std::string held;
  };
  const std::vector<Upload> uploads = {
      {"GAME.ZIP", kUpload, "GAME.ZIP  A game\r\n", model.removal_ids()[0] + ".GAME.ZIP"},
      {"DEMO.ZIP", kDemoUpload, "DEMO.ZIP  A demo\r\n", model.removal_ids()[1] + ".DEMO.ZIP"}};
  // The listing as the restore leaves it step by step: the newer removal's line back first.
  const std::vector<std::string> listings = {
      kSampleListingAfter, "DEMO.ZIP  A demo\r\nOTHER.ZIP  Other\r\n", kListingWithDemo};

  int finished_later = 0;
  sweep(
      model, calls,
      [&](SweptHost& swept) {
        swept.runs.push_back(traced_restore(*swept.host, at_call(swept.call, "signal=SIGKILL"),
                                            swept.root->path() / "trace.txt", run));
      },
      [&](SweptHost& swept) {
        const QuarantinedHost& host = *swept.host;
        EXPECT_FALSE(swept.runs[0]->finish().timed_out);
        const fs::path up = host.host() / "UP";
        const std::string listing = file_bytes(up / "files.bbs");
        EXPECT_NE(std::find(listings.begin(), listings.end(), listing), listings.end()) << listing;
        bool all_held = true;
        bool any_held = false;
        std::vector<bool> was_held;
        for (const Upload& upload : uploads) {
          const std::string back = file_bytes(up / upload.name);
          const std::string held = file_bytes(host.held() / upload.held);
          EXPECT_NE(back == "<missing>", held == "<missing>") << upload.name;
          EXPECT_TRUE(back == upload.bytes || held == upload.bytes) << upload.name;
          // The listing lists no upload that is away.
          if (held == upload.bytes) {
            EXPECT_EQ(listing.find(upload.line), std::string::npos) << upload.name;
          }
          was_held.push_back(held == upload.bytes);
          all_held = all_held && held == upload.bytes;
          any_held = any_held || held == upload.bytes;
        }

        // Given again, the run's restore puts back what is still in the quarantine.
        ProgramResult again = host.restore(run);
        if (all_held) {
          ++finished_later;
          EXPECT_EQ(again.status, 0) << again.output;
          EXPECT_EQ(file_bytes(up / "files.bbs"), kListingWithDemo);
        }
        for (std::size_t at = 0; at < uploads.size(); ++at) {
          const Upload& upload = uploads[at];
          EXPECT_EQ(file_bytes(up / upload.name), upload.bytes) << upload.name;
          EXPECT_FALSE(fs::exists(host.held() / upload.held)) << upload.name;
          if (was_held[at]) {
            EXPECT_NE(file_bytes(up / "files.bbs").find(upload.line), std::string::npos)
                << upload.name << ": " << again.output;
          }
        }
        // A restore that took the listing's lock has cleared what a killed one left there.
        if (any_held) {
          EXPECT_EQ(temporaries_in(up), 0);
        }
      });
  // The kills before the first move were each finished by the second restore.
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
  sweep(
      model, calls,
      [](SweptHost& swept) {
        // The restore stops for a second at the call; the door runs meanwhile.
        swept.runs.push_back(traced_restore(*swept.host, at_call(swept.call, "delay_enter=1000000"),
                                            swept.root->path() / "trace.txt"));
        swept.runs.push_back(std::make_unique<ProgramRun>(
            swept.host->host(), std::vector<std::string>{}, swept.host->environment(),
            std::vector<std::string>{"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                     "inject=ppoll:retval=0"}));
      },
      [&](SweptHost& swept) {
        const QuarantinedHost& host = *swept.host;
        EXPECT_EQ(swept.runs[0]->finish().status, 0);
        EXPECT_EQ(swept.runs[1]->finish().status, 0);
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
      });
  // The pauses put each of the two first in some of the races.
  EXPECT_GT(door_first, 0);
  EXPECT_GT(restore_first, 0);
  RecordProperty("door_first", door_first);
}

}  // namespace
}  // namespace morvelix
