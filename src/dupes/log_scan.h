// The upload-log scan: reads the host's activity log once, front to back, in whole lines,
// and picks out the upload entries made since the previous run, whose time is the last-run
// stamp. The comparison is one of texts, not dates: the scan waits for the stamp's day
// (day latch), then compares each line's start with the stamp's time; once it has met a
// line of a later day every upload entry from there on counts. In the day-header layout a
// header dated later than the stamp also ends the wait, so that a log rotated or trimmed
// since the previous run, which no longer holds the stamp's day, still gives the uploads
// made since; dated lines carry no year, and there the stamp's day must be in the log.
#ifndef MORVELIX_DUPES_LOG_SCAN_H_
#define MORVELIX_DUPES_LOG_SCAN_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/file_services.h"
#include "data/host_records.h"
#include "data/stamp.h"
#include "data/text_search.h"

namespace morvelix {

// One upload taken from the log.
struct UploadEntry {
  std::string full_path;   // the uploaded file's path as the log gives it
  std::string upload_dir;  // full_path up to and including its last '\' or '/'
  std::string file_name;   // the rest: name and extension
  std::string base_name;   // file_name cut at its first '.' after a character other than '.'
};

// The texts cut from the stamp that the scan compares lines with.
struct Markers {
  std::string day_marker;
  std::string time_threshold;
};

// The markers of `stamp` for `style`; a piece stops early at a zero byte in the stamp.
Markers build_markers(const LastRunStamp& stamp, LogStyle style);

// The base name of `file_name`.
std::string base_name_of(std::string_view file_name);

// The entry in `line` (without its line end), split after the last ']' and the character
// after it: nothing when the line holds no ']', no path text or no directory separator.
std::optional<UploadEntry> parse_upload_line(std::string_view line);

// The entry of the upload path `path`, split after its last separator: nothing when it has
// no separator.
std::optional<UploadEntry> upload_entry_of(std::string_view path);

// True when a component of `path` (between '\' or '/' separators) is "." or "..": such a
// path can name a file outside the upload directory, and is no upload.
bool has_dot_component(std::string_view path);

// The state of one scan: the markers, the day latch and the later-day latch.
class LogScanner {
 public:
  LogScanner(const LastRunStamp& stamp, LogStyle style);

  // Takes the next line of the log (without its line end): the entry when the line records
  // an upload made since the previous run.
  std::optional<UploadEntry> take_line(std::string_view line);

  // The text the scanner searches lines for to pass over those that cannot matter: empty
  // while every line may.
  std::string_view needle() const;

  // The offset in `lines` (whole lines, each with its line end) of the first line that
  // take_line could yield an entry from or that could change the scan's state: the lines
  // before it would all be passed over. `lines.size()` when there is none. `known` tells
  // where in `lines` the needle is already known to begin nowhere.
  std::size_t skip(std::string_view lines, const NeedleFree& known = {}) const;

  const Markers& markers() const { return markers_; }
  // True once the wait for the stamp's day has ended: a line of that day, or in the
  // day-header layout a header of a later day, has been taken.
  bool day_reached() const { return day_reached_; }

 private:
  bool is_later_day(std::string_view line) const;
  bool is_later_header(std::string_view line) const;

  Markers markers_;
  // The stamp's date (year, month, day as yyyymmdd) in the day-header layout, when the
  // stamp's date can be read: a header of a later date ends the wait for the stamp's day.
  std::optional<int> stamp_date_;
  // How a line that may end the wait begins (day_marker, or any day header when a later
  // header can end it), and the same after a newline.
  std::string latch_lead_;
  std::string latch_line_;
  LogStyle style_;
  bool day_reached_ = false;
  bool later_day_ = false;
};

// The log at `log_path` open in text mode, or null when it cannot be opened.
std::unique_ptr<Stream> open_log(FileServices& files, const std::string& log_path);

// The longest log line, without its line end, that the scan looks at; a longer one cannot
// be an upload entry (the host's own lines are a fraction of it) and counts for nothing.
inline constexpr std::size_t kLongestLogLine = 64 * 1024;

// Reads `log` from where it stands to its end, handing each entry `scanner` yields to
// `handle` before reading on; stops early when `handle` gives false. True when the end of
// the log was reached (a read error counts as the end). Memory stays bounded whatever the
// log and its lines: a line longer than kLongestLogLine is passed over as it is read.
bool scan_log(Stream& log, LogScanner& scanner,
              const std::function<bool(const UploadEntry&)>& handle);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_LOG_SCAN_H_
