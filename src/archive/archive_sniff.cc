// The archive formats told by their first bytes. ZIP, RAR and 7z open with magic numbers;
// ARJ and LHA headers have weaker marks, so their header's own check sum must hold too.
#include <algorithm>
#include <array>

#include "archive/archive_members.h"
#include "archive/arj_header.h"
#include "archive/byte_fields.h"

namespace morvelix {
namespace {

using namespace std::string_view_literals;

bool starts_with_any(std::string_view bytes, std::initializer_list<std::string_view> marks) {
  return std::any_of(marks.begin(), marks.end(),
                     [&](std::string_view mark) { return bytes.starts_with(mark); });
}

// LHA's methods: "-lh0-" to "-lh7-", "-lhd-" (a folder), "-lzs-", "-lz4-", "-lz5-".
bool is_lha_method(std::string_view method) {
  if (method.size() != 5 || method[0] != '-' || method[4] != '-' || method[1] != 'l') {
    return false;
  }
  if (method[2] == 'h') return (method[3] >= '0' && method[3] <= '7') || method[3] == 'd';
  return method[2] == 'z' && (method[3] == 's' || method[3] == '4' || method[3] == '5');
}

// LHA's header CRC-16 (the reflected polynomial 0xA001, from 0).
std::uint16_t lha_crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
  }
  return crc;
}

constexpr std::size_t kLhaMethodOffset = 2;
constexpr std::size_t kLhaLevelOffset = 20;
constexpr std::size_t kLhaLevel2FirstExtension = 24;  // the size of the first extension
constexpr std::size_t kLhaLevel2MinSize = 26;
constexpr unsigned char kLhaHeaderCrcExtension = 0x00;

// A level 2 header holds its own size; its extensions may hold a CRC-16 of the whole
// header taken with that field zero, which must then match.
bool lha_level2_header_holds(std::string_view bytes) {
  std::size_t size = get_u16(bytes, 0);
  if (size < kLhaLevel2MinSize || size > bytes.size()) return false;
  std::string header(bytes.substr(0, size));
  std::size_t at = kLhaLevel2FirstExtension;
  while (at + 2 <= size) {
    std::size_t extension = get_u16(header, at);
    if (extension == 0) return at + 2 == size;
    std::size_t start = at + 2;
    if (extension < 3 || start + extension > size) return false;
    if (static_cast<unsigned char>(header[start]) == kLhaHeaderCrcExtension && extension >= 5) {
      std::uint16_t stored = get_u16(header, start + 1);
      header[start + 1] = header[start + 2] = '\0';
      if (lha_crc16(header) != stored) return false;
    }
    at = start + extension - 2;
  }
  return false;
}

bool is_lha(std::string_view bytes) {
  if (bytes.size() <= kLhaLevelOffset || !is_lha_method(bytes.substr(kLhaMethodOffset, 5))) {
    return false;
  }
  switch (bytes[kLhaLevelOffset]) {
    case 0:
    case 1: {
      // The header's size (from its third byte on) and the sum of those bytes.
      std::size_t size = static_cast<unsigned char>(bytes[0]);
      if (size < kLhaLevelOffset || size + 2 > bytes.size()) return false;
      unsigned sum = 0;
      for (unsigned char byte : bytes.substr(2, size)) sum += byte;
      return (sum & 0xFF) == static_cast<unsigned char>(bytes[1]);
    }
    case 2:
      return lha_level2_header_holds(bytes);
    default:
      return false;
  }
}

}  // namespace

ArchiveFormat sniff_archive(std::string_view first_bytes) {
  std::string_view bytes = first_bytes.substr(0, std::min(first_bytes.size(), kSniffBytes));
  if (starts_with_any(bytes, {"PK\x03\x04"sv, "PK\x05\x06"sv})) return ArchiveFormat::kZip;
  if (starts_with_any(bytes, {"Rar!\x1a\x07\x00"sv, "Rar!\x1a\x07\x01\x00"sv})) {
    return ArchiveFormat::kRar;
  }
  if (bytes.starts_with("7z\xbc\xaf\x27\x1c"sv)) return ArchiveFormat::kSevenZip;
  if (parse_arj_header(bytes).kind == ArjHeaderKind::kHeader) return ArchiveFormat::kArj;
  if (is_lha(bytes)) return ArchiveFormat::kLha;
  return ArchiveFormat::kNone;
}

std::string_view format_name(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::kZip:
      return "ZIP";
    case ArchiveFormat::kArj:
      return "ARJ";
    case ArchiveFormat::kLha:
      return "LHA";
    case ArchiveFormat::kRar:
      return "RAR";
    case ArchiveFormat::kSevenZip:
      return "7z";
    case ArchiveFormat::kNone:
      break;
  }
  return "none";
}

}  // namespace morvelix
