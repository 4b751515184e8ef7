// Several nodes at once through the real program: node directories of their own (each
// with its caller's EXITINFO.BBS and its own stamp) sharing FILES.RA, the log and the
// upload directory. The nodes reach their removals at the same moment, each after its
// 5-second pause, and remove different entries from the same files.bbs; the listing must
// lose every one of them and nothing else, and no temporary file may stay behind (the
// directory's lock file stays, as it must). The nodes share one journal, which must hold
// every line of every node, each whole. A node that meets the upload directory's lock held
// by another process waits for it, in real time, and keeps the upload when the wait is over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/host_records.h"
#include "doubles.h"
#include "host_builder.h"
#include "journal_doubles.h"
#include "platform/directory_lock.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr int kNodes = 3;
constexpr int kRounds = 10;  // each round a host of its own; all rounds run at once

// Upload k was made at 14:k0:00 and node n last ran at 14:n5:00, so node n handles the
// uploads from n on: at the first pause's end every node removes a different one.
std::string upload_name(int k) { return "UP" + std::to_string(k) + ".ZIP"; }
std::string node_dir(int n) { return "NODE" + std::to_string(n + 1); }

struct Round {
  Round() {
    const fs::path bbs = root.path() / "bbs";
    std::string log;
    std::string listing;
    HostBuilder shared = HostBuilder::empty();
    for (int k = 0; k < kNodes; ++k) {
      std::string time = "14:" + std::to_string(k + 1) + "0:00";
      log += sample_upload_line("C:\\UP\\" + upload_name(k), time.c_str());
      listing += upload_name(k) + "  upload " + std::to_string(k) + "\r\n";
      listing += "KEEP" + std::to_string(k) + ".ZIP  another file\r\n";
      shared.file("UP/" + upload_name(k), std::string(2048, 'u'))
          .file("FILES/UP" + std::to_string(k) + ".ARJ", std::string(2048, 'f'));
    }
    shared.log(log).file("UP/files.bbs", listing).areas({{"C:\\FILES", 10}}).write(bbs);
    for (int n = 0; n < kNodes; ++n) {
      HostBuilder::empty()
          .caller(10, 5, 300, 40)
          .config("C:\\RA\\RA.LOG", 1)
          .stamp("Thu Jan 03 14:" + std::to_string(n) + "5:00 1991")
          .write(bbs / node_dir(n));
      fs::create_symlink("../FILES.RA", bbs / node_dir(n) / "FILES.RA");
    }
  }
  void start() {
    const fs::path bbs = root.path() / "bbs";
    for (int n = 0; n < kNodes; ++n) {
      nodes.push_back(std::make_unique<ProgramRun>(
          bbs / node_dir(n), std::vector<std::string>{},
          std::vector<std::string>{"MORVELIX_DRIVE_C=" + bbs.string(),
                                   "MORVELIX_JOURNAL=" + (bbs / "MORVELIX.LOG").string()}));
    }
  }
  TempDir root;
  std::vector<std::unique_ptr<ProgramRun>> nodes;
};

TEST(MultiNodeTest, RemovalsFromOneListingAtOnceAllStand) {
  std::vector<std::unique_ptr<Round>> rounds;
  for (int r = 0; r < kRounds; ++r) rounds.push_back(std::make_unique<Round>());
  for (auto& round : rounds) round->start();

  std::string kept;
  std::set<std::string> names_left = {"files.bbs", "files.bak", kLockFileName};
  for (int k = 0; k < kNodes; ++k) {
    kept += "KEEP" + std::to_string(k) + ".ZIP  another file\r\n";
  }
  for (int r = 0; r < kRounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    Round& round = *rounds[r];
    int charged = 0;
    for (int n = 0; n < kNodes; ++n) {
      ProgramResult result = round.nodes[n]->finish(120000);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.status, 0);
      // Node n handled the uploads from n on, each a 2 KB file; it is charged only for those
      // it removed itself, so each upload is charged once over all the nodes.
      std::string exitinfo = round.root.read("bbs/" + node_dir(n) + "/EXITINFO.BBS");
      const int removed = 5 - get_word(exitinfo, kUploadsOffset);
      EXPECT_GE(removed, 0);
      EXPECT_LE(removed, kNodes - n);
      EXPECT_EQ(get_word(exitinfo, kUploadKbOffset), 300 - 2 * removed);
      charged += removed;
    }
    EXPECT_EQ(charged, kNodes);
    EXPECT_EQ(round.root.read("bbs/UP/files.bbs"), kept);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(round.root.path() / "bbs/UP")) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, names_left);

    std::vector<std::string> lines;
    std::istringstream journal(round.root.read("bbs/MORVELIX.LOG"));
    for (std::string line; std::getline(journal, line);) lines.push_back(line);
    std::map<std::string, int> events;
    for (const JsonValue& line : parse_lines(lines)) ++events[line.text_of("event").value_or("")];
    // Node n examined kNodes - n uploads; each upload was removed once (a node that met one
    // another node had just removed may have recorded a removal it then did not make).
    const int examined = kNodes * (kNodes + 1) / 2;
    EXPECT_EQ(events["start"], kNodes);
    EXPECT_EQ(events["upload"], examined);
    EXPECT_EQ(events["end"], kNodes);
    EXPECT_GE(events["removal"], kNodes);
  }
}

// Two nodes, each caller having made one upload that is a duplicate; node 1 runs first. With
// one activity log, node 1's run takes both uploads and charges its own caller for both;
// with a log for each node, each run takes and charges only its own caller's upload.
TEST(MultiNodeTest, ASharedLogChargesTheNodeThatRunsALogPerNodeItsOwnCaller) {
  struct Setup {
    bool log_per_node;
    int node1_charged;
    int node2_charged;
  };
  const Setup setups[] = {{false, 2, 0}, {true, 1, 1}};
  std::vector<std::unique_ptr<TempDir>> roots;
  std::vector<std::unique_ptr<ProgramRun>> first_runs;
  auto node_environment = [](const fs::path& bbs) {
    return std::vector<std::string>{"MORVELIX_DRIVE_C=" + bbs.string()};
  };
  for (const Setup& setup : setups) {
    roots.push_back(std::make_unique<TempDir>());
    const fs::path bbs = roots.back()->path() / "bbs";
    HostBuilder shared = HostBuilder::empty();
    std::string listing;
    for (int k = 0; k < 2; ++k) {
      const std::string line =
          sample_upload_line("C:\\UP\\" + upload_name(k), k == 0 ? "14:10:00" : "14:20:00");
      shared.file("RA/NODE" + std::to_string(k + 1) + ".LOG",
                  std::string(kSampleLogHeader) + (setup.log_per_node ? line : ""));
      listing += upload_name(k) + "  upload\r\n";
      shared.file("UP/" + upload_name(k), std::string(2048, 'u'))
          .file("FILES/UP" + std::to_string(k) + ".ARJ", std::string(2048, 'f'));
    }
    shared
        .log(sample_upload_line("C:\\UP\\" + upload_name(0), "14:10:00") +
             sample_upload_line("C:\\UP\\" + upload_name(1), "14:20:00"))
        .file("UP/files.bbs", listing)
        .areas({{"C:\\FILES", 10}})
        .write(bbs);
    for (int n = 0; n < 2; ++n) {
      HostBuilder::empty()
          .caller(10, 5, 300, 40)
          .config(setup.log_per_node ? "C:\\RA\\NODE" + std::to_string(n + 1) + ".LOG"
                                     : "C:\\RA\\RA.LOG",
                  1)
          .stamp("Thu Jan 03 14:05:00 1991")
          .write(bbs / node_dir(n));
      fs::create_symlink("../FILES.RA", bbs / node_dir(n) / "FILES.RA");
    }
    first_runs.push_back(std::make_unique<ProgramRun>(bbs / node_dir(0), std::vector<std::string>{},
                                                      node_environment(bbs)));
  }
  // Node 2 runs once node 1 is done, the two setups side by side.
  std::vector<std::unique_ptr<ProgramRun>> second_runs;
  for (std::size_t i = 0; i < std::size(setups); ++i) {
    EXPECT_EQ(first_runs[i]->finish(120000).status, 0);
    const fs::path bbs = roots[i]->path() / "bbs";
    second_runs.push_back(std::make_unique<ProgramRun>(
        bbs / node_dir(1), std::vector<std::string>{}, node_environment(bbs)));
  }
  for (std::size_t i = 0; i < std::size(setups); ++i) {
    SCOPED_TRACE(setups[i].log_per_node ? "a log per node" : "one shared log");
    EXPECT_EQ(second_runs[i]->finish(120000).status, 0);
    for (int n = 0; n < 2; ++n) {
      const std::string exitinfo = roots[i]->read("bbs/" + node_dir(n) + "/EXITINFO.BBS");
      EXPECT_EQ(5 - get_word(exitinfo, kUploadsOffset),
                n == 0 ? setups[i].node1_charged : setups[i].node2_charged)
          << node_dir(n);
    }
    EXPECT_EQ(roots[i]->read("bbs/UP/files.bbs"), "");
  }
}

// The upload directory's lock as another node holds it: a record lock on all of the lock
// file, taken here without the door's own code.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& directory)
      : fd_(::open((directory / kLockFileName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &whole) == 0;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

// Whether the process `pid` has `file` open, looked for until `limit` has passed.
bool comes_to_open(pid_t pid, const fs::path& file, std::chrono::seconds limit) {
  const fs::path wanted = fs::canonical(file);
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code gone;
    for (const auto& entry : fs::directory_iterator(descriptors, gone)) {
      std::error_code closed;
      if (fs::read_symlink(entry.path(), closed) == wanted) return true;
    }
    ::usleep(5 * 1000);
  }
  return false;
}

// The default host (one upload, UP/GAME.ZIP, a duplicate of FILES/GAME.ARJ) with its
// journal, and a node run on it while another process holds the upload directory's lock.
struct LockedHost {
  LockedHost() {
    write_host_with_sentinel(root.path());
    exitinfo = root.read("host/EXITINFO.BBS");
  }
  std::vector<std::string> environment(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> variables = {"MORVELIX_DRIVE_C=" + host().string()};
    variables.insert(variables.end(), more.begin(), more.end());
    return variables;
  }
  fs::path host() const { return root.path() / "host"; }
  // The field `name` of the journal's upload line.
  std::string upload_field(std::string_view name) const {
    std::vector<std::string> lines;
    std::istringstream journal(root.read("host/MORVELIX.LOG"));
    for (std::string line; std::getline(journal, line);) lines.push_back(line);
    for (const JsonValue& line : parse_lines(lines)) {
      if (line.text_of("event") == "upload") return line.text_of(name).value_or("");
    }
    return "";
  }
  TempDir root;
  std::string exitinfo;
};

TEST(MultiNodeTest, ALockHeldPastTheWaitKeepsTheUploadAndChargesNothing) {
  constexpr std::chrono::seconds kWait{3};
  LockedHost locked;
  HeldLock other_node(locked.host() / "UP");
  ASSERT_TRUE(other_node.held());
  ProgramRun node(locked.host(), {},
                  locked.environment({std::string(kTestLockWaitVariable) + "=" +
                                      std::to_string(kWait.count() * 1000)}));
  ASSERT_TRUE(
      comes_to_open(node.pid(), locked.host() / "UP" / kLockFileName, std::chrono::seconds(60)));
  const auto waiting_from = std::chrono::steady_clock::now();
  ProgramResult result = node.finish(120000);
  const auto waited = std::chrono::steady_clock::now() - waiting_from;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0);
  // It waited (the lock's wait, not a moment), and then kept everything as it was.
  EXPECT_GE(waited, kWait - std::chrono::milliseconds(500));
  EXPECT_EQ(locked.root.read("host/UP/GAME.ZIP"), "upload");
  EXPECT_EQ(locked.root.read("host/UP/files.bbs"), kSampleListing);
  EXPECT_FALSE(locked.root.exists("host/UP/files.bak"));
  EXPECT_EQ(locked.root.read("host/EXITINFO.BBS"), locked.exitinfo);
  EXPECT_EQ(locked.upload_field("decision"), "kept");
  const std::string reason = locked.upload_field("detail");
  EXPECT_NE(reason.find("(lock: "), std::string::npos) << reason;
  EXPECT_NE(reason.find("Connection timed out"), std::string::npos) << reason;
}

TEST(MultiNodeTest, ASecondNodeWaitsForTheLockAndRemovesOnceItIsLetGo) {
  LockedHost locked;
  HeldLock other_node(locked.host() / "UP");
  ASSERT_TRUE(other_node.held());
  // The wait as it ships: 60 s.
  ProgramRun node(locked.host(), {}, locked.environment());
  ASSERT_TRUE(
      comes_to_open(node.pid(), locked.host() / "UP" / kLockFileName, std::chrono::seconds(60)));
  ::usleep(1500 * 1000);
  // Still waiting: nothing removed, nothing rewritten, nothing charged.
  EXPECT_EQ(locked.root.read("host/UP/GAME.ZIP"), "upload");
  EXPECT_EQ(locked.root.read("host/UP/files.bbs"), kSampleListing);
  EXPECT_EQ(locked.root.read("host/EXITINFO.BBS"), locked.exitinfo);
  other_node.release();
  ProgramResult result = node.finish(120000);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(locked.root.exists("host/UP/GAME.ZIP"));
  EXPECT_EQ(locked.root.read("host/UP/files.bbs"), kSampleListingAfter);
  EXPECT_EQ(get_word(locked.root.read("host/EXITINFO.BBS"), kUploadsOffset), 4);
  EXPECT_EQ(locked.upload_field("decision"), "removed");
}

// The number, counted from 1 among the fcntl calls of `trace` (strace's lines, openat and
// fcntl among what was traced), of the call that asks for the lock of the upload directory UP: 0
// when there is none.
int upload_directory_lock_call(const std::string& trace) {
  std::istringstream lines(trace);
  int fcntl_calls = 0;
  std::string lock_fd;  // the descriptor UP's lock file was opened as
  bool in_up = false;   // the last directory opened was UP
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" openat(") != std::string::npos) {
      if (line.find("O_DIRECTORY") != std::string::npos) {
        in_up = line.find("/UP\"") != std::string::npos;
      } else if (in_up &&
                 line.find(std::string("\"") + kLockFileName + "\"") != std::string::npos) {
        lock_fd = line.substr(line.rfind("= ") + 2);
      }
    } else if (line.find(" fcntl(") != std::string::npos) {
      ++fcntl_calls;
      if (!lock_fd.empty() &&
          line.find("fcntl(" + lock_fd + ", F_OFD_SETLK, {l_type=F_WRLCK") != std::string::npos) {
        return fcntl_calls;
      }
    }
  }
  return 0;
}

// A file system whose lock manager does not answer (NFSv3 without lockd and statd) fails
// the lock with ENOLCK, here injected into the upload directory's lock call: the upload is
// kept, nothing is charged, and the journal gives the system's error.
TEST(MultiNodeTest, ALockTheFileSystemCannotGiveKeepsTheUploadAndSaysWhy) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  auto traced = [](const LockedHost& locked, const std::string& trace, const std::string& inject) {
    std::vector<std::string> wrapper = {"strace",
                                        "-f",
                                        "-qq",
                                        "-o",
                                        trace,
                                        "-e",
                                        "trace=openat,fcntl,ppoll",
                                        "-e",
                                        "inject=ppoll:retval=0"};
    if (!inject.empty()) wrapper.insert(wrapper.end(), {"-e", "inject=" + inject});
    return ProgramRun(locked.host(), {}, locked.environment({"ASAN_OPTIONS=detect_leaks=0"}),
                      wrapper)
        .finish(120000);
  };
  LockedHost clean;
  const fs::path clean_trace = clean.root.path() / "trace.txt";
  ASSERT_EQ(traced(clean, clean_trace.string(), "").status, 0);
  ASSERT_FALSE(clean.root.exists("host/UP/GAME.ZIP"));
  const int lock_call = upload_directory_lock_call(clean.root.read("trace.txt"));
  ASSERT_GT(lock_call, 0);

  LockedHost locked;
  ProgramResult result =
      traced(locked, "/dev/null", "fcntl:error=ENOLCK:when=" + std::to_string(lock_call));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(locked.root.read("host/UP/GAME.ZIP"), "upload");
  EXPECT_EQ(locked.root.read("host/UP/files.bbs"), kSampleListing);
  EXPECT_EQ(locked.root.read("host/EXITINFO.BBS"), locked.exitinfo);
  EXPECT_EQ(locked.upload_field("decision"), "kept");
  const std::string detail = locked.upload_field("detail");
  EXPECT_NE(detail.find("(lock: "), std::string::npos) << detail;
  EXPECT_NE(detail.find("No locks available"), std::string::npos) << detail;
}

}  // namespace
}  // namespace morvelix
