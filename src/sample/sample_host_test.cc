// The sample host the demo runs on: a whole run on it, in-process with the test doubles,
// removes exactly the duplicate and keeps everything else.
#include "sample/sample_host.h"

#include <gtest/gtest.h>

#include "data/host_records.h"
#include "doubles.h"
#include "journal_doubles.h"
#include "run/run.h"
#include "terminal/status_screen.h"

namespace morvelix {
namespace {

using namespace testing;
using Tree = std::map<std::string, std::string>;

class SampleHostTest : public ::testing::Test {
 protected:
  TempDir host_;
};

TEST_F(SampleHostTest, ARunRemovesExactlyTheDuplicate) {
  std::string error;
  ASSERT_TRUE(write_sample_host(host_.path(), error)) << error;
  // Taken after the host is written and before the run, so the expected tree below is stated
  // purely as differences from it.
  const Tree before = host_.tree();

  Environment environment{{kSampleDriveVariable, host_.path().string()}};
  auto files = make_dos_file_services(environment, host_.path().string());
  RecordingDriver driver;
  StringChannel local;
  FakeConsole console;
  // The morning after the host's stamp of Jan 03 14:05:09; the stamp expected in KESTRAN.DAT is
  // this time.
  FakeClock clock(make_time(1991, 1, 4, 10, 0, 0));
  RecordingMessages messages;
  Platform platform{*files,      driver,   local,   console, clock,
                    environment, messages, nullptr, nullptr, host_.path().string()};
  EXPECT_EQ(run({"morvelix"}, platform), 0);

  Tree expected = before;
  expected.erase("UP/GAME.ZIP");
  // The backup must equal the old listing byte for byte, so it comes from `before` and not from
  // the entry replaced next.
  expected["UP/files.bak"] = before.at("UP/files.bbs");
  expected["UP/files.bbs"] =
      "NOTES.TXT    Notes on the new message areas\r\n"
      "BBSLIST.ZIP  Boards in the 042 area, January 1991\r\n";
  // The NUL is appended as a character, since one inside the literal would end the conversion to a
  // string and be lost.
  expected["KESTRAN.DAT"] = std::string("Fri Jan 04 10:00:00 1991\r\n") + '\0';
  // GAME.ARJ, 5000 bytes, counts 4 KB.
  std::string& exitinfo = expected["EXITINFO.BBS"];
  // One upload is taken back: 12 - 1 = 11.
  put_word(exitinfo, kUploadsOffset, 11);
  // 5000 / 1024 gives 4 whole KB, so 340 - 4 = 336.
  put_word(exitinfo, kUploadKbOffset, 336);
  // Today's figure moves the other way by the same 4 KB: 25 + 4 = 29.
  put_word(exitinfo, kTodayKbOffset, 29);
  EXPECT_EQ(host_.tree(), expected);
  EXPECT_EQ(clock.pauses, (std::vector<int>{kPauseSeconds, kPauseSeconds}));
}

TEST_F(SampleHostTest, NeverWritesIntoADirectoryThatHoldsFiles) {
  host_.write("EXITINFO.BBS", "a real caller");
  std::string error;
  EXPECT_FALSE(write_sample_host(host_.path(), error));
  EXPECT_NE(error.find("already holds files"), std::string::npos);
  // Comparing the whole tree shows that the refusal comes before any file is added or changed.
  EXPECT_EQ(host_.tree(), (Tree{{"EXITINFO.BBS", "a real caller"}}));
}

}  // namespace
}  // namespace morvelix
