/*
 * Exercises the removal and counting of one upload's entries in a directory's files.bbs listing,
 * on real files in a temporary directory that stands for drive C:. Each fixture test writes a
 * listing, calls the rewrite through DOS-style paths, then reads the listing, its files.bak backup
 * and the directory's names back through host paths. The line rule is tested first by itself, then
 * as the rewrite and the count apply it. The later tests wrap the same file services to make a
 * chosen call fail or to change the listing midway, and check ownership, symlinks and leftover
 * temporary files.
 */
#include "dupes/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "doubles.h"
#include "platform/directory_lock.h"

namespace morvelix {
namespace {

using testing::FailingFileServices;
using testing::TempDir;

// The fixture maps drive C: to the directory "c" below its temporary directory, so this names the
// host directory c/UP. Some tests spell it "c:/up/" to show that case and separator style do not
// matter.
constexpr char kUploadDir[] = "C:\\UP\\";

// The name must start at column one and be followed by a blank, a tab or the end of the line. So
// "FOO.ZIPX" fails on its next character, and "BAR.ZIP FOO.ZIP" fails because the name is not
// first.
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
  // '[' is 5Bh and '{' is 7Bh, 20h apart just as 'A' and 'a' are. A fold that merely flipped that
  // bit would make them equal; the next check shows that they stay different.
  EXPECT_TRUE(is_listing_entry("_a[.zip x", "_A[.ZIP"));
  EXPECT_FALSE(is_listing_entry("_A{.ZIP x", "_A[.ZIP"));
  // With an empty name the blank would follow it at once, so the prefix rule alone would accept
  // this line. An empty name must match nothing.
  EXPECT_FALSE(is_listing_entry(" x", ""));
}

// An upload directory C:\UP\ on a drive in a temporary directory.
class ListingTest : public ::testing::Test {
 protected:
  // files_ is built from dir_.path(), which is why dir_ has to be declared before files_: members
  // are initialised in order of declaration.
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
      // The lock file is left out, so the tests can compare exact sets of names whether or not a
      // run leaves its lock file behind.
      if (entry.path().filename() != kLockFileName) found.insert(entry.path().filename().string());
    }
    return found;
  }

  TempDir dir_;
  std::unique_ptr<FileServices> files_;
};

// Each case gives the listing before and after removing FOO.ZIP. Bytes that are not dropped must
// come through unchanged, including each line's own ending, so the expected text is the input with
// whole lines cut out. Continuation lines, which begin with a blank, a tab, '+' or '|', share the
// fate of the entry above them until an empty line or another entry ends it.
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
      {"LF line ends stay LF, a last line without one stays so",
       "BAR.ZIP  one\nFOO.ZIP  two\nBAZ.ZIP", "BAR.ZIP  one\nBAZ.ZIP"},
      {"CR-only line ends", "BAR.ZIP  one\rFOO.ZIP  two\rBAZ.ZIP  three\r",
       "BAR.ZIP  one\rBAZ.ZIP  three\r"},
      {"mixed line ends, each kept", "BAR.ZIP\r\nFOO.ZIP\rBAZ.ZIP\nQUX.ZIP\r\n",
       "BAR.ZIP\r\nBAZ.ZIP\nQUX.ZIP\r\n"},
      {"Ctrl-Z and NUL are ordinary bytes",
       std::string("BAR.ZIP  a \x1a in it\r\nFOO.ZIP\r\nBAZ.ZIP  a ") + '\0' + " too\r\n\x1a",
       std::string("BAR.ZIP  a \x1a in it\r\nBAZ.ZIP  a ") + '\0' + " too\r\n\x1a"},
      {"a continuation line goes with its entry",
       "FOO.ZIP  A game\r\n  in two lines\r\n+ and a third\r\n| and a fourth\r\n\tand a fifth\r\n"
       "BAR.ZIP  other\r\n  its own\r\n",
       "BAR.ZIP  other\r\n  its own\r\n"},
      {"an empty line ends the entry", "FOO.ZIP  one\r\n\r\n  stays\r\n", "\r\n  stays\r\n"},
      {"empty listing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_listing(c.before);
    // A backup with other content is put there first, so finding c.before in files.bak proves that
    // it was replaced. This holds even for the case with no entry to drop, which still counts as a
    // rewrite.
    dir_.write("c/UP/files.bak", "an older backup");
    const ListingRewrite rewrite = rewrite_listing(*files_, kUploadDir, "FOO.ZIP");
    EXPECT_EQ(rewrite.result, ListingResult::kRewritten);
    EXPECT_EQ(rewrite.before, c.before);
    EXPECT_EQ(rewrite.after, c.after);
    EXPECT_EQ(listing(), c.after);
    EXPECT_EQ(backup(), c.before);
    // The exact set also shows that no temporary file stays behind.
    EXPECT_EQ(names(), (std::set<std::string>{"files.bbs", "files.bak"}));
  }
}

TEST_F(ListingTest, TwoRemovalsFromOneDirectory) {
  put_listing("FOO.ZIP  one\r\nBAR.ZIP  two\r\nBAZ.ZIP  three\r\n");
  ASSERT_EQ(rewrite_listing(*files_, kUploadDir, "FOO.ZIP").result, ListingResult::kRewritten);
  // The second removal spells directory and name differently and still finds the same listing. The
  // backup then holds the text from before this removal only, so FOO.ZIP is gone from both files.
  ASSERT_EQ(rewrite_listing(*files_, "c:/up/", "bar.zip").result, ListingResult::kRewritten);
  EXPECT_EQ(listing(), "BAZ.ZIP  three\r\n");
  EXPECT_EQ(backup(), "BAR.ZIP  two\r\nBAZ.ZIP  three\r\n");
}

// Without a listing the result is its own value, not a failure, and neither an empty listing nor a
// backup is created.
TEST_F(ListingTest, NoListingWritesNothing) {
  EXPECT_EQ(rewrite_listing(*files_, kUploadDir, "FOO.ZIP").result, ListingResult::kNoListing);
  EXPECT_TRUE(names().empty());
}

TEST_F(ListingTest, EntriesAreCountedAsTheRewriteJudgesThem) {
  EXPECT_EQ(count_listing_entries(*files_, kUploadDir, "FOO.ZIP"), std::nullopt);
  // The count is of lines the rewrite would drop, continuation lines included: "FOO.ZIP  one" and
  // "  goes on" give 2. In the last case the Ctrl-Z is the first byte of the second line, so that
  // line does not begin with the name and only 1 is counted. A missing listing gives nullopt,
  // which differs from the 0 of an empty one.
  const std::pair<const char*, int> cases[] = {
      {"", 0},
      {"BAR.ZIP  one\r\n", 0},
      {"FOO.ZIP  one\r\nfoo.zip\ttwo\nFOO.ZIPX no\r\n FOO.ZIP no\r\nFoo.Zip", 3},
      {"FOO.ZIP  one\r\n  goes on\r\nBAR.ZIP\r\n  its own\r\n", 2},
      {"FOO.ZIP  one\rBAR.ZIP\r", 1},
      {"FOO.ZIP\r\n\x1a"
       "FOO.ZIP after the end of the text\r\n",
       1},
  };
  for (const auto& [bytes, entries] : cases) {
    SCOPED_TRACE(bytes);
    put_listing(bytes);
    EXPECT_EQ(count_listing_entries(*files_, "c:/up/", "foo.zip"), entries);
  }
  // Counting must leave the directory as it was, so no backup appears.
  EXPECT_EQ(names(), std::set<std::string>{"files.bbs"});
}

// Fails the call numbered `failing` (counted from 0) of a removal.
FailingFileServices::Rule fail_call(int failing, int& counter) {
  counter = 0;
  // The counter is held by reference and must outlive the rule. With `failing` 2, calls 0 and 1
  // pass, call 2 fails and later calls pass again, so clean-up after the failure can still work.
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
  // A first run without a rule records the calls a successful removal makes; their number sets how
  // many failure points the loop below tries.
  FailingFileServices recording(*files_, nullptr);
  ASSERT_EQ(rewrite_listing(recording, kUploadDir, "FOO.ZIP").result, ListingResult::kRewritten);
  const std::vector<std::string> steps = recording.calls;

  for (std::size_t step = 0; step < steps.size(); ++step) {
    SCOPED_TRACE(steps[step]);
    // Each round starts from the same two files, as the round before may have replaced either of
    // them.
    reset();
    int counter = 0;
    FailingFileServices failing(*files_, fail_call(static_cast<int>(step), counter));
    ListingResult result = rewrite_listing(failing, kUploadDir, "FOO.ZIP").result;
    EXPECT_EQ(names(), (std::set<std::string>{"files.bbs", "files.bak"}));
    if (result == ListingResult::kRewritten) {
      EXPECT_EQ(listing(), after);
      EXPECT_EQ(backup(), before);
    } else {
      EXPECT_EQ(listing(), before);
      // The backup may or may not have been replaced by the time of the failure, so both whole
      // texts are accepted, but never a partial one.
      EXPECT_TRUE(backup() == before || backup() == older_backup) << backup();
    }
    // Only a failed close of the old listing after it was read whole, or a failed clean-up
    // of earlier runs' temporary files, lets the rewrite go on: no lock, no rewrite.
    const bool harmless = steps[step] == "close C:\\UP\\files.bbs" ||
                          steps[step].starts_with("remove_stale_temporaries ");
    EXPECT_EQ(result, harmless ? ListingResult::kRewritten : ListingResult::kFailed);
  }
}

TEST_F(ListingTest, AListingTheHostAppendedToMeanwhileIsRewrittenFromWhatItHoldsNow) {
  put_listing("FOO.ZIP  one\r\nBAR.ZIP  two\r\n");
  int opens = 0;
  FailingFileServices appending(*files_, [&](std::string_view call, std::string_view path) {
    // The host appends its new upload just before the rewrite looks at the listing again.
    if (call == "open" && path == "C:\\UP\\files.bbs" && ++opens == 2) {
      std::ofstream(dir_.path() / "c/UP/files.bbs", std::ios::app | std::ios::binary)
          << "NEW.ZIP  just uploaded\r\n";
    }
    return false;
  });
  const ListingRewrite rewrite = rewrite_listing(appending, kUploadDir, "FOO.ZIP");
  EXPECT_EQ(rewrite.result, ListingResult::kRewritten);
  EXPECT_EQ(listing(), "BAR.ZIP  two\r\nNEW.ZIP  just uploaded\r\n");
  // The backup must hold the appended line too; a backup made from the first reading would lose
  // the host's new entry.
  EXPECT_EQ(backup(), "FOO.ZIP  one\r\nBAR.ZIP  two\r\nNEW.ZIP  just uploaded\r\n");
  EXPECT_EQ(names(), (std::set<std::string>{"files.bbs", "files.bak"}));
}

TEST_F(ListingTest, OwnerGroupAndModeAreThoseOfTheListing) {
  put_listing("FOO.ZIP  one\r\nBAR.ZIP  two\r\n");
  const std::filesystem::path listing_file = dir_.path() / "c/UP/files.bbs";
  // Another owner only where the tests may give files away.
  const bool may_chown = ::geteuid() == 0;
  const uid_t owner = may_chown ? 4321 : ::geteuid();
  const gid_t group = may_chown ? 8765 : ::getegid();
  ASSERT_EQ(::chown(listing_file.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(listing_file.c_str(), 0664), 0);
  // Under this mask a newly created file could get at most 0600, so finding 0664 below proves that
  // the mode was set explicitly. The old mask is put back before the first assertion, which could
  // leave the test early.
  const mode_t umask_before = ::umask(077);
  const ListingRewrite rewrite = rewrite_listing(*files_, kUploadDir, "FOO.ZIP");
  ::umask(umask_before);
  ASSERT_EQ(rewrite.result, ListingResult::kRewritten);
  for (const char* name : {"files.bbs", "files.bak"}) {
    SCOPED_TRACE(name);
    struct stat status {};
    ASSERT_EQ(::stat((dir_.path() / "c/UP" / name).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, owner);
    EXPECT_EQ(status.st_gid, group);
    // The mask 07777 keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(status.st_mode & 07777, 0664u);
  }
}

TEST_F(ListingTest, ASymlinkedListingIsRewrittenWhereItPoints) {
  dir_.write("c/LISTS/up.bbs", "FOO.ZIP  one\r\nBAR.ZIP  two\r\n");
  // The target is relative to the link's own directory c/UP, so it leads to c/LISTS/up.bbs. The
  // rewrite must replace that file and keep the link, while the backup is a regular file beside
  // the link.
  std::filesystem::create_symlink("../LISTS/up.bbs", dir_.path() / "c/UP/files.bbs");
  ASSERT_EQ(rewrite_listing(*files_, kUploadDir, "FOO.ZIP").result, ListingResult::kRewritten);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "c/UP/files.bbs"));
  EXPECT_EQ(dir_.read("c/LISTS/up.bbs"), "BAR.ZIP  two\r\n");
  EXPECT_EQ(backup(), "FOO.ZIP  one\r\nBAR.ZIP  two\r\n");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_.path() / "c/UP/files.bak"));
}

TEST_F(ListingTest, TemporaryFilesAKilledRunLeftAreRemovedUnderTheLock) {
  put_listing("FOO.ZIP  one\r\n");
  // Only a name of the full temporary pattern goes. The other two differ from it in one respect
  // each, the part after ".MVX" or the missing leading dot, and must survive.
  dir_.write("c/UP/.MVX0A1B2.TMP", "a killed run's new listing");
  dir_.write("c/UP/.MVX-NOT-OURS.TMP", "someone else's");
  dir_.write("c/UP/MVX0A1B2.TMP", "a caller's upload of that name");
  ASSERT_EQ(rewrite_listing(*files_, kUploadDir, "FOO.ZIP").result, ListingResult::kRewritten);
  EXPECT_EQ(names(),
            (std::set<std::string>{"files.bbs", "files.bak", ".MVX-NOT-OURS.TMP", "MVX0A1B2.TMP"}));
}

}  // namespace
}  // namespace morvelix
