// 7z uploads through the real door, under the rule of the same archive members: the
// members come from the 7z header and none is decompressed, so a member of 300 MiB packed
// with a dictionary of 512 MiB costs the door no more than a run of the base-name rule on
// the same host, plus the header, and a member past 4 GiB, more than any listing may
// decompress, is listed all the same, the run whole.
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

// What the rule archive may add to the door's peak over the base-name rule's.
constexpr long kAddedPeakLimitKb = 16 * 1024;
constexpr int kPackTimeoutMs = 300000;

class ArchiveMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_archivers()) GTEST_SKIP() << "zip, arj, lha or 7z is not installed";
    if (!have_program("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time is not installed";
  }

  fs::path host() const { return root_.path() / "host"; }

  // The host with the upload C:\UP\`upload`, packed by 7z with `options` from a file of
  // `size` zero bytes (sparse, so that the test writes none of them).
  void write_host(const std::string& upload, std::uintmax_t size,
                  const std::vector<std::string>& options) {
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
    // Packing gigabytes of zeros takes 20 s on one idle core, minutes on a busy machine.
    ASSERT_EQ(pack(kSevenZipArchiver, zeros.parent_path(), host() / "UP" / upload, {"ZEROS.DAT"},
                   options, kPackTimeoutMs),
              "");
    fs::create_directories(host() / "FILES");
  }

  // A door run under `match`, its peak memory in KB measured, its pauses skipped where
  // strace is installed.
  long run_door(const std::string& match) {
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
                                       "ASAN_OPTIONS=detect_leaks=0", "MORVELIX_MATCH=" + match},
                                      wrapper)
                               .finish(300000);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.signal, 0);
    EXPECT_FALSE(result.timed_out);
    return std::stol(root_.read("peak.txt"));
  }

  // The peak of a run of the base-name rule, which finds nothing here, then of the rule
  // archive from the same stamp and a journal of its own: what the rule adds, in KB.
  long added_peak_kb() {
    const std::string stamp = root_.read("host/KESTRAN.DAT");
    const long base_kb = run_door("base");
    root_.write("host/KESTRAN.DAT", stamp);
    fs::remove(host() / "MORVELIX.LOG");
    const long archive_kb = run_door("archive");
    RecordProperty("base_peak_kb", static_cast<int>(base_kb));
    RecordProperty("archive_peak_kb", static_cast<int>(archive_kb));
    return archive_kb - base_kb;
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

  // The upload C:\UP\`name` was removed with `evidence`.
  void expect_removed(const std::string& name, const std::string& evidence) const {
    const JsonValue line = journal_line(name);
    EXPECT_EQ(line.text_of("decision"), "removed");
    const JsonValue* found = line.find("found");
    ASSERT_TRUE(found != nullptr && found->kind == JsonValue::Kind::kObject);
    EXPECT_EQ(found->text_of("evidence"), evidence);
    EXPECT_FALSE(fs::exists(host() / "UP" / name));
  }

  TempDir root_;
};

TEST_F(ArchiveMemoryTest, ALargeMemberUnderABigDictionaryIsNeverDecoded) {
  // 7z cuts a dictionary to the file's size: the header declares 300 MiB. (LZMA with the
  // hash chain packs it in seconds; LZMA2's default match finder takes a minute.)
  write_host("BLANK.7Z", std::uintmax_t{300} << 20, {"-m0=LZMA:d=512m:mf=hc4"});
  ASSERT_EQ(pack(kZipArchiver, root_.path() / "in", host() / "FILES" / "ZEROS.ZIP", {"ZEROS.DAT"},
                 {}, kPackTimeoutMs),
            "");
  EXPECT_LT(added_peak_kb(), kAddedPeakLimitKb);
  expect_removed("BLANK.7Z",
                 "the same 1 member as C:\\FILES\\ZEROS.ZIP, repacked (7z against ZIP)");
}

// Past 4 GiB, more than a listing may decompress: the header's size and CRC-32 are all the
// rule needs, so the upload is listed and found in the area's copy of it.
TEST_F(ArchiveMemoryTest, AMemberPastTheDecompressLimitIsListedFromTheHeader) {
  // The fastest way 7z packs 4 GiB of zeros, on one thread: a busy machine slows it least.
  write_host("HUGE.7Z", (std::uintmax_t{4} << 30) + (std::uintmax_t{8} << 20),
             {"-m0=LZMA:d=64k:mf=hc4:fb=273:mc=1"});
  fs::remove(root_.path() / "in" / "ZEROS.DAT");
  fs::copy_file(host() / "UP" / "HUGE.7Z", host() / "FILES" / "COPY.7Z");
  EXPECT_LT(added_peak_kb(), kAddedPeakLimitKb);
  expect_removed("HUGE.7Z", "the same 1 member as C:\\FILES\\COPY.7Z, repacked (7z against 7z)");
  EXPECT_EQ(get_word(root_.read("host/EXITINFO.BBS"), kUploadsOffset), 4);
}

}  // namespace
}  // namespace morvelix
