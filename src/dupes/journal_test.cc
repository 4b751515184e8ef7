/*
 * Each Journal method is called with a record, and the line it hands to an in-memory appender is
 * parsed back and checked field by field. The fixture fixes the clock and the run ID, so the
 * fields common to the lines can be compared with constants, and only_line checks them for each
 * event. It expects exactly one line, so a test of several events clears the appender in between.
 * Failing and refused journals are checked through the return values and the messages. The last
 * tests take the run ID, the time format and the journal's path without a Journal.
 */
#include "dupes/journal.h"

#include <gtest/gtest.h>

#include "doubles.h"
#include "journal_doubles.h"

namespace morvelix {
namespace {

using namespace testing;

class JournalTest : public ::testing::Test {
 protected:
  // The offset of 3600 seconds is what gives "+01:00" in the time field. The clock has to exist
  // before the Journal that is handed a reference to it, and the run ID is made from the same
  // time.
  JournalTest() {
    std::tm now = make_time(2026, 12, 20, 9, 5, 7);
    now.tm_gmtoff = 3600;
    clock_ = std::make_unique<FakeClock>(now);
    journal_ = std::make_unique<Journal>(file_, "/host/MORVELIX.LOG", *clock_, messages_,
                                         make_run_id(now, 4242));
  }

  // The only line written, parsed, with its opening fields checked.
  JsonValue only_line(std::string_view event) {
    EXPECT_EQ(file_.lines.size(), 1u);
    std::vector<JsonValue> values = parse_lines(file_.lines);
    // The ASSERT_ macros cannot be used in a function that returns a value, so with nothing parsed
    // an empty value goes back before anything is indexed.
    if (values.empty()) return {};
    EXPECT_EQ(file_.lines[0].rfind("{\"event\":", 0), 0u);  // readers resynchronise on it
    EXPECT_EQ(file_.lines[0].back(), '\n');
    // One newline, at the very end: a line break inside a value has to be escaped, or a reader
    // going line by line would see two broken lines.
    EXPECT_EQ(std::count(file_.lines[0].begin(), file_.lines[0].end(), '\n'), 1);
    EXPECT_EQ(values[0].text_of("event"), event);
    EXPECT_EQ(values[0].text_of("time"), "2026-12-20T09:05:07+01:00");
    EXPECT_EQ(values[0].text_of("run"), "20261220-090507-4242");
    return values[0];
  }

  // The Journal works on the three members above it; declared last, it is destroyed first.
  MemoryAppender file_;
  RecordingMessages messages_;
  std::unique_ptr<FakeClock> clock_;
  std::unique_ptr<Journal> journal_;
};

TEST_F(JournalTest, RunStart) {
  journal_->run_started({.host_directory = "/srv/bbs",
                         .since = "Thu Jan 03 14:05:09 1991",
                         .caller_on_line = true,
                         .speed = 2400,
                         .port = 1,
                         .quarantine = "/srv/held"});
  JsonValue line = only_line("start");
  EXPECT_EQ(line.text_of("host_directory"), "/srv/bbs");
  EXPECT_EQ(line.text_of("since"), "Thu Jan 03 14:05:09 1991");
  EXPECT_TRUE(line.find("caller_on_line")->boolean);
  EXPECT_EQ(line.number_of("speed"), 2400);
  EXPECT_EQ(line.number_of("port"), 1);
  EXPECT_EQ(line.text_of("quarantine"), "/srv/held");
  // `synced` has one entry for each line. The start line need not reach the disk before the run
  // goes on, unlike the removal and restore lines.
  EXPECT_FALSE(file_.synced[0]);
}

// The charge shown takes one upload and 4 KB off the caller (5 to 4, 300 to 296) and puts the 4 KB
// on today's count (40 to 44).
TEST_F(JournalTest, UploadWithItsMatchAndCharges) {
  journal_->upload_examined({.upload = "C:\\UP\\GAME.ZIP",
                             .decision = Decision::kRemoved,
                             .reason = "same-base-name",
                             .detail = "",
                             .found = FoundRecord{"C:\\FILES\\GAME.ARJ", "C:\\FILES", 5000},
                             .before = UserCounters{10, 5, 300, 40},
                             .after = UserCounters{10, 4, 296, 44},
                             .removal = "20261220-090507-4242-1"});
  JsonValue line = only_line("upload");
  EXPECT_EQ(line.text_of("upload"), "C:\\UP\\GAME.ZIP");
  EXPECT_EQ(line.text_of("decision"), "removed");
  EXPECT_EQ(line.text_of("reason"), "same-base-name");
  // An empty detail is written as null, not as "".
  EXPECT_EQ(line.find("detail")->kind, JsonValue::Kind::kNull);
  const JsonValue* found = line.find("found");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->text_of("path"), "C:\\FILES\\GAME.ARJ");
  EXPECT_EQ(found->text_of("area"), "C:\\FILES");
  EXPECT_EQ(found->number_of("size"), 5000);
  for (auto [key, uploads, upload_kb, today_kb] :
       {std::tuple{"before", 5, 300, 40}, std::tuple{"after", 4, 296, 44}}) {
    const JsonValue* counters = line.find(key);
    ASSERT_NE(counters, nullptr) << key;
    EXPECT_EQ(counters->number_of("uploads"), uploads) << key;
    EXPECT_EQ(counters->number_of("upload_kb"), upload_kb) << key;
    EXPECT_EQ(counters->number_of("today_kb"), today_kb) << key;
    // The security is no part of the charge, so the key must be absent, not null.
    EXPECT_FALSE(counters->find("security")) << key;
  }
  EXPECT_EQ(line.text_of("removal"), "20261220-090507-4242-1");
}

// find gives nullptr for a missing key and a value of kind kNull for a null one. The first check
// tells the two apart: the keys must be there even when they have nothing to say.
TEST_F(JournalTest, AnUploadThatChargedNothingHasNullsWhereTheMatchAndChargesGo) {
  UploadRecord unique;
  unique.upload = "C:\\UP\\NEW.ZIP";
  unique.decision = Decision::kUnique;
  journal_->upload_examined(unique);
  JsonValue line = only_line("upload");
  EXPECT_EQ(line.text_of("decision"), "unique");
  for (const char* key : {"found", "before", "after", "removal"}) {
    ASSERT_NE(line.find(key), nullptr) << key;
    EXPECT_EQ(line.find(key)->kind, JsonValue::Kind::kNull) << key;
  }
}

// The line must be on the disk before the upload is touched, or a crash could leave a removal that
// no restore knows of. The return value tells the caller that it may go on.
TEST_F(JournalTest, RemovalIsWrittenThroughToTheDiskWithTheExactListingBytes) {
  // The bytes C4 C4 followed by a space are not valid UTF-8, and 1A, CR and LF are control
  // characters. All must come back unchanged, since a restore puts these very bytes into the
  // listing.
  const std::string entry = "GAME.ZIP  \xc4\xc4 A game \x1a\r\n";
  // Asking for the ID does not use it up: it stays at 1 until removal_prepared has written the
  // line, and is 2 after that.
  EXPECT_EQ(journal_->next_removal_id(), "20261220-090507-4242-1");
  EXPECT_TRUE(journal_->removal_prepared(
      {.id = "20261220-090507-4242-1",
       .upload = "C:\\UP\\GAME.ZIP",
       .upload_path = "/srv/bbs/UP/GAME.ZIP",
       .listing = "C:\\UP\\files.bbs",
       .blocks = {ListingBlock{2, "FIRST.ZIP\r\n", {entry, " more\r"}, std::nullopt}},
       .quarantine = "/srv/held/20261220-090507-4242-1.GAME.ZIP"}));
  EXPECT_EQ(journal_->next_removal_id(), "20261220-090507-4242-2");
  JsonValue line = only_line("removal");
  EXPECT_TRUE(file_.synced[0]);
  EXPECT_EQ(line.text_of("id"), "20261220-090507-4242-1");
  EXPECT_EQ(line.text_of("upload"), "C:\\UP\\GAME.ZIP");
  EXPECT_EQ(line.text_of("upload_path"), "/srv/bbs/UP/GAME.ZIP");
  EXPECT_EQ(line.text_of("listing"), "C:\\UP\\files.bbs");
  EXPECT_EQ(line.text_of("went"), "quarantine");
  EXPECT_EQ(line.text_of("quarantine"), "/srv/held/20261220-090507-4242-1.GAME.ZIP");
  const JsonValue* blocks = line.find("blocks");
  ASSERT_TRUE(blocks && blocks->items.size() == 1);
  const JsonValue& block = blocks->items[0];
  EXPECT_EQ(block.number_of("line_number"), 2);
  EXPECT_EQ(block.text_of("previous"), "FIRST.ZIP\r\n");
  // Null says that no line followed the block in the listing.
  EXPECT_EQ(block.find("next")->kind, JsonValue::Kind::kNull);
  ASSERT_EQ(block.find("lines")->items.size(), 2u);
  EXPECT_EQ(block.find("lines")->items[0].text, entry);
  EXPECT_EQ(block.find("lines")->items[1].text, " more\r");
}

// "went" is worked out from the quarantine path: with none given, the upload counts as deleted.
// The blocks are an empty array, not null, so a reader can loop over them without a check.
TEST_F(JournalTest, ADeletedUploadHasNoQuarantine) {
  RemovalRecord removal;
  removal.id = "x";
  removal.upload = "C:\\UP\\A.ZIP";
  journal_->removal_prepared(removal);
  JsonValue line = only_line("removal");
  EXPECT_EQ(line.text_of("went"), "deleted");
  EXPECT_EQ(line.find("quarantine")->kind, JsonValue::Kind::kNull);
  EXPECT_TRUE(line.find("blocks")->items.empty());
}

TEST_F(JournalTest, StopEndAndRestore) {
  journal_->stopped({.file = "EXITINFO.BBS",
                     .path = "/srv/bbs/EXITINFO.BBS",
                     .error = "No such file or directory"});
  JsonValue stop = only_line("stop");
  EXPECT_EQ(stop.text_of("file"), "EXITINFO.BBS");
  EXPECT_EQ(stop.text_of("path"), "/srv/bbs/EXITINFO.BBS");
  EXPECT_EQ(stop.text_of("error"), "No such file or directory");
  // Not set in the record above, so true is the default.
  EXPECT_TRUE(stop.find("run_ends")->boolean);

  // only_line takes the first line and expects no other, so the stop line has to go first.
  file_.lines.clear();
  journal_->run_ended(
      {.removed = 2, .kept = 1, .unique = 3, .skipped = 4, .counters_written = true});
  JsonValue end = only_line("end");
  EXPECT_EQ(end.number_of("removed"), 2);
  EXPECT_EQ(end.number_of("kept"), 1);
  EXPECT_EQ(end.number_of("unique"), 3);
  EXPECT_EQ(end.number_of("skipped"), 4);
  EXPECT_TRUE(end.find("counters_written")->boolean);

  file_.lines.clear();
  // Cleared along with the lines; otherwise synced[0] would still speak of the stop line.
  file_.synced.clear();
  EXPECT_TRUE(journal_->restored({.removal = "r-1",
                                  .upload = "C:\\UP\\GAME.ZIP",
                                  .from = "/held/r-1.GAME.ZIP",
                                  .listing = "C:\\UP\\files.bbs",
                                  .lines_in_place = 1,
                                  .lines_at_end = 0}));
  JsonValue restore = only_line("restore");
  EXPECT_TRUE(file_.synced[0]);
  EXPECT_EQ(restore.text_of("removal"), "r-1");
  EXPECT_EQ(restore.text_of("from"), "/held/r-1.GAME.ZIP");
  EXPECT_EQ(restore.number_of("lines_in_place"), 1);
  EXPECT_EQ(restore.number_of("lines_at_end"), 0);
}

// Three writes fail and one message is given. The false from removal_prepared is what keeps the
// upload in place, so it must come each time, message or not.
TEST_F(JournalTest, AJournalThatCannotBeWrittenIsToldOnce) {
  file_.error = EACCES;
  journal_->run_started({});
  EXPECT_FALSE(journal_->removal_prepared(RemovalRecord{}));
  journal_->run_ended({});
  ASSERT_EQ(messages_.said.size(), 1u);
  EXPECT_EQ(messages_.said[0],
            "the journal /host/MORVELIX.LOG cannot be written: Permission denied; nothing is "
            "removed without its record");
}

// Here the file would accept the lines, so the empty `lines` shows that a refused Journal does not
// even try. The reason is set straight after the path in the message, so it has to read on from
// there.
TEST_F(JournalTest, ARefusedJournalIsToldOnceAndNothingIsWritten) {
  journal_->refuse("is a FIFO, not a regular file");
  journal_->run_started({});
  EXPECT_FALSE(journal_->removal_prepared(RemovalRecord{}));
  journal_->run_ended({});
  EXPECT_TRUE(journal_->refused());
  EXPECT_TRUE(file_.lines.empty());
  EXPECT_EQ(messages_.said, std::vector<std::string>{"the journal /host/MORVELIX.LOG is a FIFO, "
                                                     "not a regular file; nothing is removed "
                                                     "without its record"});
}

// Without a tag there is no trailing '-'.
TEST(RunIdTest, TheStartThePidAndATagThatTellsNodesApart) {
  const std::tm start = make_time(2026, 12, 20, 9, 5, 7);
  EXPECT_EQ(make_run_id(start, 4242), "20261220-090507-4242");
  EXPECT_EQ(make_run_id(start, 4242, "0a1b2c3d"), "20261220-090507-4242-0a1b2c3d");
}

// The offset is -19800 seconds. Its sign is written once, in front, and hours and minutes are
// taken from the size of it: 5 and 30. Zero is written "+00:00", not "Z".
TEST(JournalTimeTest, OffsetsEitherSideOfUtc) {
  std::tm time = make_time(1991, 1, 3, 14, 5, 9);
  time.tm_gmtoff = -(5 * 3600 + 30 * 60);
  EXPECT_EQ(iso_8601(time), "1991-01-03T14:05:09-05:30");
  time.tm_gmtoff = 0;
  EXPECT_EQ(iso_8601(time), "1991-01-03T14:05:09+00:00");
}

struct PathCase {
  std::string setting;  // "<unset>" leaves MORVELIX_JOURNAL out
  std::string host;
  std::string path;
};

// Gives a failing case as its setting and directory instead of raw bytes.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.setting << " in " << c.host; }

class JournalPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(JournalPathTest, Resolves) {
  Environment environment;
  // An unset variable and an empty one are different inputs, so the first must leave the key out
  // altogether.
  if (GetParam().setting != "<unset>") environment[kJournalVariable] = GetParam().setting;
  EXPECT_EQ(journal_path(environment, GetParam().host), GetParam().path);
}

// An empty setting counts as unset, and a '/' at the end of the host directory is not doubled. An
// absolute setting stands alone, a relative one is taken from the host directory. With no host
// directory the bare name is given: a '/' before it would point at the root.
INSTANTIATE_TEST_SUITE_P(
    Settings, JournalPathTest,
    ::testing::Values(PathCase{"<unset>", "/srv/bbs", "/srv/bbs/MORVELIX.LOG"},
                      PathCase{"", "/srv/bbs/", "/srv/bbs/MORVELIX.LOG"},
                      PathCase{"/var/log/morvelix.log", "/srv/bbs", "/var/log/morvelix.log"},
                      PathCase{"logs/node1.log", "/srv/bbs", "/srv/bbs/logs/node1.log"},
                      PathCase{"<unset>", "", "MORVELIX.LOG"}));

}  // namespace
}  // namespace morvelix
