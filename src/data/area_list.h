// The host's file-area list, FILES.RA in the current directory: 126-byte records, one per
// area, in the host's order, with no header. Only the area's path and security are used.
#ifndef MORVELIX_DATA_AREA_LIST_H_
#define MORVELIX_DATA_AREA_LIST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "data/file_services.h"

namespace morvelix {

inline constexpr char kAreaListName[] = "FILES.RA";
inline constexpr std::size_t kAreaRecordSize = 126;
inline constexpr std::size_t kAreaPathOffset = 32;
inline constexpr std::size_t kAreaSecurityOffset = 114;

struct AreaRecord {
  std::string area_path;           // as the host stores it; cut at the end of the record
  std::int16_t area_security = 0;  // the level a caller needs to see the area
};

// Whether the area's path leaves its slot unused: it does not sort after " " (bytes taken
// unsigned), as an empty path, a lone blank or one that begins below the blank. Such an
// area is never searched, whatever the caller's security.
bool is_blank_area(const AreaRecord& area);

// The fields of one record's bytes.
AreaRecord parse_area_record(std::span<const std::uint8_t, kAreaRecordSize> bytes);

// FILES.RA open for binary reading, or null when it cannot be opened.
std::unique_ptr<Stream> open_area_list(FileServices& files);

// The next record, or nothing at the end: a trailing piece shorter than a record, and a
// read error, end the list.
std::optional<AreaRecord> read_area_record(Stream& list);

}  // namespace morvelix

#endif  // MORVELIX_DATA_AREA_LIST_H_
