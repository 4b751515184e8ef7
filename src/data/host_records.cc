// The host's records: the caller's counters read from EXITINFO.BBS, which stays open for
// update so that three of them can be written back in place, and the log's path and layout
// read from CONFIG.RA. Bytes a short file does not hold read as zero.
#include "data/host_records.h"

#include <array>

#include "data/record_io.h"

namespace morvelix {

namespace {

// The word at `offset`: zero where the file holds no byte, or when the seek fails.
std::int16_t read_word(Stream& stream, std::int64_t offset) {
  std::array<std::uint8_t, kWordSize> bytes{};
  if (stream.seek(offset)) {
    read_block(stream, reinterpret_cast<char*>(bytes.data()), bytes.size());
  }
  return little_endian_word(bytes.data());
}

// Writes `value` low byte first at `offset`; nothing is written when the seek fails.
void write_word(Stream& stream, std::int64_t offset, std::int16_t value) {
  const std::array<char, kWordSize> bytes = little_endian_bytes(value);
  if (stream.seek(offset)) stream.write(std::string_view(bytes.data(), bytes.size()));
}

}  // namespace

UserCounters read_counters(Stream& exitinfo) {
  UserCounters counters;
  counters.today_kb = read_word(exitinfo, kTodayKbOffset);
  counters.security = read_word(exitinfo, kSecurityOffset);
  counters.upload_kb = read_word(exitinfo, kUploadKbOffset);
  counters.uploads = read_word(exitinfo, kUploadsOffset);
  return counters;
}

std::optional<UserCounters> read_user_counters(FileServices& files,
                                               std::unique_ptr<Stream>& exitinfo) {
  exitinfo = files.open(kExitInfoName, OpenMode::kBinaryUpdate);
  if (!exitinfo) return std::nullopt;
  UserCounters counters = read_counters(*exitinfo);
  // Counters made up of a failed read would be written back as values the file never held.
  if (exitinfo->failed()) {
    exitinfo.reset();
    return std::nullopt;
  }
  return counters;
}

std::optional<HostSettings> read_host_settings(FileServices& files) {
  auto config = files.open(kConfigName, OpenMode::kBinaryRead);
  if (!config) return std::nullopt;
  HostSettings settings;

  std::array<std::uint8_t, kLogPathFieldSize> log_path_field{};
  if (config->seek(kLogPathOffset)) {
    read_block(*config, reinterpret_cast<char*>(log_path_field.data()), log_path_field.size());
  }
  settings.log_path = copy_counted_text(log_path_field);

  char style_byte = 0;
  if (config->seek(kLogStyleOffset) && read_block(*config, &style_byte, 1) == 1 &&
      static_cast<std::uint8_t>(style_byte) == kDayHeaderLogStyle) {
    settings.log_style = LogStyle::kDayHeader;
  }
  // A log path cut short by a read error could name another file.
  if (config->failed()) return std::nullopt;
  config->close();
  return settings;
}

void write_back_counters(Stream& exitinfo, const UserCounters& counters) {
  write_word(exitinfo, kTodayKbOffset, counters.today_kb);
  write_word(exitinfo, kUploadKbOffset, counters.upload_kb);
  write_word(exitinfo, kUploadsOffset, counters.uploads);
}

std::int16_t counted_kilobytes(std::int64_t size) {
  constexpr std::int32_t kBytesPerKilobyte = 1024;
  const auto found_size = static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(found_size / kBytesPerKilobyte));
}

void take_out_removed_upload(UserCounters& counters, std::int64_t size) {
  const std::int16_t kilobytes = counted_kilobytes(size);
  counters.uploads = static_cast<std::int16_t>(static_cast<std::uint16_t>(counters.uploads - 1));
  counters.upload_kb =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(counters.upload_kb - kilobytes));
  counters.today_kb =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(counters.today_kb + kilobytes));
}

}  // namespace morvelix
