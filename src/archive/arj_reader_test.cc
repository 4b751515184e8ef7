// The ARJ reader on archives built here byte by byte: what each header's flags, kind and
// CRC-32 make of the listing, and where the bytes end.
#include "archive/arj_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "archive/arj_header.h"
#include "archive/byte_fields.h"
#include "platform/descriptor.h"

namespace morvelix {
namespace {

// Builds ARJ archives in memory and runs read_arj_members over them, checking the members listed
// or the verdict that stopped the listing. Blocks from with_size_and_crc become headers in
// arj_header, arj_archive joins these with the files' data and an end header, and read puts the
// bytes behind an ArchiveSource and gathers both results. The put functions overwrite
// little-endian fields in place, so the string must already be long enough.
void put_u16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put_u16(bytes, at, value & 0xFFFF);
  put_u16(bytes, at + 2, value >> 16);
}

struct ArjFile {
  std::string name;
  std::string data;  // stored as is (method 0)
  std::uint8_t flags = 0;
  std::uint8_t file_type = kArjBinaryFile;
  std::string extended;  // one extended header's bytes, if any
};

ArjFile file(std::string name, std::string data, std::uint8_t flags = 0,
             std::uint8_t file_type = kArjBinaryFile, std::string extended = "") {
  return {std::move(name), std::move(data), flags, file_type, std::move(extended)};
}

// The shape that basic and extended headers share. The CRC-32 covers the bytes but not their size:
// "extension" gives 2 + 9 + 4 = 15 bytes.
std::string with_size_and_crc(const std::string& bytes) {
  std::string block(2, '\0');
  put_u16(block, 0, static_cast<std::uint32_t>(bytes.size()));
  block += bytes;
  std::string crc(4, '\0');
  put_u32(crc, 0, crc32_of(bytes));
  return block + crc;
}

// A header: the mark, the basic header (a 30-byte fixed part, the name, an empty comment)
// with its CRC-32, the extended headers and their end.
std::string arj_header(std::uint8_t flags, std::uint8_t file_type, std::uint32_t size,
                       std::uint32_t crc, const std::string& name,
                       const std::string& extended = "") {
  std::string basic(30, '\0');
  basic[0] = 30;
  basic[1] = 11;  // the version that packed it
  basic[2] = 1;   // the version needed to unpack it
  basic[4] = static_cast<char>(flags);
  basic[6] = static_cast<char>(file_type);
  put_u32(basic, 12, size);  // compressed: stored as is
  put_u32(basic, 16, size);
  put_u32(basic, 20, crc);
  // The first zero ends the name and the second is the comment; "A.TXT" makes a basic header of 30
  // + 5 + 2 = 37 bytes.
  basic += name + std::string(2, '\0');
  std::string header = "\x60\xea" + with_size_and_crc(basic);
  if (!extended.empty()) header += with_size_and_crc(extended);
  // The size 0 that ends the extended headers is needed even when there are none, or the reader
  // would take the file's data for a size.
  return header + std::string(2, '\0');
}

std::string arj_archive(const std::vector<ArjFile>& files, std::uint8_t main_flags = 0) {
  std::string bytes = arj_header(main_flags, 2, 0, 0, "TEST.ARJ");
  for (const auto& file : files) {
    bytes += arj_header(file.flags, file.file_type, static_cast<std::uint32_t>(file.data.size()),
                        crc32_of(file.data), file.name, file.extended);
    bytes += file.data;
  }
  // The length is given because the zeros would otherwise end the literal early.
  return bytes + std::string("\x60\xea\x00\x00", 4);
}

struct Read {
  std::vector<ArchiveMember> members;
  std::optional<ListingStop> stop;
};

Read read(const std::string& bytes, const ArchiveLimits& limits = {}) {
  UniqueFd fd(::memfd_create("arj", MFD_CLOEXEC));
  // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(write_all(fd.get(), bytes));
  ArchiveSource source(fd.get(), bytes.size(), limits);
  Read result;
  result.members = read_arj_members(source);
  result.stop = source.stop();
  return result;
}

TEST(ArjReaderTest, ListsFilesFromTheirHeaders) {
  Read result = read(arj_archive(
      {file("A.TXT", "hello world\n"), file("DOCS", "", 0, 3),  // a folder
       file("DOCS/B.TXT", "text\r\n", 0, kArjTextFile, "extension"), file("EMPTY", "")}));
  ASSERT_FALSE(result.stop) << result.stop->why;
  // Four entries but three members: the folder's type 3 is neither binary nor text, so DOCS/B.TXT
  // comes second.
  ASSERT_EQ(result.members.size(), 3u);
  EXPECT_EQ(result.members[0].name, "A.TXT");
  EXPECT_EQ(result.members[0].size, 12u);
  // A literal, because the archive was built with crc32_of and a check against the same function
  // could not show it wrong.
  EXPECT_EQ(result.members[0].crc32, 0xAF083B2Du);
  EXPECT_EQ(result.members[1].name, "DOCS/B.TXT");
  EXPECT_EQ(result.members[1].crc32, crc32_of("text\r\n"));
  EXPECT_EQ(result.members[2].size, 0u);
}

TEST(ArjReaderTest, BrokenOrPasswordArchivesListNoMember) {
  const std::string good = arj_archive({file("A.TXT", "hello world\n"), file("B.TXT", "more")});
  // The main header takes 2 + 2 + 40 + 4 + 2 = 50 bytes, so the search starts right at A.TXT's
  // local header and finds it there.
  const std::size_t second_header = good.find("\x60\xea", 50);
  ASSERT_NE(second_header, std::string::npos);
  std::string flipped = good;
  // This is byte 26 of the basic header, which no parsed field uses, so only the CRC-32 can tell
  // the change.
  flipped[second_header + 30] ^= 0x01;  // a byte of the second file's basic header
  std::string broken_extension = arj_archive({file("A.TXT", "x", 0, 0, "extension")});
  broken_extension[broken_extension.find("extension")] ^= 0x20;

  struct Case {
    const char* what;
    std::string bytes;
    ArchiveVerdict verdict;
  };
  // Cutting 4 bytes removes just the end header, while cutting 6 also takes two bytes of "more",
  // so the step over B.TXT lands past the end. Without the main header, A.TXT's header is taken
  // for it, and the next header is then looked for at "hell", which lacks the mark.
  const Case cases[] = {
      {"a garbled member", arj_archive({file("A.TXT", "x"), file("B.TXT", "y", kArjGarbledFlag)}),
       ArchiveVerdict::kEncrypted},
      {"a garbled archive", arj_archive({file("A.TXT", "x")}, kArjGarbledFlag),
       ArchiveVerdict::kEncrypted},
      {"a member going on in the next volume", arj_archive({file("A.TXT", "x", kArjVolumeFlag)}),
       ArchiveVerdict::kDamaged},
      {"a header whose CRC-32 does not hold", flipped, ArchiveVerdict::kDamaged},
      {"an extended header whose CRC-32 does not hold", broken_extension, ArchiveVerdict::kDamaged},
      {"no end header", good.substr(0, good.size() - 4), ArchiveVerdict::kDamaged},
      {"cut inside a member", good.substr(0, good.size() - 6), ArchiveVerdict::kDamaged},
      {"cut inside a header", good.substr(0, second_header + 20), ArchiveVerdict::kDamaged},
      {"no main header", good.substr(second_header), ArchiveVerdict::kDamaged},
      {"an end header first", std::string("\x60\xea\x00\x00", 4), ArchiveVerdict::kDamaged},
      {"no bytes", "", ArchiveVerdict::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read result = read(c.bytes);
    ASSERT_TRUE(result.stop);
    EXPECT_EQ(result.stop->verdict, c.verdict) << result.stop->why;
    EXPECT_FALSE(result.stop->why.empty());
    // Some cases stop after a member was already taken, as with no end header, and even then no
    // partial list may come back.
    EXPECT_TRUE(result.members.empty());
  }
}

TEST(ArjReaderTest, LimitsStopTheListing) {
  std::string data(5000, 'x');
  const std::string archive = arj_archive({file("A", data), file("B", data), file("C", data)});
  ArchiveLimits two_members;
  // The third file asks for room when two members are already listed.
  two_members.max_members = 2;
  ArchiveLimits few_bytes;  // enough for the main header only
  // The main header costs 50 bytes of reading and A's 43, so 100 cannot cover B's 43 as well.
  few_bytes.max_bytes_read = 100;
  ArchiveLimits no_time;
  // The deadline has already come when the listing starts.
  no_time.deadline = std::chrono::steady_clock::now();
  for (const ArchiveLimits& limits : {two_members, few_bytes, no_time}) {
    Read result = read(archive, limits);
    ASSERT_TRUE(result.stop);
    EXPECT_EQ(result.stop->verdict, ArchiveVerdict::kTooLarge) << result.stop->why;
    EXPECT_TRUE(result.members.empty());
  }
  // The members' bytes are stepped over, never read: a budget of headers is enough.
  ArchiveLimits headers_only;
  // This leaves 50 + 3 * 43 + 4 = 183 bytes, the exact sum of the header reads, so reading even
  // one byte of a member would go over.
  headers_only.max_bytes_read = archive.size() - 3 * data.size();
  Read result = read(archive, headers_only);
  EXPECT_FALSE(result.stop) << result.stop->why;
  EXPECT_EQ(result.members.size(), 3u);
}

}  // namespace
}  // namespace morvelix
