// Tells the two RAR layouts by their markers, and walks RAR 1.5 to 4.x block by block:
// after the 7-byte marker, each block is a 16-bit CRC, a type, flags and its size, then
// the fields of its type; file and service blocks are followed by their packed bytes, and
// others by the bytes their added size gives. The main block comes first; the end block,
// which RAR 2 and older never wrote, or the end of the file ends the archive.
#include "archive/rar_reader.h"

#include <string>
#include <string_view>

#include "archive/byte_fields.h"
#include "archive/rar5_reader.h"
#include "archive/rar_member.h"

namespace morvelix {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kRar4Marker = "Rar!\x1a\x07\x00"sv;
constexpr std::string_view kRar5Marker = "Rar!\x1a\x07\x01\x00"sv;

// The block types.
constexpr std::uint8_t kMainBlock = 0x73;
constexpr std::uint8_t kFileBlock = 0x74;
constexpr std::uint8_t kOldCommentBlock = 0x75;
constexpr std::uint8_t kAuthenticityBlock = 0x76;
constexpr std::uint8_t kSignatureBlock = 0x79;
constexpr std::uint8_t kServiceBlock = 0x7A;
constexpr std::uint8_t kEndBlock = 0x7B;

// Every block's first fields, and the added size of a block flagged long.
constexpr std::size_t kBaseSize = 7;
constexpr std::size_t kTypeOffset = 2;
constexpr std::size_t kFlagsOffset = 3;
constexpr std::size_t kSizeOffset = 5;
constexpr std::size_t kAddedSizeOffset = 7;
constexpr std::uint16_t kLongBlockFlag = 0x8000;

// The main block: its fixed part, and its flags.
constexpr std::size_t kMainSize = 13;
constexpr std::uint16_t kVolumeFlag = 0x0001;
constexpr std::uint16_t kMainCommentFlag = 0x0002;
constexpr std::uint16_t kHeadersEncryptedFlag = 0x0080;

// A file or service block's fields and flags.
constexpr std::size_t kPackedSizeOffset = 7;
constexpr std::size_t kUnpackedSizeOffset = 11;
constexpr std::size_t kHostOffset = 15;
constexpr std::size_t kFileCrcOffset = 16;
constexpr std::size_t kNameSizeOffset = 26;
constexpr std::size_t kAttributesOffset = 28;
constexpr std::size_t kFileFixedSize = 32;
constexpr std::size_t kHighSizesSize = 8;
constexpr std::uint16_t kSplitBeforeFlag = 0x0001;
constexpr std::uint16_t kSplitAfterFlag = 0x0002;
constexpr std::uint16_t kPasswordFlag = 0x0004;
constexpr std::uint16_t kWindowMask = 0x00E0;  // all set: a folder
constexpr std::uint16_t kLargeFlag = 0x0100;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
constexpr std::uint32_t kDosFolder = 0x10;

// The hosts whose attributes are MS-DOS's (MS-DOS, OS/2, Windows) or a Unix mode (Unix,
// Mac OS, BeOS).
constexpr std::uint8_t kLastDosHost = 2;
constexpr std::uint8_t kLastUnixHost = 5;

// Whether the block `header` (the whole of it) holds its CRC: the low 16 bits of the
// CRC-32 of its bytes after the CRC. A main block with a comment inside, and an old
// comment block, check only their fixed part; authenticity and signature blocks were
// never given a CRC that holds.
bool block_crc_holds(std::string_view header, std::uint8_t type, std::uint16_t flags) {
  if (type == kAuthenticityBlock || type == kSignatureBlock) return true;
  const std::uint16_t stored = get_u16(header, 0);
  auto crc_over = [&](std::size_t end) {
    return (crc32_of(header.substr(kTypeOffset, end - kTypeOffset)) & 0xFFFF) == stored;
  };
  if (crc_over(header.size())) return true;
  bool fixed_part_only =
      type == kOldCommentBlock || (type == kMainBlock && (flags & kMainCommentFlag) != 0);
  return fixed_part_only && header.size() >= kMainSize && crc_over(kMainSize);
}

// What the file block `header` says of its entry, and how many packed bytes follow it:
// nullopt when its fields do not fit in it.
std::optional<RarFileFacts> file_facts(std::string_view header, std::uint16_t flags,
                                       std::uint64_t& packed) {
  std::size_t fixed = kFileFixedSize + ((flags & kLargeFlag) != 0 ? kHighSizesSize : 0);
  if (header.size() < fixed) return std::nullopt;
  std::size_t name_size = get_u16(header, kNameSizeOffset);
  if (name_size > header.size() - fixed) return std::nullopt;
  std::uint32_t low_size = get_u32(header, kUnpackedSizeOffset);
  std::uint32_t high_size = 0;
  packed = get_u32(header, kPackedSizeOffset);
  if ((flags & kLargeFlag) != 0) {
    packed |= std::uint64_t{get_u32(header, kFileFixedSize)} << 32;
    high_size = get_u32(header, kFileFixedSize + 4);
  }
  RarFileFacts facts;
  // A unicode name follows the OEM name and a zero; the OEM name is kept.
  facts.name = header.substr(fixed, name_size);
  facts.name = facts.name.substr(0, facts.name.find('\0'));
  facts.size = std::uint64_t{high_size} << 32 | low_size;
  facts.size_known =
      low_size != kUnknownSize || ((flags & kLargeFlag) != 0 && high_size != kUnknownSize);
  facts.crc32 = get_u32(header, kFileCrcOffset);
  facts.encrypted = (flags & kPasswordFlag) != 0;
  facts.split = (flags & (kSplitBeforeFlag | kSplitAfterFlag)) != 0;
  std::uint8_t host = static_cast<std::uint8_t>(header[kHostOffset]);
  std::uint32_t attributes = get_u32(header, kAttributesOffset);
  facts.regular_file = (flags & kWindowMask) != kWindowMask;
  if (host <= kLastDosHost) {
    facts.regular_file = facts.regular_file && (attributes & kDosFolder) == 0;
  } else if (host <= kLastUnixHost) {
    facts.regular_file = facts.regular_file && is_regular_file_mode(attributes);
  }
  return facts;
}

// Lists the members of the RAR 1.5 to 4.x archive of `source` into `members`: false, with
// the source's stop set, when it cannot be listed whole.
bool list_rar4_blocks(ArchiveSource& source, std::vector<ArchiveMember>& members) {
  std::string header;
  bool main_seen = false;
  for (std::uint64_t offset = kRar4Marker.size();;) {
    if (source.out_of_time()) return false;
    if (offset == source.file_size()) return main_seen || rar_damaged(source, "has no main header");
    if (!source.read_exactly(offset, kBaseSize, header, "RAR")) return false;
    const std::uint8_t type = static_cast<std::uint8_t>(header[kTypeOffset]);
    const std::uint16_t flags = get_u16(header, kFlagsOffset);
    const std::size_t size = get_u16(header, kSizeOffset);
    if (size < kBaseSize) return rar_broken_header(source, offset);
    if (!source.read_exactly(offset, size, header, "RAR")) return false;
    if (!block_crc_holds(header, type, flags)) return rar_broken_header(source, offset);
    if (!main_seen && type != kMainBlock) return rar_damaged(source, "has no main header");
    std::uint64_t after = 0;  // the bytes after the header
    if (type == kMainBlock) {
      if (main_seen || size < kMainSize) return rar_broken_header(source, offset);
      if ((flags & kHeadersEncryptedFlag) != 0) {
        source.set_stop(ArchiveVerdict::kEncrypted, "the RAR archive's headers need a password");
        return false;
      }
      if ((flags & kVolumeFlag) != 0) {
        return rar_damaged(source, "is one volume of several, whose members are not all here");
      }
      main_seen = true;
    } else if (type == kFileBlock || type == kServiceBlock) {
      std::optional<RarFileFacts> facts = file_facts(header, flags, after);
      if (!facts) return rar_broken_header(source, offset);
      // Service blocks (comments, access lists, streams) hold no member.
      if (type == kFileBlock && !take_rar_entry(source, *facts, members)) return false;
    } else if (type == kEndBlock) {
      return true;
    } else if (type >= kOldCommentBlock && type < kServiceBlock) {
      // Old comment, authenticity, subblock, recovery and signature blocks.
      if ((flags & kLongBlockFlag) != 0) {
        if (size < kAddedSizeOffset + 4) return rar_broken_header(source, offset);
        after = get_u32(header, kAddedSizeOffset);
      }
    } else {
      return rar_broken_header(source, offset);
    }
    offset += size;
    if (after > source.file_size() - offset) return rar_damaged(source, "ends inside a member");
    offset += after;
  }
}

}  // namespace

std::vector<ArchiveMember> read_rar_members(ArchiveSource& source) {
  std::string marker(kRar5Marker.size(), '\0');
  std::int64_t got = source.read_at(0, marker.data(), marker.size());
  if (got < 0) return {};
  marker.resize(static_cast<std::size_t>(got));
  std::vector<ArchiveMember> members;
  bool whole = marker.starts_with(kRar5Marker)   ? list_rar5_headers(source, members)
               : marker.starts_with(kRar4Marker) ? list_rar4_blocks(source, members)
                                                 : rar_damaged(source, "has no RAR marker");
  if (!whole) return {};
  return members;
}

}  // namespace morvelix
