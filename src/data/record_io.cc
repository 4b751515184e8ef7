// Words and counted texts of the host's records, in the one byte order the host uses.
#include "data/record_io.h"

#include <algorithm>

namespace morvelix {

namespace {

constexpr std::uint16_t kLowByteMask = 0xFF;
constexpr int kHighByteShift = 8;

}  // namespace

std::size_t read_block(Stream& stream, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  // A read may give fewer bytes than asked for, so the loop asks again for the rest; only a read
  // of zero bytes ends it early. A `size` of zero never touches the stream.
  while (filled < size) {
    std::size_t got = stream.read(buffer + filled, size - filled);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

std::int16_t little_endian_word(const std::uint8_t* bytes) {
  // The shift is done in int, so the high byte is not lost. The bytes 0x00, 0x80 make 0x8000,
  // which the signed cast turns into -32768.
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(bytes[0] | (bytes[1] << kHighByteShift)));
}

std::array<char, kWordSize> little_endian_bytes(std::int16_t value) {
  // Shifting the unsigned form keeps the sign out of the high byte: -2 becomes 0xFFFE and is
  // stored as 0xFE, 0xFF.
  const auto word = static_cast<std::uint16_t>(value);
  return {static_cast<char>(word & kLowByteMask), static_cast<char>(word >> kHighByteShift)};
}

std::string copy_counted_text(std::span<const std::uint8_t> field) {
  if (field.empty()) return {};
  // Read as signed, 127 is the longest count; 128 becomes -128 and gives an empty text.
  const auto length = static_cast<std::int8_t>(field[0]);
  if (length <= 0) return {};
  const auto characters = field.subspan(1);
  const std::size_t counted = std::min(static_cast<std::size_t>(length), characters.size());
  std::string text;
  for (std::size_t i = 0; i < counted && characters[i] != 0; ++i) {
    text.push_back(static_cast<char>(characters[i]));
  }
  return text;
}

void put_byte(std::string& record, std::size_t offset, std::uint8_t value) {
  if (record.size() <= offset) record.resize(offset + 1, '\0');
  record[offset] = static_cast<char>(value);
}

void put_word(std::string& record, std::size_t offset, std::int16_t value) {
  const std::array<char, kWordSize> bytes = little_endian_bytes(value);
  for (std::size_t i = 0; i < kWordSize; ++i) {
    put_byte(record, offset + i, static_cast<std::uint8_t>(bytes[i]));
  }
}

void put_counted_text(std::string& record, std::size_t offset, std::string_view text) {
  // The length byte goes first, so even an empty text grows the record to reach `offset`. No
  // closing zero is written.
  put_byte(record, offset, static_cast<std::uint8_t>(text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) {
    put_byte(record, offset + 1 + i, static_cast<std::uint8_t>(text[i]));
  }
}

}  // namespace morvelix
