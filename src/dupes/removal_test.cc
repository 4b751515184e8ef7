#include "dupes/removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::FailingFileServices;
using testing::FakeClock;
using testing::FakeConsole;
using testing::make_time;
using testing::RecordingDriver;
using testing::StringChannel;
using testing::TempDir;

constexpr char kUploadDir[] = "C:\\UP\\";

TEST(ListingEntry, TheNameInTheFirstColumnThenABlankTabOrTheEnd) {
  const std::pair<const char*, bool> cases[] = {
      {"FOO.ZIP  A game", true}, {"foo.zip\tA game", true},  {"Foo.Zip", true},
      {"FOO.ZIPX other", false}, {" FOO.ZIP", false},        {"FOO.ZI", false},
      {"FOO.ZIP.OLD", false},    {"BAR.ZIP FOO.ZIP", false}, {"", false},
  };
  for (const auto& [line, entry] : cases)
    EXPECT_EQ(is_listing_entry(line, "FOO.ZIP"), entry) << line;
  // Only a to z fold: other bytes, 80h and above included, are compared exactly.
  EXPECT_FALSE(is_listing_entry("\x84.ZIP", "\x8e.ZIP"));
  EXPECT_TRUE(is_listing_entry("_a[.zip x", "_A[.ZIP"));
  EXPECT_FALSE(is_listing_entry("_A{.ZIP x", "_A[.ZIP"));
  EXPECT_FALSE(is_listing_entry(" x", ""));
}

// An upload directory C:\UP\ on a drive in a temporary directory.
class RemovalTest : public ::testing::Test {
 protected:
  RemovalTest()
      : files_(make_dos_file_services({{"MORVELIX_DRIVE_C", (dir_.path() / "c").string()}},
                                      dir_.path().string())) {
    std::filesystem::create_directories(dir_.path() / "c" / "UP");
  }

  std::string listing() const { return dir_.read("c/UP/files.bbs"); }
  std::string backup() const { return dir_.read("c/UP/files.bak"); }
  void put_listing(std::string_view bytes) const { dir_.write("c/UP/files.bbs", bytes); }
  // The names in the upload directory.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "c" / "UP")) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  TempDir dir_;
  std::unique_ptr<FileServices> files_;
};

TEST_F(RemovalTest, DropsTheEntriesOfTheNameOnly) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string long_tail(300, 'd');
  const Case cases[] = {
      {"the name in any case, twice listed",
       "FOO.ZIP  Game one\r\nfoo.zip\tagain\r\nFoo.Zip\r\nFOO.ZIPX other\r\n FOO.ZIP indented\r\n"
       "FOO.ZI\r\nBAR.ZIP  not FOO.ZIP\r\n",
       "FOO.ZIPX other\r\n FOO.ZIP indented\r\nFOO.ZI\r\nBAR.ZIP  not FOO.ZIP\r\n"},
      {"no entry: the same lines", "BAR.ZIP  one\r\n\r\nBAZ.ZIP  two\r\n",
       "BAR.ZIP  one\r\n\r\nBAZ.ZIP  two\r\n"},
      {"long lines are judged and kept whole",
       "FOO.ZIP " + long_tail + "\r\nBAR.ZIP " + long_tail + "FOO.ZIP x\r\n",
       "BAR.ZIP " + long_tail + "FOO.ZIP x\r\n"},
      {"text mode: newlines written as CR LF", "BAR.ZIP  one\nFOO.ZIP  two\nBAZ.ZIP",
       "BAR.ZIP  one\r\nBAZ.ZIP"},
      {"text mode: nothing after a Ctrl-Z",
       "BAR.ZIP\r\nFOO.ZIP\r\n\x1a"
       "FOO.ZIP junk\r\n",
       "BAR.ZIP\r\n"},
      {"empty listing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_listing(c.before);
    dir_.write("c/UP/files.bak", "an older backup");
    EXPECT_EQ(rewrite_listing(*files_, kUploadDir, "FOO.ZIP"), ListingResult::kRewritten);
    EXPECT_EQ(listing(), c.after);
    EXPECT_EQ(backup(), c.before);
    EXPECT_EQ(names(), (std::set<std::string>{"files.bbs", "files.bak"}));
  }
}

TEST_F(RemovalTest, TwoRemovalsFromOneDirectory) {
  put_listing("FOO.ZIP  one\r\nBAR.ZIP  two\r\nBAZ.ZIP  three\r\n");
  ASSERT_EQ(rewrite_listing(*files_, kUploadDir, "FOO.ZIP"), ListingResult::kRewritten);
  ASSERT_EQ(rewrite_listing(*files_, "c:/up/", "bar.zip"), ListingResult::kRewritten);
  EXPECT_EQ(listing(), "BAZ.ZIP  three\r\n");
  EXPECT_EQ(backup(), "BAR.ZIP  two\r\nBAZ.ZIP  three\r\n");
}

TEST_F(RemovalTest, NoListingWritesNothing) {
  EXPECT_EQ(rewrite_listing(*files_, kUploadDir, "FOO.ZIP"), ListingResult::kNoListing);
  EXPECT_TRUE(names().empty());
}

// Fails the call numbered `failing` (counted from 0) of a removal.
FailingFileServices::Rule fail_call(int failing, int& counter) {
  counter = 0;
  return [failing, &counter](std::string_view, std::string_view) { return counter++ == failing; };
}

TEST_F(RemovalTest, AFailureAtAnyStepLeavesAWholeListing) {
  const std::string before = "FOO.ZIP  one\r\nBAR.ZIP  two\r\n";
  const std::string after = "BAR.ZIP  two\r\n";
  const std::string older_backup = "an older backup";
  auto reset = [&] {
    put_listing(before);
    dir_.write("c/UP/files.bak", older_backup);
  };
  reset();
  FailingFileServices recording(*files_, nullptr);
  ASSERT_EQ(rewrite_listing(recording, kUploadDir, "FOO.ZIP"), ListingResult::kRewritten);
  const std::vector<std::string> steps = recording.calls;
  const std::size_t first_open =
      std::find(steps.begin(), steps.end(), "open C:\\UP\\files.bbs") - steps.begin();

  for (std::size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE(steps[step]);
    reset();
    int counter = 0;
    FailingFileServices failing(*files_, fail_call(static_cast<int>(step), counter));
    ListingResult result = rewrite_listing(failing, kUploadDir, "FOO.ZIP");
    EXPECT_EQ(names(), (std::set<std::string>{"files.bbs", "files.bak"}));
    if (result == ListingResult::kRewritten) {
      EXPECT_EQ(listing(), after);
      EXPECT_EQ(backup(), before);
    } else {
      EXPECT_EQ(listing(), before);
      EXPECT_TRUE(backup() == before || backup() == older_backup) << backup();
    }
    // A lock that cannot be taken, or a failed close of the old listing after it was
    // read, lets the rewrite go on; a listing that cannot be opened is no listing.
    ListingResult expected = ListingResult::kFailed;
    if (steps[step].starts_with("lock_directory ") || steps[step] == "close C:\\UP\\files.bbs") {
      expected = ListingResult::kRewritten;
    } else if (step == first_open) {
      expected = ListingResult::kNoListing;
    }
    EXPECT_EQ(result, expected);
  }
}

class RemoveDuplicateTest : public RemovalTest {
 protected:
  StringChannel local_;
  RecordingDriver driver_;
  FakeConsole console_;
  Channels channels_{local_, driver_, LinkState{}};
  StatusScreen screen_{channels_, console_};
  FakeClock clock_{make_time(1991, 1, 3, 15, 0, 0)};
};

TEST_F(RemoveDuplicateTest, NoticePauseListingDeleteInThatOrder) {
  // What the screen sends for the notice and for its clearing.
  StringChannel expected;
  Channels reference_channels{expected, driver_, LinkState{}};
  StatusScreen reference(reference_channels, console_);
  reference.show_duplicate_notice();
  const std::string notice = expected.text;
  reference.clear_notice();

  put_listing("FOO.ZIP  one\r\nBAR.ZIP  two\r\n");
  dir_.write("c/UP/FOO.ZIP", "upload");
  bool dup_handled = false;
  bool checked = false;
  clock_.on_pause = [&] {
    EXPECT_EQ(local_.text, notice);
    EXPECT_FALSE(dup_handled);
    EXPECT_EQ(listing(), "FOO.ZIP  one\r\nBAR.ZIP  two\r\n");
    EXPECT_TRUE(dir_.exists("c/UP/FOO.ZIP"));
    checked = true;
  };
  UploadEntry upload = *parse_upload_line("> Upload [x] C:\\UP\\FOO.ZIP");
  remove_duplicate(upload, screen_, clock_, *files_, dup_handled);
  EXPECT_TRUE(checked);
  EXPECT_EQ(clock_.pauses, std::vector<int>{kPauseSeconds});
  EXPECT_TRUE(dup_handled);
  EXPECT_EQ(local_.text, expected.text);
  EXPECT_EQ(listing(), "BAR.ZIP  two\r\n");
  EXPECT_EQ(names(), (std::set<std::string>{"files.bbs", "files.bak"}));
}

TEST_F(RemoveDuplicateTest, TheUploadGoesEvenWithoutAListing) {
  dir_.write("c/UP/FOO.ZIP", "upload");
  bool dup_handled = false;
  UploadEntry upload = *parse_upload_line("> Upload [x] C:\\UP\\FOO.ZIP");
  remove_duplicate(upload, screen_, clock_, *files_, dup_handled);
  EXPECT_TRUE(dup_handled);
  EXPECT_TRUE(names().empty());
}

TEST_F(RemoveDuplicateTest, TheHostsFilesAndTheListingAreNeverDeletedAsUploads) {
  const std::string kept[] = {"C:\\EXITINFO.BBS", "C:\\RA\\RA.LOG"};
  struct Case {
    const char* log_path;  // as the log names the upload
    const char* file;      // the file it is, under the drive
    bool deleted;
  };
  const Case cases[] = {
      {"C:\\UP\\..\\exitinfo.bbs", "c/EXITINFO.BBS", false},
      {"C:\\RA\\.\\RA.LOG", "c/RA/RA.LOG", false},
      {"C:\\UP\\FILES.BBS", "c/UP/files.bbs", false},
      {"C:\\UP\\files.bak", "c/UP/files.bak", false},
      {"C:\\UP\\EXITINFO.BBS", "c/UP/EXITINFO.BBS", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_path);
    put_listing("OTHER.ZIP  kept\r\n");
    dir_.write(c.file, "host file");
    bool dup_handled = false;
    UploadEntry upload = *parse_upload_line(std::string("> Upload [x] ") + c.log_path);
    remove_duplicate(upload, screen_, clock_, *files_, dup_handled, kept);
    EXPECT_TRUE(dup_handled);
    EXPECT_EQ(dir_.exists(c.file), !c.deleted);
  }
}

}  // namespace
}  // namespace morvelix
