// The rules of the same bytes and the same archive members through the real door, on a host
// whose archives Debian's archivers packed (and RAR archives built here): repacks under
// another archiver, a renamed copy, a damaged, an encrypted and a noise-only archive, each
// with what the journal, the listing, the counters and report mode say of it; and the same
// host with MORVELIX_MATCH unset runs as it always has.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archivers.h"
#include "data/host_records.h"
#include "doubles.h"
#include "journal_doubles.h"
#include "platform/json_reader.h"
#include "program.h"
#include "rar_builder.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr char kAllRules[] = "MORVELIX_MATCH=base,content,archive";
constexpr std::int16_t kUploadsBefore = 20;
constexpr std::int16_t kUploadKbBefore = 900;
constexpr std::int16_t kTodayKbBefore = 40;

// What becomes of one upload: the journal's decision, reason and evidence (or a part of its
// detail, for an upload kept with a reason).
struct Expected {
  std::string decision;
  std::string reason;
  std::string evidence;  // the found file's evidence, byte for byte; "" for none
  std::string detail;    // a part of the detail; "" for none
};

std::string text_lines(std::size_t size, const std::string& what) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line) + " of " + what + "\r\n";
  }
  text.resize(size);
  return text;
}

class RulesBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_archivers()) GTEST_SKIP() << "zip, arj, lha or 7z is not installed";
    // The game as the area has it, and as a caller repacked it: other names, no folder,
    // the BBS's advert file added.
    const std::string game = noise_bytes(40000, 1);
    const std::string readme = text_lines(6000, "the game's read-me");
    const std::string level = noise_bytes(9000, 2);
    root_.write("area-game/GAME.EXE", game);
    root_.write("area-game/README.TXT", readme);
    root_.write("area-game/LEVELS/ONE.DAT", level);
    root_.write("repack/PLAY.EXE", game);
    root_.write("repack/readme.1st", readme);
    root_.write("repack/LEVEL1.DAT", level);
    root_.write("repack/FILE_ID.DIZ", "The falling-blocks game, repacked by a caller\r\n");
    root_.write("diz-only/FILE_ID.DIZ", "Nothing but an advert\r\n");
    root_.write("util/UTIL.COM", noise_bytes(5000, 3));
    root_.write("util/DESC.SDI", "A small tool\r\n");
    const std::vector<std::string> repack = {"PLAY.EXE", "readme.1st", "LEVEL1.DAT", "FILE_ID.DIZ"};
    const fs::path files = host() / "FILES";
    const fs::path up = host() / "UP";
    fs::create_directories(files / "GAMES");
    fs::create_directories(up);
    must(pack(kArjArchiver, root_.path() / "area-game", files / "GAMES" / "GAME.ARJ",
              {"GAME.EXE", "README.TXT", "LEVELS"}));
    must(pack(kZipArchiver, root_.path() / "util", files / "UTIL.ZIP", {"UTIL.COM"}));
    const std::string manual = text_lines(3000, "the manual");
    root_.write("host/FILES/MANUAL.TXT", manual);

    must(pack(kZipArchiver, root_.path() / "repack", up / "NEWGAME.ZIP", repack));
    must(pack(kLhaArchiver, root_.path() / "repack", up / "NEWGAME2.LZH", repack));
    must(pack(kSevenZipArchiver, root_.path() / "repack", up / "NEWGAME3.7Z", repack));
    must(pack(kArjArchiver, root_.path() / "util", up / "UTILS.ARJ", {"UTIL.COM", "DESC.SDI"}));
    // No Debian tool writes RAR: the same repack as RAR 4 and RAR 5, stored.
    const std::vector<RarEntry> rar_repack = {{"PLAY.EXE", game},
                                              {"readme.1st", readme},
                                              {"LEVEL1.DAT", level},
                                              {"FILE_ID.DIZ", root_.read("repack/FILE_ID.DIZ")}};
    root_.write("host/UP/NEWGAME4.RAR", rar4_archive(rar_repack));
    root_.write("host/UP/NEWGAME5.RAR", rar5_archive(rar_repack));
    must(pack(kZipArchiver, root_.path() / "repack", up / "SECRET.ZIP", repack, {"-P", "secret"}));
    must(pack(kZipArchiver, root_.path() / "diz-only", up / "ONLYDIZ.ZIP", {"FILE_ID.DIZ"}));
    const std::string whole = root_.read("host/UP/NEWGAME.ZIP");
    root_.write("host/UP/BROKEN.ZIP", whole.substr(0, whole.size() / 2));
    root_.write("host/UP/GUIDE.DOC", manual);
    std::string similar = manual;
    similar.back() = '!';
    root_.write("host/UP/SIMILAR.TXT", similar);
    root_.write("host/UP/MANUAL.ZIP", "other bytes of the same base name");

    std::string log;
    std::string listing;
    for (const char* name : kUploads) {
      log += sample_upload_line(std::string("C:\\UP\\") + name);
      listing += std::string(name) + "  An upload\r\n";
    }
    HostBuilder()
        .caller(10, kUploadsBefore, kUploadKbBefore, kTodayKbBefore)
        .areas({{"C:\\FILES", 10}, {"C:\\FILES\\GAMES", 10}})
        .log(log)
        .without("FILES/GAME.ARJ")
        .without("UP/GAME.ZIP")
        .file("UP/files.bbs", listing)
        .write(host());
    for (const char* name : kUploads) sizes_[name] = fs::file_size(up / name);
  }

  static void must(const std::string& packed) { ASSERT_EQ(packed, ""); }

  fs::path host() const { return root_.path() / "host"; }

  // A run of the door on the host with `settings`, its standard error joined to its output
  // and, where strace is installed, its pauses skipped.
  ProgramResult run_door(const std::vector<std::string>& settings) const {
    std::vector<std::string> environment = {"MORVELIX_DRIVE_C=" + host().string(),
                                            "ASAN_OPTIONS=detect_leaks=0"};
    environment.insert(environment.end(), settings.begin(), settings.end());
    std::vector<std::string> wrapper = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    if (have_program("strace")) {
      for (const char* word :
           {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=ppoll:retval=0"})
        wrapper.emplace_back(word);
    }
    return ProgramRun(host(), {}, environment, wrapper).finish(120000);
  }

  // The journal's line for each upload, by its DOS path.
  std::map<std::string, JsonValue> journal_by_upload() const {
    std::vector<std::string> lines;
    std::istringstream text(root_.read("host/MORVELIX.LOG"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    std::map<std::string, JsonValue> uploads;
    for (JsonValue& line : parse_lines(lines)) {
      if (line.text_of("event") == "upload") uploads[*line.text_of("upload")] = std::move(line);
    }
    return uploads;
  }

  // Holds the journal, the upload directory, its listing and the counters against `expected`.
  void expect_outcome(const std::map<std::string, Expected>& expected) {
    const std::map<std::string, JsonValue> journal = journal_by_upload();
    std::string listing;
    std::int16_t removed = 0;
    std::int64_t removed_kb = 0;
    for (const char* name : kUploads) {
      SCOPED_TRACE(name);
      const Expected& want = expected.at(name);
      auto line = journal.find(std::string("C:\\UP\\") + name);
      ASSERT_NE(line, journal.end()) << "no journal line";
      const JsonValue& upload = line->second;
      EXPECT_EQ(upload.text_of("decision").value_or("?"), want.decision);
      EXPECT_EQ(upload.text_of("reason").value_or("?"), want.reason);
      const JsonValue* found = upload.find("found");
      const std::string evidence = found != nullptr && found->kind == JsonValue::Kind::kObject
                                       ? found->text_of("evidence").value_or("")
                                       : "";
      EXPECT_EQ(evidence, want.evidence);
      const std::string detail = upload.text_of("detail").value_or("");
      if (!want.detail.empty()) {
        EXPECT_NE(detail.find(want.detail), std::string::npos) << detail;
      }
      const bool removal = want.decision == "removed";
      EXPECT_EQ(root_.exists("host/UP/" + std::string(name)), !removal);
      if (removal) {
        ++removed;
        removed_kb += static_cast<std::int64_t>(sizes_.at(name) / 1024);
      } else {
        listing += std::string(name) + "  An upload\r\n";
      }
    }
    EXPECT_EQ(root_.read("host/UP/files.bbs"), listing);
    const std::string exitinfo = root_.read("host/EXITINFO.BBS");
    EXPECT_EQ(get_word(exitinfo, kUploadsOffset), kUploadsBefore - removed);
    EXPECT_EQ(get_word(exitinfo, kUploadKbOffset), kUploadKbBefore - removed_kb);
    EXPECT_EQ(get_word(exitinfo, kTodayKbOffset), kTodayKbBefore + removed_kb);
  }

  static constexpr const char* kUploads[] = {
      "NEWGAME.ZIP", "NEWGAME2.LZH", "NEWGAME3.7Z", "NEWGAME4.RAR", "NEWGAME5.RAR", "UTILS.ARJ",
      "GUIDE.DOC",   "SIMILAR.TXT",  "BROKEN.ZIP",  "SECRET.ZIP",   "ONLYDIZ.ZIP",  "MANUAL.ZIP"};

  TempDir root_;
  std::map<std::string, std::uintmax_t> sizes_;
};

std::string repacked_game(const char* format) {
  return std::string("the same 3 members as C:\\FILES\\GAMES\\GAME.ARJ, repacked (") + format +
         " against ARJ; FILE_ID.DIZ left out)";
}

// Each upload under the three rules: the repacks and the copy removed with their evidence,
// the rest kept with their reason.
std::map<std::string, Expected> under_all_rules() {
  const Expected kept_archive{"unique", "no-match", "", ""};
  return {
      {"NEWGAME.ZIP", {"removed", "same-members", repacked_game("ZIP"), ""}},
      {"NEWGAME2.LZH", {"removed", "same-members", repacked_game("LHA"), ""}},
      {"NEWGAME3.7Z", {"removed", "same-members", repacked_game("7z"), ""}},
      {"NEWGAME4.RAR", {"removed", "same-members", repacked_game("RAR"), ""}},
      {"NEWGAME5.RAR", {"removed", "same-members", repacked_game("RAR"), ""}},
      {"UTILS.ARJ",
       {"removed", "same-members",
        "the same 1 member as C:\\FILES\\UTIL.ZIP, repacked (ARJ against ZIP; DESC.SDI left out)",
        ""}},
      {"GUIDE.DOC",
       {"removed", "same-bytes", "same bytes as C:\\FILES\\MANUAL.TXT, compared byte for byte",
        ""}},
      {"SIMILAR.TXT", {"unique", "no-match", "", ""}},
      {"BROKEN.ZIP",
       {"unique", "no-match", "", "the upload is a ZIP archive damaged: its members are compared"}},
      {"SECRET.ZIP",
       {"unique", "no-match", "",
        "the upload is a ZIP archive encrypted: its members are compared"}},
      {"ONLYDIZ.ZIP",
       {"unique", "no-match", "",
        "the upload is a ZIP archive with no member left once the advert files are left out"}},
      {"MANUAL.ZIP", {"removed", "same-base-name", "", ""}},
  };
}

TEST_F(RulesBinaryTest, RepacksAndCopiesAreRemovedWithTheirEvidence) {
  // The check, run first, predicts each decision with the journal's evidence and note.
  ProgramResult check =
      ProgramRun(host(), {"--json"},
                 {"MORVELIX_DRIVE_C=" + host().string(), "ASAN_OPTIONS=detect_leaks=0", kAllRules},
                 {}, kCheckProgram)
          .finish();
  std::optional<JsonValue> report = parse_json(check.output);
  ASSERT_TRUE(report) << check.output;
  const JsonValue* uploads = report->find("uploads");
  ASSERT_TRUE(uploads != nullptr && uploads->kind == JsonValue::Kind::kArray) << check.output;
  const std::map<std::string, Expected> expected = under_all_rules();
  std::size_t predicted = 0;
  for (const JsonValue& upload : uploads->items) {
    const std::string path = upload.text_of("upload").value_or("");
    SCOPED_TRACE(path);
    const Expected& want = expected.at(path.substr(path.rfind('\\') + 1));
    ++predicted;
    EXPECT_EQ(upload.text_of("decision").value_or("?"), want.decision);
    EXPECT_EQ(upload.text_of("reason").value_or("?"), want.reason);
    const JsonValue* found = upload.find("found");
    EXPECT_EQ(found != nullptr && found->kind == JsonValue::Kind::kObject
                  ? found->text_of("evidence").value_or("")
                  : "",
              want.evidence);
    EXPECT_NE(upload.text_of("note").value_or("").find(want.detail), std::string::npos);
  }
  EXPECT_EQ(predicted, std::size(kUploads));

  ProgramResult result = run_door({kAllRules});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_FALSE(result.timed_out);
  expect_outcome(under_all_rules());
  EXPECT_TRUE(root_.exists("host/MORVELIX.IDX"));
}

TEST_F(RulesBinaryTest, ReportModeGivesTheSameEvidence) {
  ProgramResult result = run_door({kAllRules, "MORVELIX_ACTION=report"});
  ASSERT_EQ(result.status, 0) << result.output;
  std::map<std::string, Expected> expected = under_all_rules();
  for (auto& [name, want] : expected) {
    if (want.decision != "removed") continue;
    want.decision = "kept";
    const std::string found = want.evidence.empty() ? "C:\\FILES\\MANUAL.TXT" : want.evidence;
    const std::string line = "morvelix: report: C:\\UP\\" + name + " would be removed (" +
                             want.reason + ": " + found + ")\n";
    EXPECT_NE(result.output.find(line), std::string::npos) << line << result.output;
  }
  // Nothing is removed, delisted or charged.
  expect_outcome(expected);
}

TEST_F(RulesBinaryTest, UnsetTheHostRunsAsBaseNamesAlone) {
  ProgramResult result = run_door({});
  ASSERT_EQ(result.status, 0) << result.output;
  std::map<std::string, Expected> expected;
  for (const char* name : kUploads) expected[name] = {"unique", "no-match", "", ""};
  expected["MANUAL.ZIP"] = {"removed", "same-base-name", "", ""};
  expect_outcome(expected);
  // No archive was looked into and no index made.
  EXPECT_FALSE(root_.exists("host/MORVELIX.IDX"));
  EXPECT_EQ(root_.read("host/MORVELIX.LOG").find("archive"), std::string::npos);
}

}  // namespace
}  // namespace morvelix
