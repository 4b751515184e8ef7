/*
 * Checks the word and counted-text functions against literal bytes, so that a change of byte order
 * or layout shows even where writer and reader would still agree with each other. Records are
 * built as strings and viewed as unsigned bytes for the reader, and one text written at an offset
 * is read back through it. The table of lengths crosses zero, the field's end and the change of
 * sign at 128.
 */
#include "data/record_io.h"

#include <gtest/gtest.h>

#include <string>

#include "data/host_records.h"

namespace morvelix {
namespace {

// The span borrows the string's storage, so the string must outlive it and must not be resized
// meanwhile.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// --- words ---------------------------------------------------------------------------

TEST(LittleEndianWord, ReadAndWrittenLowByteFirst) {
  struct Case {
    std::uint8_t low, high;
    std::int16_t value;
  };
  const Case cases[] = {{0x00, 0x00, 0},      {0x01, 0x00, 1},     {0x2C, 0x01, 300},
                        {0x34, 0x12, 0x1234}, {0xFF, 0x7F, 32767}, {0xFF, 0xFF, -1},
                        {0x00, 0x80, -32768}, {0x01, 0x80, -32767}};
  for (const auto& c : cases) {
    const std::uint8_t stored[] = {c.low, c.high};
    EXPECT_EQ(little_endian_word(stored), c.value) << c.value;
    const std::array<char, kWordSize> bytes = little_endian_bytes(c.value);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), c.low) << c.value;
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1]), c.high) << c.value;
  }
}

TEST(PutRecordBytes, PlacedAtTheOffsetGrowingWithZeros) {
  std::string record = "abcdef";
  put_word(record, 2, -2);
  // The literal is split because "e" and "f" are hex digits and would be taken into the \xFF
  // escape.
  EXPECT_EQ(record, std::string("ab\xFE\xFF"
                                "ef"));
  // The record has six bytes, so a word at 7 leaves a gap at 6, which is filled with zero, and the
  // size becomes 9. The explicit 9 below keeps the literal from ending at that zero.
  put_word(record, 7, 0x0102);
  EXPECT_EQ(record, std::string("ab\xFE\xFF"
                                "ef\0\x02\x01",
                                9));
  put_counted_text(record, 1, "XY");
  EXPECT_EQ(record, std::string("a\x02XY"
                                "ef\0\x02\x01",
                                9));
  std::string empty;
  put_counted_text(empty, 3, "C:\\RA");
  EXPECT_EQ(empty, std::string("\0\0\0\x05"
                               "C:\\RA",
                               9));
  EXPECT_EQ(copy_counted_text(bytes_of(empty).subspan(3)), "C:\\RA");
}

// --- counted texts -------------------------------------------------------------------

TEST(CopyCountedText, LengthByteZeroByteAndFieldEnd) {
  const std::string fifty_nine(59, 'P');
  struct Case {
    std::uint8_t length;
    std::string characters;
    std::string text;
  };
  // From length 60 up to 127 the text still stops at 59 characters; a "Z" in the result would mean
  // a read past the field.
  const Case cases[] = {
      {0, "ABCDE", ""},
      {5, "ABCDEFGHIJKL", "ABCDE"},
      {59, fifty_nine, fifty_nine},
      {8, std::string("AB\0CDEFG", 8), "AB"},
      {60, fifty_nine, fifty_nine},
      {100, fifty_nine, fifty_nine},
      {127, fifty_nine, fifty_nine},
      {128, fifty_nine, ""},
      {200, fifty_nine, ""},
      {255, fifty_nine, ""},
  };
  for (const auto& c : cases) {
    // The field sits inside a larger buffer whose bytes past the field are not zero.
    std::string buffer(200, 'Z');
    buffer[0] = static_cast<char>(c.length);
    buffer.replace(1, 59, std::string(59, '\0'));
    // This replacement and the one before it put in as many characters as they take out, so the
    // buffer stays 200 bytes long and the "Z" bytes from index 60 do not move.
    buffer.replace(1, c.characters.size(), c.characters);
    auto field = bytes_of(buffer).first(kLogPathFieldSize);
    EXPECT_EQ(copy_counted_text(field), c.text) << "length " << int{c.length};
  }
}

TEST(CopyCountedText, EmptyFieldGivesEmptyText) { EXPECT_EQ(copy_counted_text({}), ""); }

}  // namespace
}  // namespace morvelix
