// Fuzzes the log scan as it sees the log: the first 26 bytes are the last-run stamp, the
// next byte picks the layout, the rest is the log, cut into lines as the stream does. Every
// entry the scan yields must be a consistent split of its line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/text_rules.h"
#include "dupes/log_scan.h"
#include "fuzz_support.h"

namespace {

using morvelix::fuzz::check;

void check_entry(const morvelix::UploadEntry& entry, std::string_view line) {
  check(entry.full_path == entry.upload_dir + entry.file_name, "full_path is dir + name");
  check(!entry.upload_dir.empty() &&
            (entry.upload_dir.back() == '\\' || entry.upload_dir.back() == '/'),
        "upload_dir ends in a separator");
  check(entry.file_name.find_first_of("\\/") == std::string::npos, "file_name has no separator");
  check(entry.file_name.starts_with(entry.base_name), "base_name begins file_name");
  check(line.ends_with(entry.full_path), "the path ends the line");
  check(line.find('\n') == std::string_view::npos, "no line end in a line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  morvelix::LastRunStamp stamp{};
  std::size_t stamp_bytes = std::min(input.size(), stamp.size());
  std::copy_n(input.begin(), stamp_bytes, stamp.begin());
  input.remove_prefix(stamp_bytes);
  morvelix::LogStyle style = morvelix::LogStyle::kDatedLine;
  if (!input.empty()) {
    if (input.front() == 1) style = morvelix::LogStyle::kDayHeader;
    input.remove_prefix(1);
  }

  morvelix::LogScanner scanner(stamp, style);
  const morvelix::Markers& markers = scanner.markers();
  check(markers.day_marker.size() <= 25 && markers.time_threshold.size() <= 17,
        "markers no longer than their layouts allow");
  while (!input.empty()) {
    std::size_t end = input.find('\n');
    end = end == std::string_view::npos ? input.size() : end + 1;
    std::string_view line = morvelix::strip_line_end(input.substr(0, end));
    input.remove_prefix(end);
    if (auto entry = scanner.take_line(line)) check_entry(*entry, line);
    if (auto entry = morvelix::parse_upload_line(line)) check_entry(*entry, line);
  }
  return 0;
}
