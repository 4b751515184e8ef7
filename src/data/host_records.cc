// The host's records: the caller's counters read from EXITINFO.BBS, which stays open for
// update so that three of them can be written back in place, and the log's path and layout
// read from CONFIG.RA. EXITINFO.BBS is read in one block up to its last counter; bytes a
// short CONFIG.RA does not hold read as zero.
#include "data/host_records.h"

#include <algorithm>
#include <array>
#include <limits>

#include "data/record_io.h"

namespace morvelix {

namespace {

constexpr std::int32_t kBytesPerKilobyte = 1024;

// Writes `value` low byte first at `offset`: false when the seek or the write failed.
bool write_word(Stream& stream, std::int64_t offset, std::int16_t value) {
  const std::array<char, kWordSize> bytes = little_endian_bytes(value);
  return stream.seek(offset) && stream.write(std::string_view(bytes.data(), bytes.size()));
}

// `value` less `amount`, held at 0; a value already below 0 is left as it is.
std::int16_t lowered(std::int16_t value, std::int64_t amount) {
  if (value < 0) return value;
  return static_cast<std::int16_t>(std::max<std::int64_t>(0, value - amount));
}

// `value` plus `amount`, held at the largest word.
std::int16_t raised(std::int16_t value, std::int64_t amount) {
  return static_cast<std::int16_t>(
      std::min<std::int64_t>(std::numeric_limits<std::int16_t>::max(), value + amount));
}

}  // namespace

std::optional<UserCounters> read_counters(Stream& exitinfo) {
  // One block of the record up to its last counter: a record that does not hold them all,
  // or a read that fails, gives no counters rather than zeros.
  std::array<std::uint8_t, kCountersEnd> record{};
  if (!exitinfo.seek(0) ||
      read_block(exitinfo, reinterpret_cast<char*>(record.data()), record.size()) !=
          record.size() ||
      exitinfo.failed()) {
    return std::nullopt;
  }
  UserCounters counters;
  counters.today_kb = little_endian_word(record.data() + kTodayKbOffset);
  counters.security = little_endian_word(record.data() + kSecurityOffset);
  counters.upload_kb = little_endian_word(record.data() + kUploadKbOffset);
  counters.uploads = little_endian_word(record.data() + kUploadsOffset);
  return counters;
}

std::optional<UserCounters> read_user_counters(FileServices& files,
                                               std::unique_ptr<Stream>& exitinfo, int* error) {
  exitinfo = files.open(kExitInfoName, OpenMode::kBinaryUpdate);
  if (!exitinfo) {
    if (error) *error = files.last_error();
    return std::nullopt;
  }
  std::optional<UserCounters> counters = read_counters(*exitinfo);
  if (!counters) {
    if (error) *error = exitinfo->error();
    exitinfo.reset();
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

bool write_back_counters(Stream& exitinfo, const UserCounters& counters) {
  // Each word is tried whatever became of the one before: every word is then its old value
  // or its new one.
  bool written = write_word(exitinfo, kTodayKbOffset, counters.today_kb);
  written = write_word(exitinfo, kUploadKbOffset, counters.upload_kb) && written;
  written = write_word(exitinfo, kUploadsOffset, counters.uploads) && written;
  return exitinfo.flush(true) && written;
}

std::int16_t counted_kilobytes(std::int64_t size) {
  const auto found_size = static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(found_size / kBytesPerKilobyte));
}

void take_out_removed_upload(UserCounters& counters, std::int64_t size) {
  const std::int64_t kilobytes = size / kBytesPerKilobyte;
  counters.uploads = lowered(counters.uploads, 1);
  counters.upload_kb = lowered(counters.upload_kb, kilobytes);
  counters.today_kb = raised(counters.today_kb, kilobytes);
}

}  // namespace morvelix
