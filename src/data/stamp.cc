// The last-run stamp: formed from a broken-down local time with fixed English names, read
// from KESTRAN.DAT in text mode and at once replaced there, in one step, by the current
// run's time.
#include "data/stamp.h"

#include <cstdio>
#include <string_view>

#include "data/record_io.h"
#include "data/temporary_file.h"

namespace morvelix {

namespace {

constexpr int kYearBase = 1900;
constexpr char kCurrentDirectory[] = ".";
// How long the stamp's write waits for another run's hold on the directory.
constexpr int kStampLockWaitMs = 2000;

// The name at `index` of `names`, or "???" for an index a valid time never has.
template <std::size_t N>
const char* name_at(const char* const (&names)[N], int index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? names[index] : "???";
}

// Puts `text` in the place of the stamp file by way of a temporary file beside it, with the
// owner, group and mode of the stamp file it replaces (when `stamp_exists`): false when no
// whole new file could be put there, the stamp file being left as it was.
bool replace_whole(FileServices& files, std::string_view text, bool stamp_exists) {
  TemporaryFile next(files);
  return next.create(kCurrentDirectory, OpenMode::kTextWrite) && next.stream().write(text) &&
         next.finish() && (!stamp_exists || files.copy_attributes(kStampFileName, next.path())) &&
         next.put_in_place(kStampFileName);
}

// The stamp's bytes as text mode stores them: the newline as CR LF.
std::string stored_form(std::string_view text) {
  std::string stored(text.substr(0, kStampTextLength));
  stored += "\r\n";
  stored += text.substr(kStampTextLength + 1);
  return stored;
}

// Writes `stamp` into the stamp file by way of a temporary file beside it, so that the file
// holds the old stamp or the new one whole at every moment: a part of one would read as an
// empty or damaged stamp next time. Where no new file can be written (a directory that
// takes none, a full disk), a writable stamp file is written over in place, which takes no
// new room for a stamp file of full length; a stamp file that is there but cannot be
// written costs nothing but the advance.
void write_stamp(FileServices& files, const LastRunStamp& stamp, bool stamp_exists) {
  std::unique_ptr<Stream> in_place;
  if (stamp_exists) {
    in_place = files.open(kStampFileName, OpenMode::kBinaryUpdate);
    if (!in_place) return;
  }
  const std::string_view text(stamp.data(), stamp.size());
  {
    // Under the directory's lock, the temporary files a killed run left here go first; a
    // lock not had in time leaves them for a later run.
    std::unique_ptr<Lock> lock = files.lock_directory(kCurrentDirectory, kStampLockWaitMs);
    if (lock) files.remove_stale_temporaries(kCurrentDirectory);
    if (replace_whole(files, text, stamp_exists)) return;
  }
  if (in_place) {
    if (in_place->seek(0) && in_place->write(stored_form(text))) in_place->flush(true);
    in_place->close();
  } else if (auto created = files.open(kStampFileName, OpenMode::kTextWrite)) {
    created->write(text);
    created->close();
  }
}

}  // namespace

std::string stamp_text(const LastRunStamp& stamp) {
  const std::string_view text(stamp.data(), stamp.size());
  return std::string(text.substr(0, text.find_first_of(std::string_view("\n\0", 2))));
}

LastRunStamp format_stamp(const std::tm& time) {
  // Room for numbers wider than their fields (a year past 9999): the stamp keeps its first
  // 24 characters and always ends in the newline and the zero byte.
  char text[64] = {};
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n",
                name_at(kDayNames, time.tm_wday), name_at(kMonthNames, time.tm_mon), time.tm_mday,
                time.tm_hour, time.tm_min, time.tm_sec, time.tm_year + kYearBase);
  LastRunStamp stamp{};
  for (std::size_t i = 0; i < kStampTextLength; ++i) stamp[i] = text[i];
  stamp[kStampTextLength] = '\n';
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

  const std::optional<LastRunStamp> previous = read_stamp(files);
  write_stamp(files, now_text, previous.has_value());
  return previous.value_or(now_text);
}

bool put_back_stamp(FileServices& files, const LastRunStamp& previous) {
  const std::optional<LastRunStamp> now_there = read_stamp(files);
  if (now_there == previous) return true;
  write_stamp(files, previous, now_there.has_value());
  return read_stamp(files) == previous;
}

}  // namespace morvelix
