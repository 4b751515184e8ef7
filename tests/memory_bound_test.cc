// The real program's peak memory on a log with a line of 64 MiB: the scan passes over the
// line as it reads it, so the peak stays that of a small run.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "data/host_records.h"
#include "doubles.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;

constexpr std::size_t kLongLine = 64u << 20;
constexpr long kPeakLimitKb = 48 * 1024;

TEST(MemoryBoundTest, AHugeLogLineIsNotHeldWhole) {
  if (!have_program("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time is not installed";
  TempDir root;
  write_host_with_sentinel(root.path());
  {
    std::ofstream log(root.path() / "host/RA/RA.LOG", std::ios::binary | std::ios::trunc);
    log << kSampleLogHeader;
    const std::string nuls(1 << 20, '\0');
    for (std::size_t written = 0; written < kLongLine; written += nuls.size()) log << nuls;
    log << "\r\n" << sample_upload_line("C:\\UP\\GAME.ZIP");
  }
  const std::string peak_file = (root.path() / "peak.txt").string();
  ProgramRun run(root.path() / "host", {}, {"MORVELIX_DRIVE_C=" + (root.path() / "host").string()},
                 {"/usr/bin/time", "-f", "%M", "-o", peak_file});
  ProgramResult result = run.finish();
  EXPECT_EQ(result.status, 0);
  // The entry after the long line is still found and removed.
  EXPECT_FALSE(root.exists("host/UP/GAME.ZIP"));
  EXPECT_EQ(get_word(root.read("host/EXITINFO.BBS"), kUploadsOffset), 4);
  const long peak_kb = std::stol(root.read("peak.txt"));
  RecordProperty("peak_kb", static_cast<int>(peak_kb));
  EXPECT_LT(peak_kb, kPeakLimitKb);
}

}  // namespace
}  // namespace morvelix
