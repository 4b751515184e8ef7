/*
 * Tests how the stamp is formatted, read and replaced, using files in a temporary directory and a
 * wrapper that makes chosen file calls fail. Expected stamps come in two forms: 26 bytes in
 * memory, and 27 on disk with the newline as CR LF. The failure tests follow a write from the
 * temporary file, to writing over the stamp in place, to leaving the old stamp alone, and check
 * both the stamp returned and the bytes left behind.
 */
#include "data/stamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::FailingFileServices;
using testing::make_time;
using testing::TempDir;

// Passing the size keeps all 26 bytes, the closing zero among them.
std::string text_of(const LastRunStamp& stamp) { return std::string(stamp.data(), stamp.size()); }

// The stamp as it lies in the file: the newline stored as CR LF.
std::string on_disk(const LastRunStamp& stamp) {
  // 24 characters, two bytes for the newline and the zero byte make the 27 stored bytes.
  std::string text = text_of(stamp);
  return text.substr(0, 24) + "\r\n" + std::string(1, '\0');
}

struct FormatCase {
  std::tm time;
  const char* text;
};

TEST(StampFormat, EnglishNamesTwoDigitFieldsNewlineAndZero) {
  // The day name comes from `tm_wday`; format_stamp does not work it out from the date. Small days
  // and hours check the leading zeros.
  const FormatCase cases[] = {
      {make_time(1991, 1, 2, 9, 5, 7), "Wed Jan 02 09:05:07 1991"},
      {make_time(1991, 1, 3, 14, 5, 9), "Thu Jan 03 14:05:09 1991"},
      {make_time(2000, 2, 29, 0, 0, 0), "Tue Feb 29 00:00:00 2000"},
      {make_time(2023, 12, 31, 23, 59, 59), "Sun Dec 31 23:59:59 2023"},
      {make_time(2024, 6, 1, 12, 30, 1), "Sat Jun 01 12:30:01 2024"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(format_stamp(c.time)), std::string(c.text) + "\n" + std::string(1, '\0'))
        << c.text;
  }
}

TEST(StampText, EndsAtTheNewlineOrTheFirstZeroByte) {
  EXPECT_EQ(stamp_text(format_stamp(make_time(1991, 1, 3, 14, 5, 9))), "Thu Jan 03 14:05:09 1991");
  // Three bytes followed by zeros, as a stamp read from a three-byte file would be.
  LastRunStamp short_file{};
  for (std::size_t i = 0; i < 3; ++i) short_file[i] = "Thu"[i];
  EXPECT_EQ(stamp_text(short_file), "Thu");
  // With neither a newline nor a zero byte to find, the search gives npos and all 26 bytes are the
  // text.
  LastRunStamp no_end;
  no_end.fill('x');
  EXPECT_EQ(stamp_text(no_end), std::string(kStampSize, 'x'));
}

TEST(StampFormat, FiveDigitYearKeepsTheLayout) {
  std::tm time = make_time(2024, 6, 1, 12, 30, 1);
  // The five-digit year makes 25 characters before the newline. Only the first 24 are kept, so the
  // year loses its last digit and the newline stays at index 24.
  time.tm_year = 12345 - 1900;
  LastRunStamp stamp = format_stamp(time);
  EXPECT_EQ(text_of(stamp).substr(0, 24), "Sat Jun 01 12:30:01 1234");
  EXPECT_EQ(stamp[24], '\n');
  EXPECT_EQ(stamp[25], '\0');
}

// Gives each test its own directory. `dir` must be declared before `files`, which is built from
// its path, as members are initialised in order of declaration. The two times differ, so an old
// stamp can be told from a new one.
class StampFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<FileServices> files = make_dos_file_services({}, dir.path().string());
  std::tm earlier = make_time(1991, 1, 3, 14, 5, 9);
  std::tm now = make_time(1991, 1, 4, 8, 0, 1);
};

TEST_F(StampFile, FirstRunCreatesTheFileAndGivesNow) {
  // With no file to read, the current time is both what is stored and what is returned.
  LastRunStamp stamp = load_and_advance_stamp(*files, now);
  EXPECT_EQ(stamp, format_stamp(now));
  std::string stored = dir.read(kStampFileName);
  EXPECT_EQ(stored.size(), 27u);
  EXPECT_EQ(stored, std::string("Fri Jan 04 08:00:01 1991\r\n") + std::string(1, '\0'));
}

TEST_F(StampFile, NextRunReadsBackWhatTheLastOneWrote) {
  load_and_advance_stamp(*files, earlier);
  LastRunStamp stamp = load_and_advance_stamp(*files, now);
  EXPECT_EQ(stamp, format_stamp(earlier));
  EXPECT_EQ(dir.read(kStampFileName), on_disk(format_stamp(now)));
}

TEST_F(StampFile, ReadsTheFirstBytesInTextModeZerosAfter) {
  struct Case {
    std::string stored;
    std::string read;  // the stamp's leading bytes; the rest are zero
  };
  // Text mode turns CR LF into a newline and ends at the byte 0x1A. The last case is cut at 26
  // bytes: 24 characters, then " a".
  const Case cases[] = {
      {"", ""},
      {"Wed Jan", "Wed Jan"},
      {"Wed\r\nJan", "Wed\nJan"},
      {"Wed\x1aJan 02", "Wed"},
      {"Thu Jan 03 14:05:09 1991\r\n" + std::string(1, '\0') + "more text",
       "Thu Jan 03 14:05:09 1991\n" + std::string(1, '\0')},
      {"Thu Jan 03 14:05:09 1991 and more", "Thu Jan 03 14:05:09 1991 a"},
  };
  for (const auto& c : cases) {
    dir.write(kStampFileName, c.stored);
    std::string expected = c.read + std::string(kStampSize - c.read.size(), '\0');
    EXPECT_EQ(text_of(load_and_advance_stamp(*files, now)), expected) << c.stored;
    // However long the old file was, nothing of it is left after the new stamp.
    EXPECT_EQ(dir.read(kStampFileName), on_disk(format_stamp(now))) << c.stored;
  }
}

TEST_F(StampFile, UnwritableFileIsLeftAsItIs) {
  load_and_advance_stamp(*files, earlier);
  const std::string before = dir.read(kStampFileName);
  // The first open is the read of the old stamp, the second the update open in write_stamp, which
  // returns at once when that fails. A count still at 2 afterwards shows that no further open was
  // tried.
  int opens = 0;
  FailingFileServices read_only(*files, [&](std::string_view call, std::string_view) {
    return call == "open" && ++opens == 2;  // the open for writing
  });
  EXPECT_EQ(load_and_advance_stamp(read_only, now), format_stamp(earlier));
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(dir.read(kStampFileName), before);
}

TEST_F(StampFile, AFailedWriteLeavesAWholeStampAndNoTemporary) {
  const std::string before = on_disk(format_stamp(earlier));
  // Every write failing keeps the old stamp; a failed flush or replace of the new file
  // leaves the stamp written over in place.
  const std::pair<const char*, std::string> cases[] = {{"write", before},
                                                       {"flush", on_disk(format_stamp(now))},
                                                       {"replace", on_disk(format_stamp(now))}};
  // A failing write stops the temporary file and then the attempt in place, before a byte of the
  // old stamp changes. A failing flush also hits both, but in place the bytes are already written
  // by then, and write_stamp does not look at that flush's result.
  for (const auto& [failing, left] : cases) {
    SCOPED_TRACE(failing);
    // Puts the old stamp back, since the case before may have advanced it.
    dir.write(kStampFileName, before);
    FailingFileServices faulty(*files,
                               [failing_call = failing](std::string_view call, std::string_view) {
                                 return call == failing_call;
                               });
    EXPECT_EQ(load_and_advance_stamp(faulty, now), format_stamp(earlier));
    EXPECT_EQ(dir.read(kStampFileName), left);
    EXPECT_EQ(dir.tree().size(), 1u);  // the stamp alone: no temporary file
  }
}

TEST_F(StampFile, ADirectoryThatTakesNoNewFileStillGetsTheStampAdvancedInPlace) {
  load_and_advance_stamp(*files, earlier);
  // Replacing fails at its first step, so the stamp goes through the stream that write_stamp
  // opened on the old file beforehand.
  FailingFileServices no_new_files(
      *files, [](std::string_view call, std::string_view) { return call == "create_temporary"; });
  EXPECT_EQ(load_and_advance_stamp(no_new_files, now), format_stamp(earlier));
  const LastRunStamp written = format_stamp(now);
  EXPECT_EQ(dir.read(kStampFileName), std::string(written.data(), kStampSize - 2) + "\r\n" + '\0');
}

TEST_F(StampFile, ANewFileThatCannotBeWrittenFallsBackToWritingOverInPlace) {
  // A full disk: the temporary file is made, but nothing can be written into it.
  load_and_advance_stamp(*files, earlier);
  for (const char* failing : {"write", "flush", "replace"}) {
    SCOPED_TRACE(failing);
    dir.write(kStampFileName, on_disk(format_stamp(earlier)));
    // Writes and flushes fail except on the stamp file itself, which leaves the way in place
    // working; a replace fails whatever its path. Unlike the earlier test, a failing "write"
    // therefore still ends with the new stamp.
    FailingFileServices full(*files, [&](std::string_view call, std::string_view path) {
      return call == failing && (path != kStampFileName || call == "replace");
    });
    EXPECT_EQ(load_and_advance_stamp(full, now), format_stamp(earlier));
    EXPECT_EQ(dir.read(kStampFileName), on_disk(format_stamp(now)));
    EXPECT_EQ(dir.tree().size(), 1u);  // the stamp alone: no temporary file
  }
}

TEST_F(StampFile, TheNewStampKeepsTheOwnerAndModeAndAKilledRunsTemporaryGoes) {
  load_and_advance_stamp(*files, earlier);
  const std::filesystem::path stamp_file = dir.path() / kStampFileName;
  // Only root may give a file to another owner. Other users keep their own ids, so the chown is
  // allowed, but the owner check then cannot tell a kept owner from a new file's.
  const bool may_chown = ::geteuid() == 0;
  const uid_t owner = may_chown ? 4321 : ::geteuid();
  const gid_t group = may_chown ? 8765 : ::getegid();
  ASSERT_EQ(::chown(stamp_file.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(stamp_file.c_str(), 0664), 0);
  dir.write(".MVXAB12C.TMP", "a killed run's stamp");
  // Under this mask a new file asked for with mode 0664 would get 0600, so finding 0664 afterwards
  // shows that the mode was copied from the old stamp file. The mask belongs to the whole process
  // and is put back right after the call.
  const mode_t umask_before = ::umask(077);
  EXPECT_EQ(load_and_advance_stamp(*files, now), format_stamp(earlier));
  ::umask(umask_before);
  EXPECT_EQ(dir.read(kStampFileName), on_disk(format_stamp(now)));
  // The word `struct` is needed, because `stat` also names the function.
  struct stat status {};
  ASSERT_EQ(::stat(stamp_file.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, owner);
  EXPECT_EQ(status.st_gid, group);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(status.st_mode & 07777, 0664u);
  EXPECT_FALSE(dir.exists(".MVXAB12C.TMP"));
}

}  // namespace
}  // namespace morvelix
