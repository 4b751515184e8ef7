// RAR 5's headers: after the 8-byte marker, each header is a CRC-32 of what follows it, its
// size and the header (type, flags, the sizes of its extra area and of the data after it,
// the fields of its type, the extra area's records); the main header comes first and the
// end header last. Numbers are variable-length integers of up to 10 bytes.
#ifndef MORVELIX_ARCHIVE_RAR5_READER_H_
#define MORVELIX_ARCHIVE_RAR5_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/archive_members.h"
#include "archive/archive_source.h"

namespace morvelix {

// The longest RAR 5 header read; a longer one is broken.
inline constexpr std::size_t kMaxRar5Header = 2 << 20;

// The variable-length integer at `at` of `bytes` (7 bits a byte, low first, the high bit
// set on all but the last), moving `at` past it: nullopt when `bytes` ends first or it
// runs past 10 bytes or 64 bits.
std::optional<std::uint64_t> read_rar5_vint(std::string_view bytes, std::size_t& at);

// Lists the members of the RAR 5 archive of `source`, whose marker has been seen, into
// `members`: false, with the source's stop set, when it cannot be listed whole (as
// read_rar_members says).
bool list_rar5_headers(ArchiveSource& source, std::vector<ArchiveMember>& members);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_RAR5_READER_H_
