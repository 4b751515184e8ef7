/*
 * Tests the upload-log scan from its smallest parts upwards: the markers cut from a last-run
 * stamp, the splitting of an entry line, and then whole scans. Most scans run over an in-memory
 * stream that can hand out the log line by line, in pairs of lines or all at once, and the results
 * must agree, because the scanner may skip stretches only when it sees several lines together. The
 * last tests read real files through the file services, where text mode drops carriage returns and
 * stops at a Ctrl-Z. They compare the entries with a line-by-line scan of the already translated
 * text.
 */
#include "dupes/log_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles.h"

namespace morvelix {
namespace {

// The usual previous run. Its day marker is "> 03 Jan " in dated lines and "----------  Thu 03 Jan
// 91" in day headers, and entries of that day count from 14:05:09 on.
constexpr char kStampText[] = "Thu Jan 03 14:05:09 1991\n";

// Text shorter than the stamp leaves zero bytes behind it, and longer text is cut. An empty text
// therefore gives an all-zero stamp, whose pieces all end at once when markers are built.
LastRunStamp stamp_of(std::string_view text) {
  LastRunStamp stamp{};
  std::copy_n(text.begin(), std::min(text.size(), stamp.size()), stamp.begin());
  return stamp;
}

// A log held in memory, giving its lines as they stand (no text-mode rules) and counting
// the lines given; read gives runs of `lines_per_run` lines (0: all that are left).
class MemoryLog : public Stream {
 public:
  // `largest_read` caps a single read, so that a line can be delivered in several parts; by
  // default only the caller's buffer and the run of lines limit a read.
  explicit MemoryLog(std::string bytes, std::size_t lines_per_run = 1,
                     std::size_t largest_read = std::string::npos)
      : bytes_(std::move(bytes)), lines_per_run_(lines_per_run), largest_read_(largest_read) {}
  // The next `lines_per_run` lines (0: all that are left), as far as `size` allows.
  std::size_t read(char* buffer, std::size_t size) override {
    // `end` moves over whole lines first, and the byte limits are applied afterwards. A read can
    // thus stop inside a line, and the next one goes on from there.
    std::size_t end = at_;
    for (std::size_t taken = 0;
         end < bytes_.size() && (lines_per_run_ == 0 || taken < lines_per_run_); ++taken) {
      // A line delivered in parts is counted once for each read that touches it, so the counter is
      // exact only while lines fit into one read.
      ++lines_read;
      std::size_t newline = bytes_.find('\n', end);
      end = newline == std::string::npos ? bytes_.size() : newline + 1;
    }
    const std::size_t count = std::min({size, end - at_, largest_read_});
    bytes_.copy(buffer, count, at_);
    at_ += count;
    return count;
  }
  // The line keeps its newline and is a view into bytes_, valid as long as this object is. The
  // counter also rises on the call that finds the end.
  bool read_line(std::string_view& line) override {
    ++lines_read;
    if (at_ >= bytes_.size()) return false;
    std::size_t end = bytes_.find('\n', at_);
    end = end == std::string::npos ? bytes_.size() : end + 1;
    line = std::string_view(bytes_).substr(at_, end - at_);
    at_ = end;
    return true;
  }
  bool write(std::string_view) override { return false; }
  bool seek(std::int64_t) override { return false; }
  bool flush(bool) override { return false; }
  bool close() override { return true; }
  // Never failing matters to scan_log: it takes a last line without a newline only when the stream
  // has not failed.
  bool failed() const override { return false; }
  // Public so that a handler can see, in the middle of a scan, how far the log has been read.
  int lines_read = 0;

 private:
  std::string bytes_;
  std::size_t lines_per_run_;
  std::size_t largest_read_;
  std::size_t at_ = 0;
};

// An upload entry line: `lead` (time, or day and time), the word, and the path after "] ".
std::string upload(std::string_view lead, std::string_view path) {
  // The bracketed speed supplies the last ']' and the blank after it is the one character passed
  // over, so the entry's path is exactly `path`.
  return std::string(lead) + " Upload by Ann Lee [2400 cps] " + std::string(path) + "\n";
}

// One scan with a fresh scanner, since the latches are never reset. It also expects scan_log to
// report the end of the log, as this handler never stops it.
std::vector<std::string> scanned_paths(LogStyle style, std::string_view stamp_text,
                                       const std::string& log_text, std::size_t lines_per_run) {
  MemoryLog log(log_text, lines_per_run);
  LogScanner scanner(stamp_of(stamp_text), style);
  std::vector<std::string> paths;
  EXPECT_TRUE(scan_log(log, scanner, [&](const UploadEntry& entry) {
    paths.push_back(entry.full_path);
    return true;
  }));
  return paths;
}

// The paths scanned from `log_text` given line by line, checked to be the same when the
// log comes in runs of two lines and all in one run (where the scanner passes over lines).
std::vector<std::string> scanned_paths(LogStyle style, std::string_view stamp_text,
                                       const std::string& log_text) {
  // Runs of one line are the reference: the scanner then gets each line alone and has nothing to
  // gain by skipping. Longer runs make it search across lines, where a wrong offset would lose or
  // add entries.
  std::vector<std::string> paths = scanned_paths(style, stamp_text, log_text, 1);
  EXPECT_EQ(scanned_paths(style, stamp_text, log_text, 2), paths) << "in runs of two lines";
  EXPECT_EQ(scanned_paths(style, stamp_text, log_text, 0), paths) << "in one run";
  return paths;
}

// The stamp's order is weekday, month, day, time, year, while a day header has the day before the
// month and only the last two digits of the year. Both markers are therefore put together from
// pieces, and a zero byte cuts short only the piece it lies in.
TEST(LogScanMarkers, CutFromTheStamp) {
  struct Case {
    const char* name;
    std::string stamp;
    LogStyle style;
    std::string day_marker;
    std::string time_threshold;
  };
  // The literal is split because "\03" would be read as a single octal escape, and the length is
  // given because the zero would otherwise end the string. The zero replaces the first digit of
  // the day at position 8, so the day piece is empty and the header marker runs straight on to
  // "Jan ".
  const std::string damaged_day = std::string(
      "Thu Jan \0"
      "3 14:05:09 1991\n",
      25);
  // Here the zero stands at position 15, inside the time that begins at 11, so the threshold keeps
  // only "14:0". Any time from 14:00 to 14:09 on that day then passes the shortened comparison.
  const std::string damaged_time = std::string(
      "Thu Jan 03 14:0\0"
      ":09 1991\n",
      25);
  const Case cases[] = {
      {"worked example", kStampText, LogStyle::kDayHeader, "----------  Thu 03 Jan 91",
       "> 14:05:09"},
      {"worked example", kStampText, LogStyle::kDatedLine, "> 03 Jan ", "> 03 Jan 14:05:09"},
      {"empty stamp", "", LogStyle::kDayHeader, "----------  ", "> "},
      {"empty stamp", "", LogStyle::kDatedLine, "> ", "> "},
      {"zero in the day", damaged_day, LogStyle::kDayHeader, "----------  Thu Jan 91",
       "> 14:05:09"},
      {"zero in the day", damaged_day, LogStyle::kDatedLine, "> Jan ", "> Jan 14:05:09"},
      {"zero in the time", damaged_time, LogStyle::kDatedLine, "> 03 Jan ", "> 03 Jan 14:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Markers markers = build_markers(stamp_of(c.stamp), c.style);
    EXPECT_EQ(markers.day_marker, c.day_marker);
    EXPECT_EQ(markers.time_threshold, c.time_threshold);
  }
}

TEST(LogScanSplit, BaseName) {
  // Leading dots belong to the base name: in "..A.B" the search for the ending dot starts at 'A',
  // which gives "..A". A name of dots alone has no such character and is kept whole.
  const std::pair<const char*, const char*> cases[] = {
      {"GAME.ZIP", "GAME"}, {"A.B.C", "A"}, {".X", ".X"},  {"..A.B", "..A"},
      {"README", "README"}, {"...", "..."}, {"A..B", "A"}, {"", ""},
  };
  for (const auto& [file_name, base] : cases) EXPECT_EQ(base_name_of(file_name), base) << file_name;
}

TEST(LogScanSplit, PathAfterTheLastBracket) {
  struct Case {
    std::string line;
    bool yields;
    std::string full_path, upload_dir, file_name, base_name;
  };
  // A directory of 204 characters shows that no fixed path length cuts the text.
  const std::string long_dir = "C:\\" + std::string(200, 'D') + "\\";
  // The character after the last ']' is passed over whatever it is, so "]xC:/up/Game.Zip" yields
  // the path from 'C' on. "[x]\" yields nothing, because its only backslash is that character and
  // no path is left. A path ending in a separator does yield an entry, with an empty file name.
  // Neither the time nor the upload word is tested by this function.
  const Case cases[] = {
      {"> 14:20:31 Upload [x] C:\\UP\\GAME.ZIP", true, "C:\\UP\\GAME.ZIP", "C:\\UP\\", "GAME.ZIP",
       "GAME"},
      {"> Upload [a] [b]xC:/up/Game.Zip", true, "C:/up/Game.Zip", "C:/up/", "Game.Zip", "Game"},
      {"> Upload ] C:\\UP/SUB\\A.B.C", true, "C:\\UP/SUB\\A.B.C", "C:\\UP/SUB\\", "A.B.C", "A"},
      {"> Upload ] \\..A.B", true, "\\..A.B", "\\", "..A.B", "..A"},
      {"> Upload ] C:\\UP\\", true, "C:\\UP\\", "C:\\UP\\", "", ""},
      {"> Upload ] " + long_dir + "F.ZIP", true, long_dir + "F.ZIP", long_dir, "F.ZIP", "F"},
      {"> Upload C:\\UP\\GAME.ZIP", false, "", "", "", ""},
      {"> Upload [x] GAME.ZIP", false, "", "", "", ""},
      {"> Upload [x]", false, "", "", "", ""},
      {"> Upload [x] ", false, "", "", "", ""},
      {"> Upload [x]\\", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<UploadEntry> entry = parse_upload_line(c.line);
    // An assertion that stops the test, since the checks below read the entry.
    ASSERT_EQ(entry.has_value(), c.yields);
    if (!entry) continue;
    EXPECT_EQ(entry->full_path, c.full_path);
    EXPECT_EQ(entry->upload_dir, c.upload_dir);
    EXPECT_EQ(entry->file_name, c.file_name);
    EXPECT_EQ(entry->base_name, c.base_name);
  }
}

// One whole scan: `paths` lists the full paths of the expected entries in the order of the log.
struct ScanCase {
  const char* name;
  LogStyle style;
  std::string stamp;
  std::string log;
  std::vector<std::string> paths;
};

void expect_scans(const std::vector<ScanCase>& cases) {
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is scanned three times by this call, in runs of one line, of two lines and in one
    // run.
    EXPECT_EQ(scanned_paths(c.style, c.stamp, c.log), c.paths);
  }
}

// A line of the stamp's day ends the wait even when its own time is too early, as the 09:00:00
// login does. After that, 14:05:08 differs from the threshold in its last digit and sorts before
// it, while 14:05:09 equals it and counts. An entry of 05 Jan standing before the first line of 03
// Jan is ignored, because later days are looked for only once the wait is over.
TEST(LogScanDatedLine, SinceThePreviousRun) {
  // Text order alone would fail across months: "> 03 Feb" sorts before "> 03 Jan" because 'F' is
  // less than 'J', and "> 01 Feb" sorts before "> 31 Jan". Those entries count only through the
  // later-day latch. A line without a dated lead is still compared bytewise, so one starting with
  // 'Z' (5Ah) passes '>' (3Eh) and one starting with '+' (2Bh) does not. With an empty stamp both
  // markers are "> ", which rejects '<' before the latch and '=' after it.
  expect_scans({
      {"same day: at or after the stamp's second",
       LogStyle::kDatedLine,
       kStampText,
       upload("> 02 Jan 15:00:00", "C:\\UP\\BEFORE.ZIP") + "> 03 Jan 09:00:00 Login Ann\n" +
           upload("> 03 Jan 14:05:08", "C:\\UP\\EARLIER.ZIP") +
           upload("> 03 Jan 14:05:09", "C:\\UP\\SAME.ZIP") +
           upload("> 03 Jan 20:00:00", "C:\\UP\\LATER.ZIP"),
       {"C:\\UP\\SAME.ZIP", "C:\\UP\\LATER.ZIP"}},
      {"no line begins with the day",
       LogStyle::kDatedLine,
       kStampText,
       upload("> 02 Jan 15:00:00", "C:\\UP\\A.ZIP") + upload("> 04 Jan 15:00:00", "C:\\UP\\B.ZIP") +
           upload(">  03 Jan 15:00:00", "C:\\UP\\C.ZIP"),
       {}},
      {"empty log", LogStyle::kDatedLine, kStampText, "", {}},
      {"later day of the same month",
       LogStyle::kDatedLine,
       kStampText,
       "> 03 Jan 09:00:00 Login\n" + upload("> 04 Jan 08:00:00", "C:\\UP\\A.ZIP") +
           upload("> 05 Jan 01:00:00", "C:\\UP\\B.ZIP"),
       {"C:\\UP\\A.ZIP", "C:\\UP\\B.ZIP"}},
      {"03 Feb after 03 Jan",
       LogStyle::kDatedLine,
       kStampText,
       "> 03 Jan 09:00:00 Login\n" + upload("> 03 Feb 10:00:00", "C:\\UP\\FEB.ZIP") +
           upload("> 03 Mar 10:00:00", "C:\\UP\\MAR.ZIP"),
       {"C:\\UP\\FEB.ZIP", "C:\\UP\\MAR.ZIP"}},
      {"01 Feb after 31 Jan",
       LogStyle::kDatedLine,
       "Thu Jan 31 23:00:00 1991\n",
       upload("> 31 Jan 22:00:00", "C:\\UP\\EVENING.ZIP") +
           upload("> 01 Feb 01:00:00", "C:\\UP\\NIGHT.ZIP"),
       {"C:\\UP\\NIGHT.ZIP"}},
      {"a later day's entry latches on a non-upload line too",
       LogStyle::kDatedLine,
       kStampText,
       "> 03 Jan 15:00:00 Login\n> 04 Jan 00:00:01 Logoff\n" +
           upload("> 01 Feb 10:00:00", "C:\\UP\\A.ZIP"),
       {"C:\\UP\\A.ZIP"}},
      {"other days before the stamp's day do not latch",
       LogStyle::kDatedLine,
       kStampText,
       upload("> 05 Jan 10:00:00", "C:\\UP\\OLD.ZIP") + "> 03 Jan 09:00:00 Login\n" +
           upload("> 03 Jan 10:00:00", "C:\\UP\\EARLY.ZIP"),
       {}},
      {"the word Upload exactly, between blanks",
       LogStyle::kDatedLine,
       kStampText,
       "> 03 Jan 15:00:00 Uploaded by Ann [x] C:\\UP\\A.ZIP\n"
       "> 03 Jan 15:00:01 File (Upload) [x] C:\\UP\\B.ZIP\n"
       "> 03 Jan 15:00:02 File upload by Ann [x] C:\\UP\\C.ZIP\n"
       "> 03 Jan 15:00:03 Upload by Ann C:\\UP\\D.ZIP\n" +
           upload("> 03 Jan 15:00:04", "C:\\UP\\E.ZIP"),
       {"C:\\UP\\E.ZIP"}},
      {"first byte after or before '>'",
       LogStyle::kDatedLine,
       kStampText,
       "> 03 Jan 15:00:00 Login\n" + upload("Z", "C:\\UP\\LETTER.ZIP") +
           upload("+", "C:\\UP\\PLUS.ZIP") + upload(" >", "C:\\UP\\BLANK.ZIP"),
       {"C:\\UP\\LETTER.ZIP"}},
      {"empty stamp: every entry from the first '> ' line",
       LogStyle::kDatedLine,
       "",
       upload("< 01 Jan 10:00:00", "C:\\UP\\A.ZIP") + upload("> 01 Jan 10:00:00", "C:\\UP\\B.ZIP") +
           upload("> 31 Dec 00:00:00", "C:\\UP\\C.ZIP") + upload("=", "C:\\UP\\D.ZIP"),
       {"C:\\UP\\B.ZIP", "C:\\UP\\C.ZIP"}},
  });
}

TEST(LogScanDayHeader, SinceThePreviousRun) {
  // Entries under a header carry only a time, so the header decides their day. Under this one they
  // count from the stamp's time on; under the next one, 09:00:00 counts although it is earlier
  // than 14:05:09.
  const std::string day3 = "----------  Thu 03 Jan 91\n";
  const std::string day4 = "----------  Fri 04 Jan 91\n";
  // The year is part of the marker, so headers of 1990 neither end the wait nor set the later-day
  // latch. The header line itself starts with '-' (2Dh), below the '>' of the threshold, and fails
  // the time test even when it holds the upload word and a path. For an empty stamp no date can be
  // read, the marker shrinks to the bare header lead, and the first header of any date ends the
  // wait.
  expect_scans({
      {"worked example and the following day",
       LogStyle::kDayHeader,
       kStampText,
       upload("> 23:00:00", "C:\\UP\\BEFORE.ZIP") + day3 + upload("> 09:00:00", "C:\\UP\\A.ZIP") +
           upload("> 14:05:09", "C:\\UP\\B.ZIP") + day4 + upload("> 09:00:00", "C:\\UP\\C.ZIP") +
           upload("> 15:00:00", "C:\\UP\\D.ZIP"),
       {"C:\\UP\\B.ZIP", "C:\\UP\\C.ZIP", "C:\\UP\\D.ZIP"}},
      {"next morning after a 23:00 run",
       LogStyle::kDayHeader,
       "Thu Jan 03 23:00:00 1991\n",
       day3 + upload("> 22:00:00", "C:\\UP\\A.ZIP") + upload("> 23:30:00", "C:\\UP\\B.ZIP") + day4 +
           upload("> 06:00:00", "C:\\UP\\C.ZIP"),
       {"C:\\UP\\B.ZIP", "C:\\UP\\C.ZIP"}},
      {"another year's header neither reaches the day nor latches",
       LogStyle::kDayHeader,
       kStampText,
       "----------  Wed 03 Jan 90\n" + upload("> 15:00:00", "C:\\UP\\A.ZIP") +
           "----------  Fri 04 Jan 90\n" + upload("> 15:00:00", "C:\\UP\\B.ZIP") + day3 +
           upload("> 10:00:00", "C:\\UP\\C.ZIP"),
       {}},
      {"the header does not pass the time test",
       LogStyle::kDayHeader,
       kStampText,
       "----------  Thu 03 Jan 91 Upload [x] C:\\UP\\A.ZIP\n",
       {}},
      {"empty stamp: every entry from the first header on",
       LogStyle::kDayHeader,
       "",
       upload("> 10:00:00", "C:\\UP\\A.ZIP") + day3 + upload("> 00:00:00", "C:\\UP\\B.ZIP") +
           upload("-> 10:00:00", "C:\\UP\\C.ZIP"),
       {"C:\\UP\\B.ZIP"}},
  });
}

// A log rotated or trimmed since the previous run no longer holds the stamp's day: a header
// of a later date then starts the count, every entry under it counting whatever its time.
TEST(LogScanDayHeader, RotatedOrTrimmedLog) {
  // The header before the stamp's day, then the stamp's own day and two later ones; leaving day3
  // out of a log imitates one that was rotated or trimmed.
  const std::string day2 = "----------  Wed 02 Jan 91\n";
  const std::string day3 = "----------  Thu 03 Jan 91\n";
  const std::string day4 = "----------  Fri 04 Jan 91\n";
  const std::string day5 = "----------  Sat 05 Jan 91\n";
  // A header `header` and, under it, an upload at 00:00:01: whether it counts is whether the
  // header's date is later than the stamp's.
  auto under = [](const std::string& header) {
    // 00:00:01 is earlier than the time of every stamp used here, so the entry can count only
    // through the later-day latch and never by passing the time test.
    return header + "\n" + upload("> 00:00:01", "C:\\UP\\A.ZIP");
  };
  const std::vector<std::string> counted = {"C:\\UP\\A.ZIP"};
  // Dates are compared as yyyymmdd numbers: 04 Jan 91 is 19910104 and ends the wait for 19910103,
  // whereas the same date under a wrong weekday is equal and does not. Two-digit years fall in
  // 1980 to 2079, so 79 first gives 1979, lies below the window and becomes 2079, while 80 stays
  // 1980. The unreadable headers are each spoilt in one place, such as a day of 32 or a missing
  // blank, and the valid header after them still works. TORN.ZIP has a late time but stands before
  // any header, so its day is unknown.
  expect_scans({
      {"the stamp's day present: as ever",
       LogStyle::kDayHeader,
       kStampText,
       day2 + upload("> 15:00:00", "C:\\UP\\OLD.ZIP") + day3 +
           upload("> 09:00:00", "C:\\UP\\EARLY.ZIP") + upload("> 15:00:00", "C:\\UP\\B.ZIP") +
           day4 + upload("> 09:00:00", "C:\\UP\\C.ZIP"),
       {"C:\\UP\\B.ZIP", "C:\\UP\\C.ZIP"}},
      {"the stamp's day gone, later days there",
       LogStyle::kDayHeader,
       kStampText,
       upload("> 23:59:59", "C:\\UP\\TORN.ZIP") + day4 + upload("> 00:10:00", "C:\\UP\\B.ZIP") +
           day5 + upload("> 09:00:00", "C:\\UP\\C.ZIP"),
       {"C:\\UP\\B.ZIP", "C:\\UP\\C.ZIP"}},
      {"only earlier days",
       LogStyle::kDayHeader,
       kStampText,
       "----------  Wed 02 Jan 91\n" + upload("> 15:00:00", "C:\\UP\\A.ZIP") +
           "----------  Thu 03 Jan 90\n" + upload("> 15:00:00", "C:\\UP\\B.ZIP") +
           "----------  Sat 31 Dec 88\n" + upload("> 15:00:00", "C:\\UP\\C.ZIP"),
       {}},
      {"the stamp's date under another weekday keeps the wait",
       LogStyle::kDayHeader,
       kStampText,
       under("----------  Wed 03 Jan 91"),
       {}},
      {"unreadable dates change nothing",
       LogStyle::kDayHeader,
       kStampText,
       under("----------  Fri 4 Jan 91") + under("----------  Fri 04 Jax 91") +
           under("----------  Fri 04 jan 91") + under("----------  Fri 32 Jan 91") +
           under("----------  Fri 00 Jan 91") + under("----------  Fri 04 Jan 9") +
           under("----------  Fri 04 Jan 9x") + under("----------  F1i 04 Jan 91") +
           under("----------  Fri-04 Jan 91") + under("---------- Fri 04 Jan 91") + day5 +
           upload("> 00:00:02", "C:\\UP\\B.ZIP"),
       {"C:\\UP\\B.ZIP"}},
      {"an unreadable stamp date leaves the wait as it was",
       LogStyle::kDayHeader,
       "Thu Jan 03 14:05:09 19x1\n",
       under("----------  Fri 04 Jan 91"),
       {}},
      {"header 79 is 2079", LogStyle::kDayHeader, kStampText, under("----------  Mon 01 Jan 79"),
       counted},
      {"header 80 is 1980",
       LogStyle::kDayHeader,
       kStampText,
       under("----------  Mon 31 Dec 80"),
       {}},
      {"header 80 after a stamp of 1979", LogStyle::kDayHeader, "Mon Dec 31 10:00:00 1979\n",
       under("----------  Tue 01 Jan 80"), counted},
      {"header 99 is 1999",
       LogStyle::kDayHeader,
       "Sat Jan 01 10:00:00 2000\n",
       under("----------  Fri 31 Dec 99"),
       {}},
      {"header 00 is 2000", LogStyle::kDayHeader, "Fri Dec 31 10:00:00 1999\n",
       under("----------  Sat 01 Jan 00"), counted},
      {"header 80 after a stamp of 2079",
       LogStyle::kDayHeader,
       "Sun Dec 31 10:00:00 2079\n",
       under("----------  Mon 01 Jan 80"),
       {}},
      {"01 Jan of the next year after 31 Dec", LogStyle::kDayHeader, "Tue Dec 31 23:00:00 1991\n",
       under("----------  Wed 01 Jan 92"), counted},
      {"01 Jan of the same year is earlier",
       LogStyle::kDayHeader,
       "Tue Dec 31 23:00:00 1991\n",
       under("----------  Tue 01 Jan 91"),
       {}},
      {"a later month is later", LogStyle::kDayHeader, kStampText,
       under("----------  Fri 01 Feb 91"), counted},
      {"dated lines carry no year: nothing changes",
       LogStyle::kDatedLine,
       kStampText,
       upload("> 04 Jan 10:00:00", "C:\\UP\\A.ZIP") + day4 +
           upload("> 05 Jan 10:00:00", "C:\\UP\\B.ZIP"),
       {}},
  });
}

// Whether the scan got past the wait for the stamp's day: what the check warns of when not.
TEST(LogScanDayReached, OnlyOnTheStampsDayOrALaterHeader) {
  struct Case {
    const char* name;
    LogStyle style;
    std::string log;
    // Whether day_reached() must be true after the scan. It does not depend on entries being
    // found: a lone header with nothing under it is enough.
    bool reached;
  };
  const Case cases[] = {
      {"day header of the stamp's day", LogStyle::kDayHeader, "----------  Thu 03 Jan 91\n", true},
      {"a later day header", LogStyle::kDayHeader, "----------  Fri 04 Jan 91\n", true},
      {"only earlier days", LogStyle::kDayHeader,
       "----------  Wed 02 Jan 91\n" + upload("> 15:00:00", "C:\\UP\\A.ZIP"), false},
      {"dated line of the stamp's day", LogStyle::kDatedLine, "> 03 Jan 09:00:00 Login\n", true},
      {"dated lines of later days only", LogStyle::kDatedLine,
       upload("> 04 Jan 10:00:00", "C:\\UP\\A.ZIP"), false},
      {"an empty log", LogStyle::kDayHeader, "", false},
  };
  for (const Case& c : cases) {
    // Both run sizes are needed: line by line the latch is set on a line handed over alone, while
    // in one run the scanner must find that line by searching and must not skip past it.
    for (std::size_t lines_per_run : {1u, 0u}) {
      MemoryLog log(c.log, lines_per_run);
      LogScanner scanner(stamp_of(kStampText), c.style);
      // A new scanner is still waiting, so a true value after the scan comes from the log.
      EXPECT_FALSE(scanner.day_reached());
      scan_log(log, scanner, [](const UploadEntry&) { return true; });
      EXPECT_EQ(scanner.day_reached(), c.reached) << c.name << ", lines per run " << lines_per_run;
    }
  }
}

TEST(LogScanLines, WholeLinesOfAnyLength) {
  const std::string day3 = "----------  Thu 03 Jan 91\n";
  const std::string long_path = "C:\\UP\\" + std::string(120, 'N') + ".ZIP";
  // In the second line of the first case the text "> 15:00:00 Upload" begins at offset 81. Cut
  // into pieces, the line could yield an entry there; taken whole, its leading 09:00:00 is too
  // early. The CR LF case relies on the scan stripping the CR itself, because the in-memory log
  // does no text-mode translation. A last line without a newline is what remains in the buffer
  // after the final read, and it is tested after the loop.
  expect_scans({
      {"a long line is one line",
       LogStyle::kDayHeader,
       kStampText,
       day3 + "> 15:00:00 " + std::string(300, 'x') + " Upload [x] C:\\UP\\LONG.ZIP\n" +
           "> 09:00:00 " + std::string(70, 'y') + "> 15:00:00 Upload [x] C:\\UP\\MID.ZIP\n",
       {"C:\\UP\\LONG.ZIP"}},
      {"a long path is kept whole",
       LogStyle::kDayHeader,
       kStampText,
       day3 + upload("> 15:00:00", long_path),
       {long_path}},
      {"the last line without line end keeps its last character",
       LogStyle::kDayHeader,
       kStampText,
       day3 + "> 15:00:00 Upload [x] C:\\UP\\GAME.ZIP",
       {"C:\\UP\\GAME.ZIP"}},
      {"CR LF line ends",
       LogStyle::kDayHeader,
       kStampText,
       "----------  Thu 03 Jan 91\r\n> 15:00:00 Upload [x] C:\\UP\\GAME.ZIP\r\n",
       {"C:\\UP\\GAME.ZIP"}},
  });
}

TEST(LogScanLines, ALineLongerThanTheBoundCountsForNothing) {
  const std::string day3 = "----------  Thu 03 Jan 91\n";
  // An upload entry whose line, without its line end, is `length` bytes long.
  auto entry_of_length = [](std::size_t length) {
    std::string tail = " Upload [x] C:\\UP\\LONG.ZIP";
    // The lead is 10 bytes and the tail 26, so a line of 65536 bytes gets 65500 filler bytes. They
    // are zeros, which shows as well that a zero byte does not end a line. `length` must be at
    // least 36, or the subtraction would wrap around.
    return "> 15:00:00" + std::string(length - 10 - tail.size(), '\0') + tail + "\n";
  };
  // A valid entry right behind the long line: it shows that the scan picks up again at the next
  // line and does not lose it together with the dropped one.
  const std::string after = "> 15:00:01 Upload [x] C:\\UP\\AFTER.ZIP\n";
  struct Case {
    std::size_t length;
    std::vector<std::string> paths;
  };
  // The bound is inclusive: 65536 bytes still count and 65537 do not. The triple length cannot fit
  // into the space kept for a carried line, so in small reads it has to be dropped while it is
  // still arriving.
  const Case cases[] = {
      {kLongestLogLine, {"C:\\UP\\LONG.ZIP", "C:\\UP\\AFTER.ZIP"}},
      {kLongestLogLine + 1, {"C:\\UP\\AFTER.ZIP"}},
      {3 * kLongestLogLine, {"C:\\UP\\AFTER.ZIP"}},
  };
  for (const Case& c : cases) {
    // Whole, and in reads of 1000 bytes, so that the line outgrows the bound on the way.
    for (std::size_t largest_read : {std::string::npos, std::size_t{1000}}) {
      SCOPED_TRACE(std::to_string(c.length) + " bytes, reads of " + std::to_string(largest_read));
      MemoryLog log(day3 + entry_of_length(c.length) + after, 0, largest_read);
      LogScanner scanner(stamp_of(kStampText), LogStyle::kDayHeader);
      std::vector<std::string> paths;
      EXPECT_TRUE(scan_log(log, scanner, [&](const UploadEntry& entry) {
        paths.push_back(entry.full_path);
        return true;
      }));
      EXPECT_EQ(paths, c.paths);
    }
  }
}

TEST(LogScanLines, EachEntryHandledBeforeTheNextLineIsRead) {
  // The default of one line per read makes lines_read a measure of progress: an entry handed over
  // late would show a higher count.
  MemoryLog log(
      "> 03 Jan 15:00:00 Upload [x] C:\\UP\\A.ZIP\n> 03 Jan 15:00:01 Login\n"
      "> 03 Jan 15:00:02 Upload [x] C:\\UP\\B.ZIP\n> 03 Jan 15:00:03 Upload [x] C:\\UP\\C.ZIP\n");
  LogScanner scanner(stamp_of(kStampText), LogStyle::kDatedLine);
  std::vector<std::pair<std::string, int>> handled;
  bool reached_end = scan_log(log, scanner, [&](const UploadEntry& entry) {
    handled.emplace_back(entry.file_name, log.lines_read);
    // Answering false at B.ZIP stops the scan there, so C.ZIP is never handled and scan_log
    // reports that the end was not reached.
    return entry.file_name != "B.ZIP";
  });
  EXPECT_FALSE(reached_end);
  // A.ZIP is handled after one line and B.ZIP after three, the login line between them having been
  // read but yielding nothing.
  const std::vector<std::pair<std::string, int>> expected = {{"A.ZIP", 1}, {"B.ZIP", 3}};
  EXPECT_EQ(handled, expected);
}

// The paths scanned from a log file holding `bytes`, read through the file services.
std::vector<std::string> scanned_file_paths(LogStyle style, const std::string& bytes) {
  // Declared first and so destroyed last: the directory outlives the open stream and the file
  // services that work in it.
  testing::TempDir dir;
  dir.write("LOGS/RA.LOG", bytes);
  std::unique_ptr<FileServices> files = make_dos_file_services({}, dir.path().string());
  // Lower case and a backslash find LOGS/RA.LOG, so the open goes through the DOS name rules and a
  // relative path starts at the temporary directory.
  std::unique_ptr<Stream> log = open_log(*files, "logs\\ra.log");
  EXPECT_TRUE(log);
  std::vector<std::string> paths;
  // A fatal assertion cannot be used in a function that returns a value, so the failed expectation
  // above is followed by a plain return, which keeps the null stream from being used.
  if (!log) return paths;
  LogScanner scanner(stamp_of(kStampText), style);
  EXPECT_TRUE(scan_log(*log, scanner, [&](const UploadEntry& entry) {
    paths.push_back(entry.full_path);
    return true;
  }));
  return paths;
}

TEST(LogScanFile, ReadInTextMode) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> paths;
  };
  // In the CR-only case the two records become one line: its start gives the time 15:00:00, which
  // passes, and its last ']' lies in the second record, so B.ZIP is the only path found.
  const Case cases[] = {
      {"CR LF line ends",
       "> 03 Jan 15:00:00 Upload [x] C:\\UP\\A.ZIP\r\n> 03 Jan 15:00:01 Upload [x] "
       "C:\\UP\\B.ZIP\r\n",
       {"C:\\UP\\A.ZIP", "C:\\UP\\B.ZIP"}},
      // Carriage returns are dropped in text mode, so CR-only line ends make one line.
      {"CR-only line ends",
       "> 03 Jan 15:00:00 Upload [x] C:\\UP\\A.ZIP\r> 03 Jan 15:00:01 Upload [x] C:\\UP\\B.ZIP\r",
       {"C:\\UP\\B.ZIP"}},
      // A CR anywhere else is dropped too, also inside the upload word.
      {"a lone CR inside a line",
       "> 03 Jan 15:00:00 Up\rload [x] C:\\UP\\A.ZIP\r\r\n> 03 Jan 15:00:01 Upload [x] "
       "C:\\UP\\B.Z\rIP\r\n",
       {"C:\\UP\\A.ZIP", "C:\\UP\\B.ZIP"}},
      {"the log ends at a Ctrl-Z",
       "> 03 Jan 15:00:00 Upload [x] C:\\UP\\A.ZIP\r\n\x1a> 03 Jan 15:00:01 Upload [x] "
       "C:\\UP\\B.ZIP\r\n",
       {"C:\\UP\\A.ZIP"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanned_file_paths(LogStyle::kDatedLine, c.bytes), c.paths) << c.name;
  }
}

TEST(LogScanFile, ABigLogGivesWhatTheLineByLineScanOfItsTextGives) {
  // Some blocks of CR LF lines with uploads among them, two lines holding a CR of their
  // own, so that some blocks are kept as read and some translated: read from the file (CR
  // LF ends left where the stream keeps them), the
  // entries are those the simple scan finds line by line in the text that text mode gives.
  std::string bytes;
  // The same log with every CR removed, which is what text mode should deliver; it holds no
  // Ctrl-Z, so nothing needs to be cut.
  std::string text;
  bytes += "----------  Thu 03 Jan 91\r\n";
  // A line is about 46 bytes, so the log comes to more than five blocks of 1 MiB. All times lie
  // between 15:10 and 15:59 on the stamp's day, after 14:05:09, so every line passes the time test
  // and the upload word decides.
  for (int i = 0; i < 120000; ++i) {
    std::string line = "> 15:" + std::to_string(10 + i % 50) + ":00  ";
    if (i % 997 == 0) {
      line += "Upload by Ann Lee [2400 cps] C:\\UP\\F" + std::to_string(i) + ".ZIP";
    } else if (i % 49999 == 0) {
      line += "Up\rload by Ann Lee [2400 cps] C:\\UP\\CR" + std::to_string(i) + ".ZIP";
    } else {
      // "Uploaded" contains the word's letters but no blank after them, so these lines must not
      // pass the search for " Upload ".
      line += "Uploaded files listed by Ann Lee";
    }
    bytes += line + "\r\n";
  }
  for (char c : bytes) {
    if (c != '\r') text += c;
  }
  // The reference scan gets one line per read, so it does not depend on block edges or on
  // searching several lines at once.
  const std::vector<std::string> expected =
      scanned_paths(LogStyle::kDayHeader, kStampText, text, 1);
  EXPECT_EQ(scanned_file_paths(LogStyle::kDayHeader, bytes), expected);
  // Multiples of 997 below 120000 number 121, zero included. Multiples of 49999 add 49999 and
  // 99998, zero having gone to the first branch. The count guards against both scans agreeing on
  // too few entries.
  EXPECT_EQ(expected.size(), 121u + 2u);
}

// `bytes` as text mode gives them: every CR dropped, the text cut at a Ctrl-Z.
std::string text_mode_of(std::string_view bytes) {
  std::string text;
  // Without a Ctrl-Z, find gives npos and substr keeps the whole text. The cut comes at the first
  // Ctrl-Z, wherever in a line it stands.
  for (char c : bytes.substr(0, bytes.find('\x1a'))) {
    if (c != '\r') text += c;
  }
  return text;
}

TEST(LogScanFile, BlocksReadAndLookedAtInOnePassGiveTextModesEntries) {
  // Logs of a few 1 MiB blocks (the size the scan reads) of CR LF lines, with what only
  // text mode may give placed at and around the blocks' edges, in each state of the scan:
  // before the stamp's day, on it and on a later day. Read from the file, the entries are
  // those of the simple line-by-line scan of the text that text mode gives.
  constexpr std::size_t kBlock = 1024 * 1024;
  const std::string day2 = "----------  Wed 02 Jan 91\r\n";
  const std::string day3 = "----------  Thu 03 Jan 91\r\n";
  const std::string day4 = "----------  Fri 04 Jan 91\r\n";
  // The time lies after the stamp's, so such an entry counts both on the stamp's day and on later
  // ones; only before the latch or after a Ctrl-Z is it left out.
  auto entry = [](std::string_view name) {
    return "> 15:00:00 Upload by Ann Lee [2400 cps] C:\\UP\\" + std::string(name) + "\r\n";
  };
  // `log` with filler lines up to `offset` and `text` there.
  auto at = [](std::string log, std::size_t offset, std::string_view text) {
    const std::string filler = "> 15:00:00 Ann Lee read message #1\r\n";
    while (log.size() + filler.size() + 3 <= offset) log += filler;
    // Padding of offset - size - 3 letters plus those three bytes ends exactly at `offset`, so
    // `text` begins there at the start of a line. If the log has already passed the offset, `text`
    // is simply appended.
    if (log.size() + 3 <= offset) log += "> " + std::string(offset - log.size() - 3, 'x') + "\n";
    log += text;
    return log;
  };
  // The offset of the upload word in an entry line.
  const std::size_t word = std::string_view(entry("A")).find(" Upload ");
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> names;
  };
  const std::string later = day2 + day3 + day4;  // a later day from the start
  // Offsets are counted in file bytes. Starting an entry at kBlock - word - 4 leaves four bytes of
  // " Upload " before the edge and four after it; at 2 * kBlock - word - 1 only the leading blank
  // comes before. In the last case the CR is the final byte of the first block and its LF opens
  // the second. The Ctrl-Z cases put entries on both sides of the mark, and only those before it
  // may be found.
  const Case cases[] = {
      {"CR LF lines only, an entry beginning a block",
       at(at(later, kBlock, entry("A")), 2 * kBlock + 77, entry("B")),
       {"A", "B"}},
      {"an entry begun in one block, its upload word in the next",
       at(later, kBlock - 5, entry("A")),
       {"A"}},
      {"the upload word across two blocks",
       at(at(later, kBlock - word - 4, entry("A")), 2 * kBlock - word - 1, entry("B")),
       {"A", "B"}},
      {"a day header across two blocks",
       at(at(at(day2, kBlock - 8, day3), kBlock + 40, entry("A")), kBlock + 2000, entry("B")),
       {"A", "B"}},
      {"a lone CR in a later block",
       at(at(later, kBlock + 100, "lo\rne\r\n"), kBlock + 5000, entry("A")),
       {"A"}},
      {"a lone CR inside the upload word",
       at(at(later, kBlock + 300, "> 10:00:00 Up\rload [x] C:\\UP\\CR.ZIP\r\n"), 2 * kBlock + 10,
          entry("B")),
       {"CR.ZIP", "B"}},
      {"a lone CR inside a day header",
       at(at(day2 + entry("OLD"), kBlock + 1000, "----------  Thu 03 J\ran 91\r\n" + entry("A")),
          2 * kBlock + 500, day4 + entry("B")),
       {"A", "B"}},
      {"a Ctrl-Z before an entry of a later block",
       at(at(at(later, kBlock - 200, entry("A")), kBlock + 500, "\x1a"), kBlock + 1000, entry("B")),
       {"A"}},
      {"a Ctrl-Z after an entry of a later block",
       at(at(at(later, kBlock + 100, entry("A")), kBlock + 5000, "\x1a"), 2 * kBlock + 10,
          entry("C")),
       {"A"}},
      {"a Ctrl-Z before the stamp's day",
       at(at(day2, kBlock + 10, "\x1a"), kBlock + 100, day3 + entry("A")),
       {}},
      {"a CR LF cut by a block's end",
       at(at(later, kBlock - 1 - (entry("A").size() - 2), entry("A")), kBlock + 3000, entry("B")),
       {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    for (const std::string& name : c.names) expected.push_back("C:\\UP\\" + name);
    // The reference scan is itself checked against the names written in the case, so a mistake
    // common to both ways of reading cannot go unnoticed.
    EXPECT_EQ(scanned_paths(LogStyle::kDayHeader, kStampText, text_mode_of(c.bytes), 1), expected);
    EXPECT_EQ(scanned_file_paths(LogStyle::kDayHeader, c.bytes), expected);
  }
}

TEST(LogScanFile, NoLogToOpen) {
  testing::TempDir dir;
  std::unique_ptr<FileServices> files = make_dos_file_services({}, dir.path().string());
  // The directory is empty, so the open fails and gives null; the empty path below gives null
  // without any open being tried.
  EXPECT_FALSE(open_log(*files, "RA.LOG"));
  EXPECT_FALSE(open_log(*files, ""));
}

}  // namespace
}  // namespace morvelix
