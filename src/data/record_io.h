// Reading the host's fixed-layout binary records through a Stream: whole blocks, with the
// bytes a file does not hold left zero, and little-endian signed words.
#ifndef MORVELIX_DATA_RECORD_IO_H_
#define MORVELIX_DATA_RECORD_IO_H_

#include <cstddef>
#include <cstdint>

#include "data/file_services.h"

namespace morvelix {

// Reads into `buffer` until `size` bytes are in or the stream gives no more: the number
// read. Bytes past that number are left as they were.
inline std::size_t read_block(Stream& stream, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    std::size_t got = stream.read(buffer + filled, size - filled);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

// The signed 16-bit word stored low byte first at `bytes`.
inline std::int16_t little_endian_word(const std::uint8_t* bytes) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

}  // namespace morvelix

#endif  // MORVELIX_DATA_RECORD_IO_H_
