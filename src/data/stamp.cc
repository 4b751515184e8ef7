// The last-run stamp: formed from a broken-down local time with fixed English names, read
// from KESTRAN.DAT in text mode and at once replaced there by the current run's time.
#include "data/stamp.h"

#include <cstdio>
#include <string_view>

#include "data/record_io.h"

namespace morvelix {

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kYearBase = 1900;
// The newline follows the 24 characters; the zero byte closes the stamp.
constexpr std::size_t kNewlinePosition = kStampSize - 2;

// The name at `index` of `names`, or "???" for an index a valid time never has.
template <std::size_t N>
const char* name_at(const char* const (&names)[N], int index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? names[index] : "???";
}

}  // namespace

LastRunStamp format_stamp(const std::tm& time) {
  // Room for numbers wider than their fields (a year past 9999): the stamp keeps its first
  // 24 characters and always ends in the newline and the zero byte.
  char text[64] = {};
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n",
                name_at(kDayNames, time.tm_wday), name_at(kMonthNames, time.tm_mon),
                time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec,
                time.tm_year + kYearBase);
  LastRunStamp stamp{};
  for (std::size_t i = 0; i < kNewlinePosition; ++i) stamp[i] = text[i];
  stamp[kNewlinePosition] = '\n';
  return stamp;
}

std::optional<LastRunStamp> read_stamp(FileServices& files) {
  auto previous = files.open(kStampFileName, OpenMode::kTextRead);
  if (!previous) return std::nullopt;
  LastRunStamp stamp{};
  read_block(*previous, stamp.data(), stamp.size());
  previous->close();
  return stamp;
}

LastRunStamp load_and_advance_stamp(FileServices& files, const std::tm& now) {
  const LastRunStamp now_text = format_stamp(now);

  const LastRunStamp stamp = read_stamp(files).value_or(now_text);

  // A stamp file that cannot be written costs nothing but the advance.
  if (auto next = files.open(kStampFileName, OpenMode::kTextWrite)) {
    next->write(std::string_view(now_text.data(), now_text.size()));
    next->close();
  }
  return stamp;
}

}  // namespace morvelix
