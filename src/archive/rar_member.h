// What both RAR layouts (1.5 to 4.x, and 5) share: reads of a header's bytes, and the one
// rule that turns what a file header says into a member, no member (a folder, a link), or
// the end of the listing (a password, a member split across volumes, no CRC-32 or size).
#ifndef MORVELIX_ARCHIVE_RAR_MEMBER_H_
#define MORVELIX_ARCHIVE_RAR_MEMBER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_members.h"
#include "archive/archive_source.h"

namespace morvelix {

// What one file header says of its entry.
struct RarFileFacts {
  std::string_view name;               // as stored; cut to kMaxMemberName when listed
  std::uint64_t size = 0;              // 0 when `size_known` is false
  std::optional<std::uint32_t> crc32;  // of the unpacked bytes, where the header holds one
  bool regular_file = true;            // false for a folder, a link or a device
  bool encrypted = false;
  bool split = false;  // continued from the volume before or in the next one
  bool size_known = true;
};

// Lists the entry `facts` tells of: true when the listing goes on (a member added, or an
// entry that is no member), false with the source's stop set (a password, a split member,
// no CRC-32 or size, past the limit of members).
bool take_rar_entry(ArchiveSource& source, const RarFileFacts& facts,
                    std::vector<ArchiveMember>& members);

// Whether a Unix mode, as a RAR header made on Unix keeps it, is a regular file's.
bool is_regular_file_mode(std::uint64_t mode);

// Sets the stop kDamaged, "the RAR archive " and `why`; false.
bool rar_damaged(ArchiveSource& source, std::string_view why);

// Sets the stop kDamaged for the broken header at `offset`; false.
bool rar_broken_header(ArchiveSource& source, std::uint64_t offset);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_RAR_MEMBER_H_
