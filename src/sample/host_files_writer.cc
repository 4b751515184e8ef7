// The host's file layouts, written byte by byte from the offsets the readers use.
#include "sample/host_files_writer.h"

#include "data/area_list.h"

namespace morvelix {

namespace {

// Host files are built in memory as byte strings: a buffer of the full size is made first, then
// the fields are put over it at their offsets. Nothing here touches the disk.
constexpr std::size_t kByteMask = 0xFF;
// The pattern of the EXITINFO.BBS bytes the program does not use.
constexpr std::size_t kPatternStep = 7;
constexpr std::size_t kPatternStart = 3;

std::size_t at(std::int64_t offset) { return static_cast<std::size_t>(offset); }

}  // namespace

std::string exitinfo_bytes(std::int16_t security, std::int16_t uploads, std::int16_t upload_kb,
                           std::int16_t today_kb, std::size_t size) {
  std::string file(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Byte 0 is 3, byte 1 is 10, byte 36 is 255 and byte 37 wraps from 262 to 6. The counters must
    // be put in after this loop, or the pattern would cover them.
    file[i] = static_cast<char>((i * kPatternStep + kPatternStart) & kByteMask);
  }
  put_word(file, at(kSecurityOffset), security);
  put_word(file, at(kUploadsOffset), uploads);
  put_word(file, at(kUploadKbOffset), upload_kb);
  put_word(file, at(kTodayKbOffset), today_kb);
  file.resize(size);
  return file;
}

std::string config_bytes(std::string_view log_path, std::uint8_t log_style) {
  std::string file(kConfigSize, '\0');
  put_counted_text(file, at(kLogPathOffset), log_path);
  put_byte(file, at(kLogStyleOffset), log_style);
  return file;
}

std::string area_record_bytes(std::string_view area_path, std::int16_t area_security) {
  std::string record(kAreaRecordSize, '\0');
  put_counted_text(record, kAreaPathOffset, area_path);
  put_word(record, kAreaSecurityOffset, area_security);
  // Records are joined end to end into a list, so one of another length would shift all that
  // follow.
  record.resize(kAreaRecordSize);
  return record;
}

std::string stamp_file_bytes(const LastRunStamp& stamp) {
  std::string file;
  for (char c : stamp) {
    // The CR goes in before the LF, as a text-mode write under DOS would store it.
    if (c == '\n') file += '\r';
    file += c;
  }
  return file;
}

}  // namespace morvelix
