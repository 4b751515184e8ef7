// The upload-log scan. The log is read in blocks of whole lines; the scanner passes over the
// stretches where no line can matter by searching the run for the day marker or the upload
// word, and tests the other lines where they lie; only a line that passes every test is
// copied, into the UploadEntry it yields.
#include "dupes/log_scan.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "data/text_rules.h"
#include "data/text_search.h"

namespace morvelix {

namespace {

// The header line that opens a day in the day-header layout begins with this.
constexpr std::string_view kDayHeaderLead = "----------  ";
// Every entry line begins with this.
constexpr std::string_view kEntryLead = "> ";
// An upload entry holds this, case counting.
constexpr std::string_view kUploadWord = " Upload ";
// The log is read in blocks this big.
constexpr std::size_t kLogBlockSize = 1024 * 1024;

// Positions in the stamp text (Thu Jan 03 14:05:09 1991), as [first, first + length).
struct StampPiece {
  std::size_t first;
  std::size_t length;
};
constexpr StampPiece kWeekdayAndBlank{0, 4};
constexpr StampPiece kMonthAndBlank{4, 4};
constexpr StampPiece kDayAndBlank{8, 3};
constexpr StampPiece kTime{11, 8};
constexpr StampPiece kYearLastTwo{22, 2};
constexpr StampPiece kYear{20, 4};

// Positions in a day header (----------  Thu 03 Jan 91): the weekday, the blanks after the
// weekday, the day and the month, and the first position of the day, month and year.
constexpr StampPiece kHeaderWeekday{12, 3};
constexpr std::size_t kHeaderBlanks[] = {15, 18, 22};
constexpr std::size_t kHeaderDay = 16;
constexpr std::size_t kHeaderMonth = 19;
constexpr std::size_t kHeaderYear = 23;
// A header's two-digit year is read in the years 1980 to 2079.
constexpr int kFirstWindowYear = 1980;
constexpr int kCentury = 100;
constexpr int kLastDayOfAMonth = 31;

// Appends `piece` of `stamp`, stopping early at a zero byte.
void append_piece(std::string& text, const LastRunStamp& stamp, StampPiece piece) {
  for (std::size_t i = piece.first; i < piece.first + piece.length; ++i) {
    if (stamp[i] == '\0') return;
    text.push_back(stamp[i]);
  }
}

// Whether `line` sorts at or after `threshold` over the threshold's length, bytes compared
// unsigned; a line that ends while still equal sorts before.
bool at_or_after(std::string_view line, std::string_view threshold) {
  for (std::size_t i = 0; i < threshold.size(); ++i) {
    if (i >= line.size()) return false;
    auto a = static_cast<unsigned char>(line[i]);
    auto b = static_cast<unsigned char>(threshold[i]);
    if (a != b) return a > b;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `line` begins as a dated entry line does: '>', blank, two digits, blank, three
// letters, blank.
bool has_dated_lead(std::string_view line) {
  constexpr std::size_t kLeadLength = 11;
  if (line.size() < kLeadLength || !line.starts_with(kEntryLead)) return false;
  return is_digit(line[2]) && is_digit(line[3]) && line[4] == ' ' && is_letter(line[5]) &&
         is_letter(line[6]) && is_letter(line[7]) && line[8] == ' ';
}

// The number written in the `count` digits at `at` in `text`: nothing when one of them is
// not a digit or the text ends before them.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  if (text.size() < at + count) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The date `year`, the month named at `month_at` (Jan to Dec, case counting) and the day
// 01 to 31 at `day_at` of `text`, as yyyymmdd: nothing when the month or day is unreadable.
std::optional<int> date_at(std::string_view text, std::size_t day_at, std::size_t month_at,
                           int year) {
  constexpr std::size_t kMonthNameLength = 3;
  constexpr int kMonthsInAYear = 12;
  std::optional<int> day = digits_at(text, day_at, 2);
  if (!day || *day < 1 || *day > kLastDayOfAMonth || text.size() < month_at + kMonthNameLength)
    return std::nullopt;
  std::string_view name = text.substr(month_at, kMonthNameLength);
  for (int month = 1; month <= kMonthsInAYear; ++month) {
    if (name == kMonthNames[month - 1]) return (year * 100 + month) * 100 + *day;
  }
  return std::nullopt;
}

// The stamp's date: its month, day and four-digit year.
std::optional<int> stamp_date(const LastRunStamp& stamp) {
  std::string_view text(stamp.data(), stamp.size());
  std::optional<int> year = digits_at(text, kYear.first, kYear.length);
  if (!year) return std::nullopt;
  return date_at(text, kDayAndBlank.first, kMonthAndBlank.first, *year);
}

// The date of a day header line: its day, month and two-digit year, the year read in the
// window; nothing when `line` is no day header or its date cannot be read.
std::optional<int> header_date(std::string_view line) {
  if (!line.starts_with(kDayHeaderLead) || line.size() < kHeaderYear + 2) return std::nullopt;
  for (std::size_t i = kHeaderWeekday.first; i < kHeaderWeekday.first + kHeaderWeekday.length;
       ++i) {
    if (!is_letter(line[i])) return std::nullopt;
  }
  for (std::size_t blank : kHeaderBlanks) {
    if (line[blank] != ' ') return std::nullopt;
  }
  std::optional<int> two_digits = digits_at(line, kHeaderYear, 2);
  if (!two_digits) return std::nullopt;
  int year = kFirstWindowYear / kCentury * kCentury + *two_digits;
  if (year < kFirstWindowYear) year += kCentury;
  return date_at(line, kHeaderDay, kHeaderMonth, year);
}

}  // namespace

Markers build_markers(const LastRunStamp& stamp, LogStyle style) {
  Markers markers;
  if (style == LogStyle::kDayHeader) {
    markers.day_marker = kDayHeaderLead;
    append_piece(markers.day_marker, stamp, kWeekdayAndBlank);
    append_piece(markers.day_marker, stamp, kDayAndBlank);
    append_piece(markers.day_marker, stamp, kMonthAndBlank);
    append_piece(markers.day_marker, stamp, kYearLastTwo);
    markers.time_threshold = kEntryLead;
  } else {
    markers.day_marker = kEntryLead;
    append_piece(markers.day_marker, stamp, kDayAndBlank);
    append_piece(markers.day_marker, stamp, kMonthAndBlank);
    markers.time_threshold = markers.day_marker;
  }
  append_piece(markers.time_threshold, stamp, kTime);
  return markers;
}

std::string base_name_of(std::string_view file_name) {
  std::size_t lead = file_name.find_first_not_of('.');
  if (lead == std::string_view::npos) return std::string(file_name);
  return std::string(file_name.substr(0, file_name.find('.', lead)));
}

std::optional<UploadEntry> parse_upload_line(std::string_view line) {
  // The ']' and the one character after it are passed over; the path runs to the end.
  constexpr std::size_t kPathGap = 2;
  std::size_t bracket = line.rfind(']');
  if (bracket == std::string_view::npos || line.size() - bracket - 1 < kPathGap)
    return std::nullopt;
  return upload_entry_of(line.substr(bracket + kPathGap));
}

std::optional<UploadEntry> upload_entry_of(std::string_view path) {
  std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) return std::nullopt;
  UploadEntry entry;
  entry.full_path = path;
  entry.upload_dir = path.substr(0, separator + 1);
  entry.file_name = path.substr(separator + 1);
  entry.base_name = base_name_of(entry.file_name);
  return entry;
}

bool has_dot_component(std::string_view path) {
  while (!path.empty()) {
    const std::size_t end = std::min(path.find_first_of("\\/"), path.size());
    const std::string_view component = path.substr(0, end);
    if (component == "." || component == "..") return true;
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return false;
}

LogScanner::LogScanner(const LastRunStamp& stamp, LogStyle style)
    : markers_(build_markers(stamp, style)),
      stamp_date_(style == LogStyle::kDayHeader ? stamp_date(stamp) : std::nullopt),
      latch_lead_(stamp_date_ ? std::string(kDayHeaderLead) : markers_.day_marker),
      latch_line_('\n' + latch_lead_),
      style_(style) {}

std::string_view LogScanner::needle() const {
  // Before the latch only a line of the stamp's day, or a header of a later one, counts;
  // until a later day every line may move the latch or pass the time test; after it, only
  // a line holding the upload word can yield an entry.
  if (!day_reached_) return latch_line_;
  return later_day_ ? kUploadWord : std::string_view();
}

std::size_t LogScanner::skip(std::string_view lines, const NeedleFree& known) const {
  if (!day_reached_ && lines.starts_with(latch_lead_)) return 0;
  const std::string_view sought = needle();
  if (sought.empty()) return 0;
  const std::size_t found = find_text(lines, sought, known);
  if (found == std::string_view::npos) return lines.size();
  if (!day_reached_) return found + 1;  // past the newline that begins the latch line
  const std::size_t newline = lines.rfind('\n', found);
  return newline == std::string_view::npos ? 0 : newline + 1;
}

bool LogScanner::is_later_day(std::string_view line) const {
  if (line.starts_with(markers_.day_marker)) return false;
  if (style_ == LogStyle::kDayHeader) return line.starts_with(kDayHeaderLead);
  return has_dated_lead(line);
}

bool LogScanner::is_later_header(std::string_view line) const {
  if (!stamp_date_) return false;
  std::optional<int> date = header_date(line);
  return date && *date > *stamp_date_;
}

std::optional<UploadEntry> LogScanner::take_line(std::string_view line) {
  if (!day_reached_) {
    // A log rotated or trimmed since the previous run may no longer hold the stamp's day:
    // a header of a later day then ends the wait, and that day is newer as a whole.
    if (is_later_header(line)) {
      later_day_ = true;
    } else if (!line.starts_with(markers_.day_marker)) {
      return std::nullopt;
    }
    day_reached_ = true;
  }
  // The log is written in time order: from the first line of a later day on, every entry
  // is newer than the previous run, whatever its time of day.
  if (!later_day_ && is_later_day(line)) later_day_ = true;
  if (!later_day_ && !at_or_after(line, markers_.time_threshold)) return std::nullopt;
  if (find_text(line, kUploadWord) == std::string_view::npos) return std::nullopt;
  return parse_upload_line(line);
}

std::unique_ptr<Stream> open_log(FileServices& files, const std::string& log_path) {
  if (log_path.empty()) return nullptr;
  return files.open(log_path, OpenMode::kTextRead);
}

bool scan_log(Stream& log, LogScanner& scanner,
              const std::function<bool(const UploadEntry&)>& handle) {
  // The log is read in blocks after the part of a line the last block ended in; a line
  // that outgrows kLongestLogLine is dropped as it comes and never held whole.
  auto buffer = std::make_unique_for_overwrite<char[]>(kLongestLogLine + kLogBlockSize);
  std::size_t carried = 0;  // the start of the line the last block ended in
  bool dropping = false;    // inside a line too long to be an entry
  auto take_lines = [&](std::string_view lines, const NeedleFree& known) {
    // The scanner passes over whole stretches of lines at a time; the rest are tested where
    // they lie in the buffer.
    for (std::size_t at = scanner.skip(lines, known); at < lines.size();
         at += scanner.skip(lines.substr(at), known.from_offset(at))) {
      std::size_t end = lines.find('\n', at);
      end = end == std::string_view::npos ? lines.size() : end + 1;
      const std::string_view line = strip_line_end(lines.substr(at, end - at));
      at = end;
      // Wherever it lies in the blocks, an overlong line counts for nothing.
      if (line.size() > kLongestLogLine) continue;
      std::optional<UploadEntry> entry = scanner.take_line(line);
      if (entry && !handle(*entry)) return false;
    }
    return true;
  };
  for (;;) {
    // The stream looks for what the scanner will search for first in the pass it makes over
    // the bytes read anyway; the bytes carried are not in that pass.
    const std::string_view needle = scanner.needle();
    std::size_t needle_free = 0;
    const std::size_t got =
        read_watching_for(log, buffer.get() + carried, kLogBlockSize, needle, needle_free);
    if (got == 0) break;
    std::string_view block(buffer.get(), carried + got);
    NeedleFree known{needle, carried, carried + needle_free};
    if (dropping) {
      const std::size_t newline = block.find('\n');
      if (newline == std::string_view::npos) continue;
      block.remove_prefix(newline + 1);
      known = known.from_offset(newline + 1);
      dropping = false;
    }
    const std::size_t last_newline = block.rfind('\n');
    const std::size_t whole = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    if (!take_lines(block.substr(0, whole), known)) return false;
    const std::string_view rest = block.substr(whole);
    dropping = rest.size() > kLongestLogLine;
    carried = dropping ? 0 : rest.size();
    if (carried > 0) std::memmove(buffer.get(), rest.data(), carried);
  }
  // The last line of the log may lack its newline.
  return log.failed() || dropping || take_lines(std::string_view(buffer.get(), carried), {});
}

}  // namespace morvelix
