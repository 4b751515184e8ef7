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

}  // namespace
}  // namespace morvelix
