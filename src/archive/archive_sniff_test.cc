// The formats told by first bytes alone, whatever the file is called.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive_members.h"
#include "archive/byte_fields.h"

namespace morvelix {
namespace {

using namespace std::string_literals;

// A level 0 LHA header: its size, the sum of its bytes, the method, the level byte at 20.
std::string lha_level0(const std::string& method, int sum_error = 0) {
  // Two bytes go in front at the end, so the method lands at offset 2, the level byte (zero) at 20
  // and the name's length at 21. The literal is split after \x05 because the A of A.TXT would
  // otherwise be read as another hex digit.
  std::string header = method + std::string(13, '\0') + '\0' +
                       "\x05"
                       "A.TXT" +
                       "\0\0"s;
  unsigned sum = 0;
  for (unsigned char byte : header) sum += byte;
  // The size counts 27 bytes, without the two put in front. For -lh5- they add up to 727, so the
  // sum byte is 215; a sum_error of 1 stores 216, which is_lha refuses.
  return std::string(1, static_cast<char>(header.size())) +
         static_cast<char>((sum + sum_error) & 0xFF) + header;
}

std::string arj_main_header(bool crc_holds) {
  std::string basic(30, '\0');
  basic[0] = 30;
  basic[6] = 2;
  basic += "A.ARJ"s + '\0' + '\0';
  // Flipping the CRC's lowest bit makes the check fail while the rest of the header stays intact.
  std::uint32_t crc = crc32_of(basic) ^ (crc_holds ? 0 : 1);
  // basic is 30 bytes, a name and two NULs, 37 in all, so the size's high byte is zero; the CRC-32
  // follows, low byte first.
  std::string header = "\x60\xea"s + static_cast<char>(basic.size()) + '\0' + basic;
  for (int i = 0; i < 4; ++i) header += static_cast<char>(crc >> (8 * i));
  return header;
}

TEST(ArchiveSniffTest, TellsTheFormatByTheBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    ArchiveFormat format;
  };
  // Literals holding NULs carry the s suffix, or the string would end at the first one. The -lh9-
  // header keeps a correct sum, so the method check alone refuses it.
  const Case cases[] = {
      {"a ZIP's local header", "PK\x03\x04\x14\0\0\0"s, ArchiveFormat::kZip},
      {"an empty ZIP", "PK\x05\x06"s + std::string(18, '\0'), ArchiveFormat::kZip},
      {"RAR 1.5 to 4", "Rar!\x1a\x07\x00\xcf\x90\x73"s, ArchiveFormat::kRar},
      {"RAR 5", "Rar!\x1a\x07\x01\x00"s, ArchiveFormat::kRar},
      {"7z", "7z\xbc\xaf\x27\x1c\x00\x04"s, ArchiveFormat::kSevenZip},
      {"an ARJ main header", arj_main_header(true), ArchiveFormat::kArj},
      {"an ARJ mark whose header CRC-32 fails", arj_main_header(false), ArchiveFormat::kNone},
      {"an ARJ header cut short", arj_main_header(true).substr(0, 20), ArchiveFormat::kNone},
      {"an LHA header", lha_level0("-lh5-"), ArchiveFormat::kLha},
      {"an LHA folder", lha_level0("-lhd-"), ArchiveFormat::kLha},
      {"an LZS header", lha_level0("-lzs-"), ArchiveFormat::kLha},
      {"an LHA method whose header sum fails", lha_level0("-lh5-", 1), ArchiveFormat::kNone},
      {"no LHA method", lha_level0("-lh9-"), ArchiveFormat::kNone},
      {"a text called GAME.ZIP", "This is not a ZIP file.\r\n", ArchiveFormat::kNone},
      {"half a ZIP mark", "PK\x03", ArchiveFormat::kNone},
      {"nothing", "", ArchiveFormat::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniff_archive(c.bytes), c.format) << c.what;
  }
}

TEST(ArchiveSniffTest, NamesTheFormats) {
  EXPECT_EQ(format_name(ArchiveFormat::kZip), "ZIP");
  EXPECT_EQ(format_name(ArchiveFormat::kArj), "ARJ");
  EXPECT_EQ(format_name(ArchiveFormat::kLha), "LHA");
  EXPECT_EQ(format_name(ArchiveFormat::kRar), "RAR");
  EXPECT_EQ(format_name(ArchiveFormat::kSevenZip), "7z");
  EXPECT_EQ(format_name(ArchiveFormat::kNone), "none");
}

}  // namespace
}  // namespace morvelix
