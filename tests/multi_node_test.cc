// Several nodes at once through the real program: node directories of their own (each
// with its caller's EXITINFO.BBS and its own stamp) sharing FILES.RA, the log and the
// upload directory. The nodes reach their removals at the same moment, each after its
// 5-second pause, and remove different entries from the same files.bbs; the listing must
// lose every one of them and nothing else, and no lock or temporary file may stay behind.
// The nodes share one journal, which must hold every line of every node, each whole.
#include <gtest/gtest.h>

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
  std::set<std::string> names_left = {"files.bbs", "files.bak"};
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

}  // namespace
}  // namespace morvelix
