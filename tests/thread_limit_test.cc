// The door and morvelix-index on a node that cannot make the threads they ask for (a user's
// or a cgroup's limit on processes): under strace, thread creation fails with EAGAIN from
// the first, second or third call on, and each run still ends with status 0, no word on
// standard error, the same decisions, the same removals and the same index as a run that
// got all its threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "archivers.h"
#include "doubles.h"
#include "journal_doubles.h"
#include "platform/json_reader.h"
#include "program.h"
#include "quarantined_host.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Four areas, so that the walk and the listings ahead ask for threads; uploads that are a
// renamed copy, a base-name duplicate and a new file.
void write_busy_node_host(const fs::path& host) {
  const std::string manual(3000, 'm');
  const std::string game = noise_bytes(20000, 1);
  std::string log;
  std::string listing;
  for (const char* name : {"GUIDE.DOC", "PLAY.BIN", "GAME.ZIP", "NEW.BIN"}) {
    log += sample_upload_line(std::string("C:\\UP\\") + name);
    listing += std::string(name) + "  An upload\r\n";
  }
  HostBuilder()
      .areas({{"C:\\FILES", 10},
              {"C:\\FILES\\GAMES", 10},
              {"C:\\FILES\\TOOLS", 10},
              {"C:\\FILES\\TEXT", 10}})
      .without("FILES/GAME.ARJ")
      .file("FILES/MANUAL.TXT", manual)
      .file("FILES/GAMES/GAME.EXE", game)
      .file("FILES/TOOLS/UTIL.COM", noise_bytes(5000, 3))
      .file("FILES/TEXT/README.TXT", std::string(1200, 'r'))
      .file("UP/GUIDE.DOC", manual)
      .file("UP/PLAY.BIN", game)
      .file("UP/GAME.ZIP", noise_bytes(4000, 4))
      .file("UP/NEW.BIN", noise_bytes(7000, 5))
      .file("UP/files.bbs", listing)
      .log(log)
      .write(host);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : fs::recursive_directory_iterator(host)) {
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), old);
  }
}

struct Ran {
  int status = -1;
  int signal = 0;
  std::string out;
  std::string err;
  int asked = 0;     // threads asked of the system, made or not
  int injected = 0;  // of them, those strace failed
};

// A run of `program` on the host in `root` under strace, thread creation failing from the
// `from`th call of the main thread on (0: never), the door's pauses skipped.
Ran run_traced(const fs::path& root, const std::string& program,
               const std::vector<std::string>& args, int from) {
  const fs::path host = root / "host";
  const fs::path err = root / "stderr.txt";
  const fs::path trace = root / "trace.txt";
  std::vector<std::string> wrapper = {"sh",
                                      "-c",
                                      "exec \"$0\" \"$@\" 2>" + err.string(),
                                      "strace",
                                      "-f",
                                      "-qq",
                                      "-o",
                                      trace.string(),
                                      "-e",
                                      "inject=ppoll:retval=0"};
  if (from > 0) {
    wrapper.push_back("-e");
    wrapper.push_back("inject=clone,clone3:error=EAGAIN:when=" + std::to_string(from) + "+");
  }
  ProgramResult result = ProgramRun(host, args,
                                    {"MORVELIX_DRIVE_C=" + host.string(),
                                     "MORVELIX_MATCH=base,content", "ASAN_OPTIONS=detect_leaks=0"},
                                    wrapper, program)
                             .finish(120000);
  Ran ran{result.status, result.signal, result.output, file_bytes(err), 0, 0};
  if (ran.err == "<missing>") ran.err.clear();
  std::istringstream lines(file_bytes(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" clone(") == std::string::npos && line.find(" clone3(") == std::string::npos) {
      continue;
    }
    ++ran.asked;
    if (line.find("(INJECTED)") != std::string::npos) ++ran.injected;
  }
  fs::remove(err);
  fs::remove(trace);
  return ran;
}

// What a node's runs leave: each run's status and output (the host's path as {host}, the
// build's time and the stamp's age left out), the door's decision for each upload, and the host's
// files but for the stamp, the journal and the index, whose bytes hold times.
struct Outcome {
  std::vector<std::string> outputs;
  std::vector<std::string> decisions;
  std::map<std::string, std::string> tree;
  bool operator==(const Outcome&) const = default;
};

// The runs of a node, in order: the index built and checked, the check, the door.
struct NodeRun {
  std::string program;
  std::vector<std::string> args;
};
const std::vector<NodeRun> kNodeRuns = {
    {kIndexProgram, {}}, {kIndexProgram, {"--check"}}, {kCheckProgram, {}}, {kDoorProgram, {}}};

// The runs of a node with thread creation failing from the `from`th call on (0: never).
// `asked` holds the threads each run asked for with none failing: set by the runs with
// `from` 0; a run that asked for `from` or more is held to have had some refused.
Outcome run_node(const fs::path& root, int from, std::vector<int>& asked) {
  const fs::path host = root / "host";
  write_busy_node_host(host);
  asked.resize(kNodeRuns.size());
  Outcome outcome;
  for (std::size_t at = 0; at < kNodeRuns.size(); ++at) {
    const NodeRun& run = kNodeRuns[at];
    SCOPED_TRACE(run.program + (run.args.empty() ? "" : " " + run.args[0]));
    Ran ran = run_traced(root, run.program, run.args, from);
    EXPECT_EQ(ran.signal, 0) << ran.err;
    EXPECT_EQ(ran.err.find("terminate"), std::string::npos) << ran.err;
    if (from == 0) {
      EXPECT_EQ(ran.injected, 0);
      asked[at] = ran.asked;
    } else if (asked[at] >= from) {
      EXPECT_GT(ran.injected, 0) << "of " << asked[at] << " threads, none was refused";
    }
    std::string out = run.program == kDoorProgram ? "" : ran.out;
    for (std::size_t found; (found = out.find(host.string())) != std::string::npos;) {
      out.replace(found, host.string().size(), "{host}");
    }
    out = std::regex_replace(out, std::regex(" in [0-9]+\\.[0-9] s\n$"), "\n");
    out = std::regex_replace(out, std::regex(" is [0-9]+ days old"), " is N days old");
    outcome.outputs.push_back("status " + std::to_string(ran.status) + ", standard error \"" +
                              ran.err + "\"\n" + out);
  }
  std::vector<std::string> lines;
  std::istringstream journal(file_bytes(host / "MORVELIX.LOG"));
  for (std::string line; std::getline(journal, line);) lines.push_back(line);
  for (const JsonValue& line : parse_lines(lines)) {
    if (line.text_of("event") != "upload") continue;
    const JsonValue* found = line.find("found");
    outcome.decisions.push_back(line.text_of("upload").value_or("?") + " " +
                                line.text_of("decision").value_or("?") + " " +
                                line.text_of("reason").value_or("?") + " " +
                                (found != nullptr && found->kind == JsonValue::Kind::kObject
                                     ? found->text_of("evidence").value_or("")
                                     : ""));
  }
  outcome.tree = tree_snapshot(host);
  for (const char* kept :
       {"KESTRAN.DAT", "MORVELIX.LOG", "MORVELIX.IDX", "MORVELIX.IDX-wal", "MORVELIX.IDX-shm"}) {
    outcome.tree.erase(kept);
  }
  return outcome;
}

TEST(ThreadLimitTest, TheDoorAndTheIndexGoOnWithTheThreadsTheSystemMakes) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  std::vector<int> asked;
  TempDir plain_root;
  const Outcome plain = run_node(plain_root.path(), 0, asked);
  EXPECT_GT(asked[0], 0) << "the build reads on threads";
  EXPECT_GT(asked[3], 0) << "the door lists the areas on threads";
  RecordProperty("threads_asked", comma_list({std::to_string(asked[0]), std::to_string(asked[1]),
                                              std::to_string(asked[2]), std::to_string(asked[3])}));
  ASSERT_EQ(plain.outputs.size(), kNodeRuns.size());
  EXPECT_EQ(plain.outputs[0],
            "status 0, standard error \"\"\nmorvelix-index: {host}/MORVELIX.IDX: 4 files in 4 "
            "areas, 0 MB, 4 read, 0 dropped, 0 unreadable,\n");
  EXPECT_EQ(plain.outputs[3], "status 0, standard error \"\"\n");
  // The renamed copies and the base name found, the new file kept.
  ASSERT_EQ(plain.decisions.size(), 4u);
  EXPECT_EQ(plain.tree.count("UP/GUIDE.DOC") + plain.tree.count("UP/PLAY.BIN") +
                plain.tree.count("UP/GAME.ZIP"),
            0u);
  EXPECT_EQ(plain.tree.count("UP/NEW.BIN"), 1u);
  // No thread at all, the first one only, the first two only: the same outputs (status 0 and
  // nothing on standard error for the door and the build), decisions and files.
  for (const int from : {1, 2, 3}) {
    SCOPED_TRACE("thread creation fails from call " + std::to_string(from));
    TempDir root;
    const Outcome faulted = run_node(root.path(), from, asked);
    EXPECT_EQ(faulted.outputs, plain.outputs);
    EXPECT_EQ(faulted.decisions, plain.decisions);
    EXPECT_EQ(faulted.tree, plain.tree);
  }
}

}  // namespace
}  // namespace morvelix
