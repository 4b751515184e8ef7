// One ARJ header, parsed from the bytes that start at its mark 0x60 0xEA: the basic header
// with its own CRC-32, its fixed fields and its name. ARJ packs a main header, then a local
// header before each stored file, then a header of size 0 that ends the archive.
#ifndef MORVELIX_ARCHIVE_ARJ_HEADER_H_
#define MORVELIX_ARCHIVE_ARJ_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvelix {

inline constexpr std::size_t kArjMaxBasicHeader = 2600;
// The mark, the basic header's size, the basic header, its CRC-32.
inline constexpr std::size_t kArjMaxHeaderBytes = 2 + 2 + kArjMaxBasicHeader + 4;

// The flags of a header and the kinds of file a local header stands for.
inline constexpr std::uint8_t kArjGarbledFlag = 0x01;
inline constexpr std::uint8_t kArjVolumeFlag = 0x04;
inline constexpr std::uint8_t kArjBinaryFile = 0;
inline constexpr std::uint8_t kArjTextFile = 1;

enum class ArjHeaderKind {
  kHeader,  // a whole header whose CRC-32 holds
  kEnd,     // the header of size 0 that ends the archive
  kShort,   // the bytes end inside the header
  kBroken,  // no mark, a size out of range, or a CRC-32 that does not hold
};

struct ArjHeader {
  ArjHeaderKind kind = ArjHeaderKind::kBroken;
  std::size_t bytes = 0;  // the header's length up to its extended headers
  std::uint8_t flags = 0;
  std::uint8_t file_type = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t original_size = 0;
  std::uint32_t original_crc32 = 0;  // of the file as it was packed
  std::string name;                  // at most kMaxMemberName bytes
};

// The header at the start of `bytes`.
ArjHeader parse_arj_header(std::string_view bytes);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_ARJ_HEADER_H_
