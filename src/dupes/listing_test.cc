#include "dupes/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::FailingFileServices;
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
class ListingTest : public ::testing::Test {
 protected:
  ListingTest()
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

TEST_F(ListingTest, DropsTheEntriesOfTheNameOnly) {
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

TEST_F(ListingTest, TwoRemovalsFromOneDirectory) {
  put_listing("FOO.ZIP  one\r\nBAR.ZIP  two\r\nBAZ.ZIP  three\r\n");
  ASSERT_EQ(rewrite_listing(*files_, kUploadDir, "FOO.ZIP"), ListingResult::kRewritten);
  ASSERT_EQ(rewrite_listing(*files_, "c:/up/", "bar.zip"), ListingResult::kRewritten);
  EXPECT_EQ(listing(), "BAZ.ZIP  three\r\n");
  EXPECT_EQ(backup(), "BAR.ZIP  two\r\nBAZ.ZIP  three\r\n");
}

TEST_F(ListingTest, NoListingWritesNothing) {
  EXPECT_EQ(rewrite_listing(*files_, kUploadDir, "FOO.ZIP"), ListingResult::kNoListing);
  EXPECT_TRUE(names().empty());
}

TEST_F(ListingTest, EntriesAreCountedAsTheRewriteJudgesThem) {
  EXPECT_EQ(count_listing_entries(*files_, kUploadDir, "FOO.ZIP"), std::nullopt);
  const std::pair<const char*, int> cases[] = {
      {"", 0},
      {"BAR.ZIP  one\r\n", 0},
      {"FOO.ZIP  one\r\nfoo.zip\ttwo\nFOO.ZIPX no\r\n FOO.ZIP no\r\nFoo.Zip", 3},
      {"FOO.ZIP\r\n\x1a"
       "FOO.ZIP after the end of the text\r\n",
       1},
  };
  for (const auto& [bytes, entries] : cases) {
    SCOPED_TRACE(bytes);
    put_listing(bytes);
    EXPECT_EQ(count_listing_entries(*files_, "c:/up/", "foo.zip"), entries);
  }
  EXPECT_EQ(names(), std::set<std::string>{"files.bbs"});
}

// Fails the call numbered `failing` (counted from 0) of a removal.
FailingFileServices::Rule fail_call(int failing, int& counter) {
  counter = 0;
  return [failing, &counter](std::string_view, std::string_view) { return counter++ == failing; };
}

TEST_F(ListingTest, AFailureAtAnyStepLeavesAWholeListing) {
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

}  // namespace
}  // namespace morvelix
