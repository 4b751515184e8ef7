// Little-endian fields of archive headers, read from bytes already known to hold them, and
// the CRC-32 that ARJ and ZIP share (zlib's).
#ifndef MORVELIX_ARCHIVE_BYTE_FIELDS_H_
#define MORVELIX_ARCHIVE_BYTE_FIELDS_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvelix {

inline std::uint16_t get_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

inline std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(get_u16(bytes, at)) |
         static_cast<std::uint32_t>(get_u16(bytes, at + 2)) << 16;
}

inline std::uint64_t get_u64(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(get_u32(bytes, at)) |
         static_cast<std::uint64_t>(get_u32(bytes, at + 4)) << 32;
}

// The CRC-32 of `bytes` continued from `crc` (0 to start). zlib starts again from 0 when
// handed no buffer, so no bytes leave the CRC as it was.
inline std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc = 0) {
  if (bytes.empty()) return crc;
  return static_cast<std::uint32_t>(
      ::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_BYTE_FIELDS_H_
