// 7z uploads through the real door, under the rule of the same archive members: a member of
// 300 MiB packed with 7z's fastest setting (a small dictionary) is streamed through its
// CRC-32 and never held, so the door's peak stays that of a small run; a member past the
// bytes one listing may decompress (4 GiB) makes the upload too large to list, and it is
// kept with the journal saying so, the run whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archivers.h"
#include "data/host_records.h"
#include "doubles.h"
#include "journal_doubles.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr long kPeakLimitKb = 48 * 1024;

class ArchiveMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_archivers()) GTEST_SKIP() << "zip, arj, lha or 7z is not installed";
    if (!have_program("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time is not installed";
  }

  fs::path host() const { return root_.path() / "host"; }

  // The host with the upload C:\UP\`upload`, packed by 7z from a file of `size` zero bytes
  // (sparse, so that the test writes none of them).
  void write_host(const std::string& upload, std::uintmax_t size) {
    HostBuilder()
        .areas({{"C:\\FILES", 10}})
        .without("FILES/GAME.ARJ")
        .without("UP/GAME.ZIP")
        .log(sample_upload_line("C:\\UP\\" + upload))
        .file("UP/files.bbs", upload + "  Nothing at all\r\n")
        .write(host());
    const fs::path zeros = root_.path() / "in" / "ZEROS.DAT";
    fs::create_directories(zeros.parent_path());
    { std::ofstream{zeros}; }
    fs::resize_file(zeros, size);
    ASSERT_EQ(pack(kSevenZipArchiver, zeros.parent_path(), host() / "UP" / upload, {"ZEROS.DAT"},
                   {"-mx=1"}),
              "");
  }

  // A door run under the archive rule, its peak memory in KB measured, its pauses skipped
  // where strace is installed.
  long run_door() {
    const std::string peak = (root_.path() / "peak.txt").string();
    std::vector<std::string> wrapper = {"/usr/bin/time", "-f", "%M", "-o", peak};
    if (have_program("strace")) {
      for (const char* word :
           {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=ppoll:retval=0"}) {
        wrapper.emplace_back(word);
      }
    }
    ProgramResult result = ProgramRun(host(), {},
                                      {"MORVELIX_DRIVE_C=" + host().string(),
                                       "ASAN_OPTIONS=detect_leaks=0", "MORVELIX_MATCH=archive"},
                                      wrapper)
                               .finish(300000);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.signal, 0);
    EXPECT_FALSE(result.timed_out);
    return std::stol(root_.read("peak.txt"));
  }

  // The journal's line for the upload C:\UP\`name`.
  JsonValue journal_line(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream text(root_.read("host/MORVELIX.LOG"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    for (JsonValue& line : parse_lines(lines)) {
      if (line.text_of("event") == "upload" && line.text_of("upload") == "C:\\UP\\" + name) {
        return line;
      }
    }
    ADD_FAILURE() << "no journal line for " << name;
    return JsonValue{};
  }

  TempDir root_;
};

TEST_F(ArchiveMemoryTest, ALargeMemberIsStreamedNotHeld) {
  write_host("BLANK.7Z", std::uintmax_t{300} << 20);
  fs::create_directories(host() / "FILES");
  ASSERT_EQ(pack(kZipArchiver, root_.path() / "in", host() / "FILES" / "ZEROS.ZIP", {"ZEROS.DAT"}),
            "");
  const long peak_kb = run_door();
  RecordProperty("peak_kb", static_cast<int>(peak_kb));
  EXPECT_LT(peak_kb, kPeakLimitKb);
  const JsonValue line = journal_line("BLANK.7Z");
  EXPECT_EQ(line.text_of("decision"), "removed");
  const JsonValue* found = line.find("found");
  ASSERT_TRUE(found != nullptr && found->kind == JsonValue::Kind::kObject);
  EXPECT_EQ(found->text_of("evidence"),
            "the same 1 member as C:\\FILES\\ZEROS.ZIP, repacked (7z against ZIP)");
  EXPECT_FALSE(fs::exists(host() / "UP" / "BLANK.7Z"));
}

TEST_F(ArchiveMemoryTest, AMemberPastTheStreamLimitIsTooLargeToList) {
  write_host("HUGE.7Z", (std::uintmax_t{4} << 30) + (std::uintmax_t{8} << 20));
  fs::remove(root_.path() / "in" / "ZEROS.DAT");
  const long peak_kb = run_door();
  RecordProperty("peak_kb", static_cast<int>(peak_kb));
  EXPECT_LT(peak_kb, kPeakLimitKb);
  const JsonValue line = journal_line("HUGE.7Z");
  EXPECT_EQ(line.text_of("decision"), "unique");
  EXPECT_EQ(line.text_of("detail"),
            "the upload is a 7z archive too large to list: its members are compared with no "
            "other archive");
  EXPECT_TRUE(fs::exists(host() / "UP" / "HUGE.7Z"));
  EXPECT_EQ(get_word(root_.read("host/EXITINFO.BBS"), kUploadsOffset), 5);
}

}  // namespace
}  // namespace morvelix
