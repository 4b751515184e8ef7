// ARJ's basic header: after the mark and a 16-bit size, `size` bytes that open with their
// own fixed part's length, then the name and a comment ended by zeros, then their CRC-32.
#include "archive/arj_header.h"

#include <algorithm>

#include "archive/archive_members.h"
#include "archive/byte_fields.h"

namespace morvelix {
namespace {

// Sorts the bytes at one ARJ header into the four kinds and fills in its fields, returning the
// default kBroken from most failed checks. The kShort answer lets a caller pass the first 4 bytes,
// learn the size from them and call again with the rest. Fields are taken only after the CRC-32
// and the fixed part's length hold.
constexpr std::size_t kSizeOffset = 2;
constexpr std::size_t kBasicOffset = 4;
// Offsets within the basic header.
constexpr std::size_t kFlagsOffset = 4;
constexpr std::size_t kFileTypeOffset = 6;
constexpr std::size_t kCompressedSizeOffset = 12;
constexpr std::size_t kOriginalSizeOffset = 16;
constexpr std::size_t kOriginalCrcOffset = 20;
// Reaches past the last field read, bytes 20 to 23, so one bound covers them all.
constexpr std::size_t kMinFixedPart = 30;

}  // namespace

ArjHeader parse_arj_header(std::string_view bytes) {
  ArjHeader header;
  if (bytes.size() < kBasicOffset) {
    // No bytes, or 0x60 alone, may still grow into a header.
    bool mark_so_far = std::string_view("\x60\xea", 2).starts_with(bytes.substr(0, 2));
    header.kind = mark_so_far ? ArjHeaderKind::kShort : ArjHeaderKind::kBroken;
    return header;
  }
  if (bytes[0] != '\x60' || bytes[1] != '\xea') return header;
  std::size_t size = get_u16(bytes, kSizeOffset);
  if (size == 0) {
    header.kind = ArjHeaderKind::kEnd;
    header.bytes = kBasicOffset;
    return header;
  }
  // Tested before the length, so 2601 is broken however few bytes are at hand.
  if (size > kArjMaxBasicHeader) return header;
  if (bytes.size() < kBasicOffset + size + 4) {
    header.kind = ArjHeaderKind::kShort;
    return header;
  }
  std::string_view basic = bytes.substr(kBasicOffset, size);
  if (crc32_of(basic) != get_u32(bytes, kBasicOffset + size)) return header;
  std::size_t fixed = static_cast<unsigned char>(basic[0]);
  // A fixed part longer than the header would make substr(fixed) below throw.
  if (fixed < kMinFixedPart || fixed > size) return header;

  header.kind = ArjHeaderKind::kHeader;
  header.bytes = kBasicOffset + size + 4;
  header.flags = static_cast<std::uint8_t>(basic[kFlagsOffset]);
  header.file_type = static_cast<std::uint8_t>(basic[kFileTypeOffset]);
  header.compressed_size = get_u32(basic, kCompressedSizeOffset);
  header.original_size = get_u32(basic, kOriginalSizeOffset);
  header.original_crc32 = get_u32(basic, kOriginalCrcOffset);
  std::string_view name = basic.substr(fixed);
  // Without a closing zero find gives npos, and the other two bounds decide.
  name = name.substr(0, std::min({name.find('\0'), name.size(), kMaxMemberName}));
  header.name = std::string(name);
  return header;
}

}  // namespace morvelix
