// Fuzzes the host's records: counted texts and FILES.RA records straight from the bytes,
// and EXITINFO.BBS, CONFIG.RA and FILES.RA made of the bytes and read through the real
// file services. The counter write-back must change the three counter words and nothing
// else.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "data/area_list.h"
#include "data/file_services.h"
#include "data/host_records.h"
#include "data/record_io.h"
#include "fuzz_support.h"

namespace {

using morvelix::fuzz::check;

// Puts the same input through the record readers twice: first in memory, then as the content of
// three files in a scratch directory that lasts for the process and whose files are overwritten on
// each run. The length rule for counted texts is worked out here a second time, so that the
// reader's result is held against it. In the file half the order matters: the counters are read,
// changed, written through the same stream and closed before the file is compared with the input.
std::size_t counted_limit(std::span<const std::uint8_t> field) {
  if (field.empty()) return 0;
  auto length = static_cast<std::int8_t>(field[0]);
  // The length byte is signed, so 0x80 and above count as empty, as 0 does. A length of 5 in a
  // field of 4 bytes gives 3, the bytes left after the length.
  return length <= 0 ? 0
                     : std::min<std::size_t>(static_cast<std::size_t>(length), field.size() - 1);
}

void check_counted_text(std::span<const std::uint8_t> field) {
  std::string text = morvelix::copy_counted_text(field);
  check(text.size() <= counted_limit(field), "no more characters than counted and held");
  check(text.find('\0') == std::string::npos, "no zero byte in a counted text");
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Offset by one for the length byte; the size check above keeps the index inside the field.
    check(static_cast<std::uint8_t>(text[i]) == field[i + 1], "the stored characters");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static morvelix::fuzz::ScratchDirectory scratch;
  std::span<const std::uint8_t> bytes(data, size);
  check_counted_text(bytes);
  // Steps by whole records only; a shorter tail is left out, as first() needs a full record's
  // bytes.
  for (std::size_t at = 0; at + morvelix::kAreaRecordSize <= size;
       at += morvelix::kAreaRecordSize) {
    auto record = bytes.subspan(at).first<morvelix::kAreaRecordSize>();
    morvelix::AreaRecord area = morvelix::parse_area_record(record);
    check(area.area_path.size() < morvelix::kAreaRecordSize - morvelix::kAreaPathOffset,
          "the area path stays inside its record");
  }

  const std::string file(reinterpret_cast<const char*>(data), size);
  for (const char* name :
       {morvelix::kExitInfoName, morvelix::kConfigName, morvelix::kAreaListName}) {
    morvelix::fuzz::write_file(scratch.path() / name, file);
  }
  auto files = morvelix::make_dos_file_services({}, scratch.path().string());

  // Filled by the read below and kept open, because the write-back goes through this same stream.
  std::unique_ptr<morvelix::Stream> exitinfo;
  auto counters = morvelix::read_user_counters(*files, exitinfo);
  // A record too short to hold every counter is no record, and the file stays as it is.
  check(counters.has_value() == (size >= morvelix::kCountersEnd),
        "EXITINFO.BBS is a record exactly when it holds the counters");
  if (counters) {
    // The mask is not zero, so the value written always differs from the one read: 0 becomes
    // 23130.
    counters->uploads = static_cast<std::int16_t>(counters->uploads ^ 0x5A5A);
    check(morvelix::write_back_counters(*exitinfo, *counters), "the counters are written");
    check(exitinfo->close(), "the record is closed");
  }
  std::string after = morvelix::fuzz::read_file(scratch.path() / morvelix::kExitInfoName);
  // Must come before the loop, which indexes both strings by the size of the input.
  check(after.size() == file.size(), "the record keeps its size");
  for (std::size_t i = 0; i < file.size(); ++i) {
    bool counter = (i >= morvelix::kUploadsOffset && i < morvelix::kUploadsOffset + 2) ||
                   (i >= morvelix::kUploadKbOffset && i < morvelix::kUploadKbOffset + 2) ||
                   (i >= morvelix::kTodayKbOffset && i < morvelix::kTodayKbOffset + 2);
    check(counter || after[i] == file[i], "only the counter words change");
  }

  auto settings = morvelix::read_host_settings(*files);
  // Settings are expected from input of any length, even an empty file.
  check(settings.has_value() && settings->log_path.size() < morvelix::kLogPathFieldSize,
        "the log path stays inside its field");

  auto list = morvelix::open_area_list(*files);
  check(list != nullptr, "FILES.RA opens");
  std::size_t records = 0;
  while (morvelix::read_area_record(*list)) ++records;
  // The division rounds down, so a partial record at the end must end the reading without being
  // counted.
  check(records == size / morvelix::kAreaRecordSize, "every whole record and no more");
  return 0;
}
