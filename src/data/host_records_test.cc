/*
 * Checks the reading and writing back of the host's records against real files in a temporary
 * directory. A typical test writes a built image of EXITINFO.BBS or CONFIG.RA, calls the code
 * through DOS file services on that directory, then compares the values returned or the bytes left
 * on disk. Failures come from a wrapper around those services: its callback sees a call's name and
 * path and returns true to make that call fail, and its list of calls shows their order. The
 * stream from reading the counters is the one written back through, so those tests read first, and
 * close it before looking at the file.
 */
#include "data/host_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::config_bytes;
using testing::exitinfo_bytes;
using testing::FailingFileServices;
using testing::get_word;
using testing::put_byte;
using testing::put_word;
using testing::TempDir;

// Googletest builds a new fixture for each test, so the directory starts without either record;
// the tests for a missing file depend on that.
class HostRecords : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after `dir` because its initializer uses the directory's path and members are
  // initialized in order of declaration.
  std::unique_ptr<FileServices> files = make_dos_file_services({}, dir.path().string());
};

// --- read_user_counters ------------------------------------------------------------------

TEST_F(HostRecords, CountersFromTheirOffsets) {
  // Four different values, so that two offsets taken for each other would show; the negative ones
  // would come out wrong if the words were read as unsigned.
  dir.write(kExitInfoName, exitinfo_bytes(300, -1, -32768, 12345));
  std::unique_ptr<Stream> exitinfo;
  auto counters = read_user_counters(*files, exitinfo);
  ASSERT_TRUE(counters);
  EXPECT_TRUE(exitinfo);
  EXPECT_EQ(counters->security, 300);
  EXPECT_EQ(counters->uploads, -1);
  EXPECT_EQ(counters->upload_kb, -32768);
  EXPECT_EQ(counters->today_kb, 12345);
}

// Sets one word at a time and expects zero in the other three, so a read from a wrong or
// overlapping offset fails. 0x2C then 0x01 is 44 + 256 = 300; taken high byte first it would be
// 11265.
TEST_F(HostRecords, CounterWordsAreSignedLowByteFirst) {
  struct Case {
    std::uint8_t low, high;
    std::int16_t value;
  };
  const Case cases[] = {{0x2C, 0x01, 300}, {0xFF, 0xFF, -1}, {0x00, 0x80, -32768}};
  const std::int64_t offsets[] = {kSecurityOffset, kUploadsOffset, kUploadKbOffset, kTodayKbOffset};
  for (const auto& c : cases) {
    for (std::int64_t offset : offsets) {
      // 400 bytes reach past kCountersEnd (387), so the record counts as whole.
      std::string file(400, '\0');
      put_byte(file, offset, c.low);
      put_byte(file, offset + 1, c.high);
      dir.write(kExitInfoName, file);
      std::unique_ptr<Stream> exitinfo;
      auto counters = read_user_counters(*files, exitinfo);
      ASSERT_TRUE(counters);
      auto expect = [&](std::int64_t at) { return at == offset ? c.value : std::int16_t{0}; };
      EXPECT_EQ(counters->security, expect(kSecurityOffset)) << offset;
      EXPECT_EQ(counters->uploads, expect(kUploadsOffset)) << offset;
      EXPECT_EQ(counters->upload_kb, expect(kUploadKbOffset)) << offset;
      EXPECT_EQ(counters->today_kb, expect(kTodayKbOffset)) << offset;
    }
  }
}

TEST_F(HostRecords, ARecordWithoutEveryCounterIsNoRecordAndIsLeftAlone) {
  // Cut to exactly 387 bytes, the shortest record that is accepted.
  const std::string whole = exitinfo_bytes(300, 0x1234, 55, 66).substr(0, kCountersEnd);
  // The sizes are 0, 378 and 386. At 378 the security word is complete but uploads has only its
  // low byte; at 386 just the high byte of today_kb is missing. No partial result may come back in
  // either case.
  for (std::size_t size : {std::size_t{0}, std::size_t{kUploadsOffset + 1}, kCountersEnd - 1}) {
    SCOPED_TRACE(size);
    dir.write(kExitInfoName, whole.substr(0, size));
    std::unique_ptr<Stream> exitinfo;
    EXPECT_FALSE(read_user_counters(*files, exitinfo));
    EXPECT_FALSE(exitinfo);
    // The file is opened for update, so this also shows that a short record is not padded or cut.
    EXPECT_EQ(dir.read(kExitInfoName), whole.substr(0, size));
  }
  dir.write(kExitInfoName, whole);
  std::unique_ptr<Stream> exitinfo;
  EXPECT_TRUE(read_user_counters(*files, exitinfo));
}

TEST_F(HostRecords, AFailedSeekOrReadIsNoRecord) {
  dir.write(kExitInfoName, exitinfo_bytes(300, 5, 55, 66));
  // A failed seek ends read_counters before it reads; a failed read is caught by the short count
  // or by the stream's failed state.
  for (const char* failing : {"seek", "read"}) {
    SCOPED_TRACE(failing);
    FailingFileServices faulty(
        *files, [&](std::string_view call, std::string_view) { return call == failing; });
    std::unique_ptr<Stream> exitinfo;
    EXPECT_FALSE(read_user_counters(faulty, exitinfo));
  }
}

TEST_F(HostRecords, MissingExitInfoIsNoCounters) {
  std::unique_ptr<Stream> exitinfo;
  EXPECT_FALSE(read_user_counters(*files, exitinfo));
  EXPECT_FALSE(exitinfo);
  // Opening for update must not create the record.
  EXPECT_FALSE(dir.exists(kExitInfoName));
}

TEST_F(HostRecords, ReadingAloneChangesNoByte) {
  const std::string original = exitinfo_bytes(300, 4, 500, 600);
  dir.write(kExitInfoName, original);
  std::unique_ptr<Stream> exitinfo;
  ASSERT_TRUE(read_user_counters(*files, exitinfo));
  // Closed before the comparison, so that anything the update stream still held would have reached
  // the file.
  exitinfo->close();
  EXPECT_EQ(dir.read(kExitInfoName), original);
}

// --- write_back_counters -----------------------------------------------------------------

TEST_F(HostRecords, WriteBackChangesOnlyTheThreeWords) {
  const std::string original = exitinfo_bytes(300, 4, 500, 600);
  dir.write(kExitInfoName, original);
  std::unique_ptr<Stream> exitinfo;
  auto counters = read_user_counters(*files, exitinfo);
  ASSERT_TRUE(counters);
  counters->security = 999;  // never stored
  counters->uploads = -1;
  counters->upload_kb = -32768;
  counters->today_kb = 32767;
  EXPECT_TRUE(write_back_counters(*exitinfo, *counters));
  exitinfo->close();

  // The whole file is compared, so the security word must still be 300 and the bytes around the
  // three words untouched.
  std::string expected = original;
  put_byte(expected, kUploadsOffset, 0xFF);
  put_byte(expected, kUploadsOffset + 1, 0xFF);
  put_word(expected, kUploadKbOffset, -32768);
  put_word(expected, kTodayKbOffset, 32767);
  EXPECT_EQ(dir.read(kExitInfoName), expected);
}

TEST_F(HostRecords, WriteBackOrderIsTodayThenUploadKbThenUploads) {
  // Letting only the first k writes through shows which words come first.
  const std::string original = exitinfo_bytes(300, 4, 500, 600);
  // In the order of the fields: security, uploads, upload_kb, today_kb.
  const UserCounters changed{300, 7, 8, 9};
  struct Case {
    int writes_let_through;
    std::int16_t uploads, upload_kb, today_kb;
  };
  // With one write let through only today_kb is new (9); with two, upload_kb is too (8); with
  // three, uploads follows (7).
  const Case cases[] = {{0, 4, 500, 600}, {1, 4, 500, 9}, {2, 4, 8, 9}, {3, 7, 8, 9}};
  for (const auto& c : cases) {
    // Written afresh in each round, or words stored by the round before would pass for new ones.
    dir.write(kExitInfoName, original);
    int writes = 0;
    FailingFileServices limited(*files, [&](std::string_view call, std::string_view) {
      // The count goes up only for writes, since && skips it for other calls, and it includes the
      // writes that are made to fail.
      return call == "write" && ++writes > c.writes_let_through;
    });
    std::unique_ptr<Stream> exitinfo;
    ASSERT_TRUE(read_user_counters(limited, exitinfo));
    EXPECT_EQ(write_back_counters(*exitinfo, changed), c.writes_let_through == 3);
    exitinfo->close();
    // Three attempts even when the first fails: a failed word does not stop those after it.
    EXPECT_EQ(writes, 3);
    const std::string stored = dir.read(kExitInfoName);
    EXPECT_EQ(stored.size(), original.size());
    EXPECT_EQ(get_word(stored, kUploadsOffset), c.uploads) << c.writes_let_through;
    EXPECT_EQ(get_word(stored, kUploadKbOffset), c.upload_kb) << c.writes_let_through;
    EXPECT_EQ(get_word(stored, kTodayKbOffset), c.today_kb) << c.writes_let_through;
  }
}

TEST_F(HostRecords, FailedSeekWritesNothingThere) {
  const std::string original = exitinfo_bytes(300, 4, 500, 600);
  dir.write(kExitInfoName, original);
  // Lets the seek to the start of the record through while the counters are read; after that every
  // seek fails. A write made despite a failed seek would land wherever the stream stood and change
  // the file.
  bool reading = true;
  FailingFileServices no_seek(
      *files, [&](std::string_view call, std::string_view) { return call == "seek" && !reading; });
  std::unique_ptr<Stream> exitinfo;
  ASSERT_TRUE(read_user_counters(no_seek, exitinfo));
  reading = false;
  EXPECT_FALSE(write_back_counters(*exitinfo, UserCounters{300, 7, 8, 9}));
  exitinfo->close();
  EXPECT_EQ(dir.read(kExitInfoName), original);
}

TEST_F(HostRecords, AFailedSeekCostsOnlyItsOwnWordAndTheWordsReachTheDisk) {
  const std::string original = exitinfo_bytes(300, 4, 500, 600);
  dir.write(kExitInfoName, original);
  int seeks = 0;
  // The read's seek, then the write-back's: the one before upload_kb fails.
  FailingFileServices second_seek(*files, [&](std::string_view call, std::string_view) {
    // Seek 1 is the read's, 2 is for today_kb, 3 for upload_kb and 4 for uploads.
    return call == "seek" && ++seeks == 3;
  });
  std::unique_ptr<Stream> exitinfo;
  ASSERT_TRUE(read_user_counters(second_seek, exitinfo));
  EXPECT_FALSE(write_back_counters(*exitinfo, UserCounters{300, 7, 8, 9}));
  // The flush comes last and is made although a word failed. This is checked before the close,
  // which would add its own entry to the calls.
  EXPECT_EQ(second_seek.calls.back(), std::string("flush ") + kExitInfoName);
  exitinfo->close();
  const std::string stored = dir.read(kExitInfoName);
  EXPECT_EQ(get_word(stored, kTodayKbOffset), 9);
  EXPECT_EQ(get_word(stored, kUploadKbOffset), 500);
  EXPECT_EQ(get_word(stored, kUploadsOffset), 7);
}

TEST_F(HostRecords, AReadErrorIsNoRecord) {
  dir.write(kExitInfoName, exitinfo_bytes(300, 4, 500, 600));
  dir.write(kConfigName, config_bytes("C:\\RA\\RA.LOG", 1));
  // Each read of each file failing in turn: a record made of it would hold zeros for
  // values the file has.
  for (const char* name : {kExitInfoName, kConfigName}) {
    // The bound need not match the number of reads: a round whose failing read is never reached
    // expects both records to be read normally.
    for (int failing = 0; failing < 4; ++failing) {
      SCOPED_TRACE(std::string(name) + " read " + std::to_string(failing));
      int reads = 0;
      FailingFileServices failing_reads(*files, [&](std::string_view call, std::string_view path) {
        return call == "read" && path == name && reads++ == failing;
      });
      std::unique_ptr<Stream> exitinfo;
      std::optional<UserCounters> counters = read_user_counters(failing_reads, exitinfo);
      std::optional<HostSettings> settings = read_host_settings(failing_reads);
      // `reads` passes `failing` only if that read took place. If a file took two reads, `failing`
      // 3 would leave `reads` at 2 and nothing would have failed.
      bool failed = reads > failing;
      // Only the record whose read failed may be missing; the other must still be there. The names
      // are compared as text, not as pointers.
      EXPECT_EQ(counters.has_value(), !(failed && name == std::string(kExitInfoName)));
      EXPECT_EQ(exitinfo != nullptr, counters.has_value());
      EXPECT_EQ(settings.has_value(), !(failed && name == std::string(kConfigName)));
    }
  }
}

// --- read_host_settings ------------------------------------------------------------------

TEST_F(HostRecords, LogStyleByteOneIsTheDayHeaderLayout) {
  struct Case {
    std::uint8_t style_byte;
    LogStyle style;
  };
  // Only 1 selects the day header; neighbouring values and the largest byte fall back to dated
  // lines, and the path is the same throughout.
  const Case cases[] = {{1, LogStyle::kDayHeader},
                        {0, LogStyle::kDatedLine},
                        {2, LogStyle::kDatedLine},
                        {49, LogStyle::kDatedLine},
                        {255, LogStyle::kDatedLine}};
  for (const auto& c : cases) {
    dir.write(kConfigName, config_bytes("C:\\RA\\RA.LOG", c.style_byte));
    auto settings = read_host_settings(*files);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->log_style, c.style) << int{c.style_byte};
    EXPECT_EQ(settings->log_path, "C:\\RA\\RA.LOG");
  }
}

TEST_F(HostRecords, ShortConfigGivesWhatItHolds) {
  const std::string full = config_bytes(" c:\\Logs\\ra.log ", 1);
  struct Case {
    std::size_t size;
    std::string log_path;
    LogStyle style;
  };
  // A short CONFIG.RA still gives settings, unlike a short EXITINFO.BBS. At 1547 bytes the style
  // byte is just missing, so the style is the default although the full image has 1. At 1415 the
  // field holds its length byte and four characters, and the path ends there instead of being
  // filled out with zeros. The spaces around the path are kept.
  const Case cases[] = {
      {kLogStyleOffset + 1, " c:\\Logs\\ra.log ", LogStyle::kDayHeader},
      {kLogStyleOffset, " c:\\Logs\\ra.log ", LogStyle::kDatedLine},
      {kLogPathOffset + 1 + 4, " c:\\", LogStyle::kDatedLine},
      {kLogPathOffset, "", LogStyle::kDatedLine},
      {0, "", LogStyle::kDatedLine},
  };
  for (const auto& c : cases) {
    dir.write(kConfigName, full.substr(0, c.size));
    auto settings = read_host_settings(*files);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->log_path, c.log_path) << c.size;
    EXPECT_EQ(settings->log_style, c.style) << c.size;
  }
}

TEST_F(HostRecords, ConfigIsClosedAfterReading) {
  dir.write(kConfigName, config_bytes("RA.LOG", 0));
  // No callback, so no call is made to fail and the wrapper only records them.
  FailingFileServices watched(*files, nullptr);
  ASSERT_TRUE(read_host_settings(watched));
  EXPECT_EQ(watched.calls.back(), std::string("close ") + kConfigName);
}

TEST_F(HostRecords, MissingConfigIsNoSettings) { EXPECT_FALSE(read_host_settings(*files)); }

// Plain arithmetic on the counters, so no fixture or file is needed.
TEST(RemovedUpload, IsTakenOutOfTheCountersWithinTheirRange) {
  struct Case {
    UserCounters before;
    std::int64_t size;
    UserCounters after;
  };
  // Counters are given as security, uploads, upload_kb, today_kb. 4 * 1024 + 1023 bytes is 4 whole
  // K: 100 becomes 96 and 50 becomes 54. 1023 bytes is 0 K, yet still one upload less. A negative
  // today_kb is raised like any other: -5 + 2 = -3. The last size is 4,194,309 K; cut to 32 bits
  // it would pass for 5 K.
  const Case cases[] = {
      {{10, 5, 100, 50}, 4 * 1024 + 1023, {10, 4, 96, 54}},
      {{10, 5, 100, 50}, 1023, {10, 4, 100, 50}},
      // Neither uploads nor upload_kb goes below 0; today_kb stops at 32767.
      {{10, 0, 10, 0}, 20 * 1024, {10, 0, 0, 20}},
      {{10, 1, 32767, 32767}, 1024, {10, 0, 32766, 32767}},
      // A value already below 0 is left as it is.
      {{10, -3, -32768, -5}, 2048, {10, -3, -32768, -3}},
      // The kilobytes are not cut to 16 bits: 64 MB is 65,536 K, not 0.
      {{10, 5, 30000, 0}, 64 * 1024 * 1024, {10, 4, 0, 32767}},
      {{10, 5, 30000, 0}, (std::int64_t{1} << 32) + 5 * 1024, {10, 4, 0, 32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    UserCounters counters = c.before;
    take_out_removed_upload(counters, c.size);
    EXPECT_EQ(counters.security, c.after.security);
    EXPECT_EQ(counters.uploads, c.after.uploads);
    EXPECT_EQ(counters.upload_kb, c.after.upload_kb);
    EXPECT_EQ(counters.today_kb, c.after.today_kb);
  }
}

}  // namespace
}  // namespace morvelix
