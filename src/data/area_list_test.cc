/*
 * Tests the area list at two levels. Parsing and the blank-slot rule are tried on records built in
 * memory; the AreaList fixture writes FILES.RA into a temporary directory and walks it through the
 * file services, once with a read that fails on purpose. The walk opens the list once and reads
 * until nothing comes back.
 */
#include "data/area_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::area_record_bytes;
using testing::FailingFileServices;
using testing::put_byte;
using testing::TempDir;

AreaRecord parse(const std::string& record) {
  // The span's extent is fixed at 126 and is not taken from the string, so the string must have
  // exactly that size.
  EXPECT_EQ(record.size(), kAreaRecordSize);
  return parse_area_record(std::span<const std::uint8_t, kAreaRecordSize>(
      reinterpret_cast<const std::uint8_t*>(record.data()), kAreaRecordSize));
}

// A record whose every byte from the path's characters to the end is `fill`.
std::string filled_record(std::uint8_t length, char fill) {
  std::string record(kAreaRecordSize, fill);
  put_byte(record, kAreaPathOffset, length);
  return record;
}

TEST(AreaRecordParse, PathAndSecurity) {
  const AreaRecord record = parse(area_record_bytes("C:\\FILES\\", 20));
  EXPECT_EQ(record.area_path, "C:\\FILES\\");
  EXPECT_EQ(record.area_security, 20);
}

TEST(AreaRecordParse, PathCases) {
  std::string zero_inside = area_record_bytes("C:\\FILES\\G", 0);
  // The length byte is at offset 32 and the characters start at 33, so this overwrites the fourth
  // one, the F. The text then ends after "C:\" although its count is still 10.
  put_byte(zero_inside, kAreaPathOffset + 4, 0);
  // 126 - 32 - 1 = 93 characters fit between the length byte and the end of the record.
  const std::string longest = std::string(kAreaRecordSize - kAreaPathOffset - 1, 'X');
  struct Case {
    const char* name;
    std::string record;
    std::string area_path;
  };
  // Counts of 94 and 127 are cut to the 93 characters there are, while 128 and 255 give an empty
  // path, as a count read as a signed byte would: -128 and -1.
  const Case cases[] = {
      {"length 0", filled_record(0, 'X'), ""},
      {"zero byte inside", zero_inside, "C:\\"},
      {"length 93", filled_record(93, 'X'), longest},
      {"length 94", filled_record(94, 'X'), longest},
      {"length 127", filled_record(127, 'X'), longest},
      {"length 128", filled_record(128, 'X'), ""},
      {"length 255", filled_record(255, 'X'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.record).area_path, c.area_path) << c.name;
}

// Octal 200 and 377 are 128 and 255 and sort after the blank; compared as signed chars they would
// be negative and pass for unused slots. Two blanks sort after one because they are longer.
TEST(AreaRecordBlank, APathThatDoesNotSortAfterABlankLeavesTheSlotUnused) {
  struct Case {
    std::string path;
    bool blank;
  };
  // Bytes in octal, which ends after three digits.
  const Case cases[] = {
      {"", true},      {" ", true},          {"\001", true}, {"\037FILES", true},
      {"  ", false},   {" FILES", false},    {"!", false},   {"C:\\FILES", false},
      {"\200", false}, {"\377FILES", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_blank_area(AreaRecord{c.path, 10}), c.blank) << "\"" << c.path << "\"";
  }
}

TEST(AreaRecordParse, SecurityIsSignedLowByteFirst) {
  struct Case {
    std::uint8_t low, high;
    std::int16_t security;
  };
  // The last pair is 0x01 * 256 + 0x2C = 256 + 44 = 300; the middle one is 0x8000, the lowest
  // 16-bit value.
  const Case cases[] = {{0xFF, 0xFF, -1}, {0x00, 0x80, -32768}, {0x2C, 0x01, 300}};
  for (const auto& c : cases) {
    std::string record = area_record_bytes("C:\\A\\", 0);
    put_byte(record, kAreaSecurityOffset, c.low);
    put_byte(record, kAreaSecurityOffset + 1, c.high);
    EXPECT_EQ(parse(record).area_security, c.security);
  }
}

class AreaList : public ::testing::Test {
 protected:
  // Every record the list gives, in order.
  std::vector<AreaRecord> walk(FileServices& through) {
    std::vector<AreaRecord> records;
    auto list = open_area_list(through);
    // ASSERT_TRUE needs a function returning void, so the null list is reported here and left on
    // the next line.
    EXPECT_TRUE(list);
    if (!list) return records;
    while (auto record = read_area_record(*list)) records.push_back(*record);
    return records;
  }

  // Must stay declared before files, whose initializer uses its path.
  TempDir dir;
  std::unique_ptr<FileServices> files = make_dos_file_services({}, dir.path().string());
};

TEST_F(AreaList, MissingFileDoesNotOpen) { EXPECT_FALSE(open_area_list(*files)); }

TEST_F(AreaList, EmptyFileHasNoRecord) {
  dir.write(kAreaListName, "");
  EXPECT_TRUE(walk(*files).empty());
}

TEST_F(AreaList, TrailingPieceIsIgnored) {
  // The C is written as \x43 because a hex escape takes in every hex digit that follows: "\x07C"
  // would be one character. The piece is 5 bytes, far short of 126.
  dir.write(kAreaListName, area_record_bytes("C:\\ONE\\", 5) + "\x07\x43:\\T");
  auto records = walk(*files);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].area_path, "C:\\ONE\\");
  EXPECT_EQ(records[0].area_security, 5);
}

TEST_F(AreaList, RecordsComeInFileOrder) {
  dir.write(kAreaListName, area_record_bytes("C:\\ONE\\", 5) + area_record_bytes("D:\\TWO", -3) +
                               area_record_bytes("", 7));
  auto records = walk(*files);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].area_path, "C:\\ONE\\");
  EXPECT_EQ(records[1].area_path, "D:\\TWO");
  EXPECT_EQ(records[1].area_security, -3);
  // The walk hands out a blank slot like any other record; leaving it out is up to the caller,
  // through is_blank_area.
  EXPECT_EQ(records[2].area_path, "");
  EXPECT_EQ(records[2].area_security, 7);
}

TEST_F(AreaList, ReadErrorEndsTheList) {
  dir.write(kAreaListName, area_record_bytes("C:\\ONE\\", 5) + area_record_bytes("C:\\TWO\\", 5));
  int reads = 0;
  // The first read goes through and later ones fail. The file holds two whole records, so a list
  // of one can only come from the error.
  FailingFileServices failing(*files, [&](std::string_view call, std::string_view) {
    return call == "read" && ++reads > 1;
  });
  auto records = walk(failing);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].area_path, "C:\\ONE\\");
}

}  // namespace
}  // namespace morvelix
