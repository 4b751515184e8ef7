// The host's file-area list: FILES.RA walked record by record in file order, each whole
// 126-byte record giving the area's path and security; a trailing piece is not a record.
#include "data/area_list.h"

#include <array>

#include "data/host_records.h"
#include "data/record_io.h"

namespace morvelix {

static_assert(kAreaSecurityOffset + sizeof(std::int16_t) <= kAreaRecordSize);

AreaRecord parse_area_record(std::span<const std::uint8_t, kAreaRecordSize> bytes) {
  AreaRecord record;
  // The counted text runs at most to the end of the record.
  record.area_path = copy_counted_text(bytes.subspan(kAreaPathOffset));
  record.area_security = little_endian_word(bytes.data() + kAreaSecurityOffset);
  return record;
}

bool is_blank_area(const AreaRecord& area) {
  const std::string& text = area.area_path;
  if (text.empty()) return true;
  const auto first = static_cast<unsigned char>(text[0]);
  return first < ' ' || (first == ' ' && text.size() == 1);
}

std::unique_ptr<Stream> open_area_list(FileServices& files) {
  return files.open(kAreaListName, OpenMode::kBinaryRead);
}

std::optional<AreaRecord> read_area_record(Stream& list) {
  std::array<std::uint8_t, kAreaRecordSize> bytes{};
  if (read_block(list, reinterpret_cast<char*>(bytes.data()), bytes.size()) < bytes.size()) {
    return std::nullopt;
  }
  return parse_area_record(bytes);
}

}  // namespace morvelix
