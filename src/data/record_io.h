// The host's fixed-layout binary records, read and written: whole blocks read through a
// Stream with the bytes a file does not hold left as they were, signed 16-bit words stored
// low byte first, and counted texts (a length byte, then the characters).
#ifndef MORVELIX_DATA_RECORD_IO_H_
#define MORVELIX_DATA_RECORD_IO_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data/stream.h"

namespace morvelix {

inline constexpr std::size_t kWordSize = 2;

// Reads into `buffer` until `size` bytes are in or the stream gives no more: the number
// read. Bytes past that number are left as they were.
std::size_t read_block(Stream& stream, char* buffer, std::size_t size);

// The signed 16-bit word stored low byte first at `bytes`.
std::int16_t little_endian_word(const std::uint8_t* bytes);

// The bytes that store `value`, low byte first.
std::array<char, kWordSize> little_endian_bytes(std::int16_t value);

// The counted text stored in `field` (a signed length byte, then the characters), ending
// early at a zero byte. A length past the field's end is cut at the field's end; a negative
// length gives an empty text.
std::string copy_counted_text(std::span<const std::uint8_t> field);

// Put one byte, a word or a counted text (its length byte, then all its characters) at
// `offset` of the record `record`, growing it with zero bytes as needed.
void put_byte(std::string& record, std::size_t offset, std::uint8_t value);
void put_word(std::string& record, std::size_t offset, std::int16_t value);
void put_counted_text(std::string& record, std::size_t offset, std::string_view text);

}  // namespace morvelix

#endif  // MORVELIX_DATA_RECORD_IO_H_
