// 7z archives built byte by byte, for the shapes no archiver writes: a header that claims
// more than it holds, headers encoded over and over or by coders not read here, a stream
// whose CRC-32 is not stored. The archives 7z packs are in archive_members_test.cc.
#include "archive/seven_zip_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "archive/byte_fields.h"
#include "archive/seven_zip_header.h"
#include "platform/descriptor.h"

namespace morvelix {
namespace {

// Writes 7z archives in memory field by field and checks what read_seven_zip_members makes of
// them. plain_header turns a list of entries into stream data and a header, encode_header may wrap
// that header one or more times, and archive puts the start header in front with its CRC-32s. list
// then hands the bytes to the reader through a memory file and gives back the members and the
// stop. A test changes a Built before archive is called when the checksums should still match, and
// changes the finished bytes when they should not.
std::string little_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// A 7z number: the first byte's high bits count the bytes that follow.
std::string number(std::uint64_t value) {
  // Takes the shortest form that fits: with `extra` bytes following, 7 * (extra + 1) bits are
  // free. 0x3FFF is below 2^14, so one byte follows.
  for (int extra = 0; extra < 8; ++extra) {
    if (value < std::uint64_t{1} << (7 * (extra + 1))) {
      // The cast keeps the low byte of the shifted mask, which has `extra` leading ones. For
      // 0x010302, extra is 2 and the mask 0xC0; the value's top byte 0x01 joins it as 0xC1, and 02
      // 03 follow.
      const auto high = static_cast<std::uint8_t>(0xFF00 >> extra);
      return static_cast<char>(high | value >> (8 * extra)) + little_endian(value, extra);
    }
  }
  // From 2^56 on, the first byte has no room for value bits and the full eight bytes follow.
  return '\xFF' + little_endian(value, 8);
}

std::string n(std::uint64_t value) { return number(value); }
std::string c(int byte) { return std::string(1, static_cast<char>(byte)); }

// One entry of a test archive: bytes (a stream), or none (an empty file, or a folder).
struct Entry {
  std::u16string name;
  std::string bytes;
  bool folder = false;
  std::uint32_t attributes = 0;
};

// Names are UTF-16 in little-endian order, each ended by a zero unit. The units are copied
// unchecked, so a lone surrogate reaches the reader as it is.
std::string utf16(const std::u16string& name) {
  std::string out;
  for (char16_t unit : name) out += little_endian(unit, 2);
  return out + std::string(2, '\0');
}

// The bits of `flags`, highest first.
std::string bits(const std::vector<bool>& flags) {
  // Rounds up to whole bytes: 6 flags take one byte, 9 take two, and the unused low bits stay
  // zero.
  std::string out((flags.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) out[i / 8] = static_cast<char>(out[i / 8] | 0x80 >> (i % 8));
  }
  return out;
}

// The archive's data (every stream, stored by the Copy coder in one folder) and its plain
// header; `with_crcs` false stores no CRC-32 of the streams.
struct Built {
  // Both parts lack the start header, which archive adds from their final sizes and bytes.
  std::string data;
  std::string header;
};

Built plain_header(const std::vector<Entry>& entries, bool with_crcs = true) {
  Built built;
  std::vector<std::string> streams;
  std::vector<bool> empty_stream;
  std::vector<bool> empty_file;
  std::string names = c(0);
  // The 1 says that attributes are given for every file, so no bit vector follows; the 0 says that
  // they stand in the header itself.
  std::string attributes = c(1) + c(0);
  for (const Entry& entry : entries) {
    const bool has_bytes = !entry.bytes.empty();
    empty_stream.push_back(!has_bytes);
    if (has_bytes) streams.push_back(entry.bytes);
    // This vector has a bit for each entry without a stream, not for each entry. With A.TXT, DOCS
    // (a folder) and EMPTY.DAT, empty_stream is 0,1,1 and empty_file is 0,1.
    if (!has_bytes) empty_file.push_back(!entry.folder);
    names += utf16(entry.name);
    attributes += little_endian(entry.attributes | (entry.folder ? 0x10 : 0x20), 4);
    built.data += entry.bytes;
  }
  std::string& h = built.header;
  h = c(kSzHeader);
  // An archive of empty files and folders has no streams section at all.
  if (!streams.empty()) {
    h += c(kSzMainStreamsInfo) + c(kSzPackInfo) + n(0) + n(1) + c(kSzSize) + n(built.data.size()) +
         c(kSzEnd);
    // One folder with one coder: 0x01 says that its ID is one byte long and has no properties, and
    // 0x00 is the Copy coder. Copy changes nothing, so the unpacked size equals the packed one.
    h += c(kSzUnpackInfo) + c(kSzFolder) + n(1) + c(0) + n(1) + c(0x01) + c(0x00) +
         c(kSzCodersUnpackSize) + n(built.data.size()) + c(kSzEnd);
    h += c(kSzSubStreamsInfo) + c(kSzNumUnpackStream) + n(streams.size()) + c(kSzSize);
    // The last stream's size is not written, because it is what remains of the folder's size. For
    // streams of 12 and 10 bytes, 12 is stored and 10 follows from 22 - 12.
    for (std::size_t i = 0; i + 1 < streams.size(); ++i) h += n(streams[i].size());
    if (with_crcs) {
      h += c(kSzCrc) + c(1);
      for (const std::string& stream : streams) h += little_endian(crc32_of(stream), 4);
    }
    // The first end closes the substreams, the second the streams section.
    h += c(kSzEnd) + c(kSzEnd);
  }
  h += c(kSzFilesInfo) + n(entries.size());
  h += c(kSzEmptyStream) + n(bits(empty_stream).size()) + bits(empty_stream);
  h += c(kSzEmptyFile) + n(bits(empty_file).size()) + bits(empty_file);
  h += c(kSzName) + n(names.size()) + names;
  h += c(kSzAttributes) + n(attributes.size()) + attributes;
  h += c(kSzEnd) + c(kSzEnd);
  return built;
}

// The header `inner`, placed after `built.data` and encoded by the coder `method` (its
// bytes as they are: only the Copy coder's are right), as the new next header.
void encode_header(Built& built, const std::string& method, std::uint64_t unpack_size) {
  // Taken before the old header is appended, since that is where its bytes will start.
  const std::uint64_t position = built.data.size();
  built.data += built.header;
  // The right side is built in full before the assignment, so built.header.size() is still the
  // size of the old header. `unpack_size` is written as given and may differ from it, which the
  // tests use to make false claims.
  built.header = c(kSzEncodedHeader) + c(kSzPackInfo) + n(position) + n(1) + c(kSzSize) +
                 n(built.header.size()) + c(kSzEnd) + c(kSzUnpackInfo) + c(kSzFolder) + n(1) +
                 c(0) + n(1) + c(static_cast<int>(method.size())) + method +
                 c(kSzCodersUnpackSize) + n(unpack_size) + c(kSzEnd) + c(kSzEnd);
}

std::string archive(const Built& built) {
  // The next header's offset counts from the end of the 32-byte start header, so it is simply the
  // size of the data.
  std::string tail = little_endian(built.data.size(), 8) + little_endian(built.header.size(), 8) +
                     little_endian(crc32_of(built.header), 4);
  // The length 8 is given because the literal holds a zero byte, where a plain C string would end.
  // The first CRC-32 covers the 20 bytes of `tail`, so it is computed after them.
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + little_endian(crc32_of(tail), 4) + tail +
         built.data + built.header;
}

// With no stop set, the members are the whole listing, even when there are none.
struct Listed {
  std::vector<ArchiveMember> members;
  std::optional<ListingStop> stop;
};

Listed list(const std::string& bytes) {
  UniqueFd fd(::memfd_create("archive", MFD_CLOEXEC));
  EXPECT_TRUE(fd.valid() && write_all(fd.get(), bytes));
  ArchiveSource source(fd.get(), bytes.size(), ArchiveLimits{});
  Listed listed;
  listed.members = read_seven_zip_members(source);
  // Read after the call, because the reader reports a failure on the source and not in its result.
  listed.stop = source.stop();
  return listed;
}

TEST(SevenZipNumberTest, TheFirstByteCountsTheBytesThatFollow) {
  struct Case {
    std::string bytes;
    std::uint64_t value;
  };
  const Case cases[] = {
      {c(0x00), 0},
      {c(0x7F), 0x7F},
      {c(0x80) + c(0x80), 0x80},
      {c(0xBF) + c(0xFF), 0x3FFF},
      {c(0xC1) + c(0x02) + c(0x03), 0x010302},
      {c(0xFE) + little_endian(0x1122334455667788 & 0xFFFFFFFFFFFFFF, 7), 0x22334455667788},
      {c(0xFF) + little_endian(0xFFFFFFFFFFFFFFFF, 8), 0xFFFFFFFFFFFFFFFF},
  };
  for (const Case& one : cases) {
    HeaderCursor in(one.bytes);
    // Starts at 1 so that the case of value 0 fails if read_number leaves the variable untouched.
    std::uint64_t value = 1;
    EXPECT_TRUE(in.read_number(value));
    EXPECT_EQ(value, one.value);
    EXPECT_EQ(in.remaining(), 0u);
    // Checks the test's own encoder against the same bytes, since the archives below are built
    // with it.
    EXPECT_EQ(number(one.value), one.bytes);
    // Cut one byte short, it is damaged.
    HeaderCursor cut(std::string_view(one.bytes).substr(0, one.bytes.size() - 1));
    // For the one-byte cases the cut input is empty, which must fail too.
    EXPECT_FALSE(cut.read_number(value));
  }
}

TEST(SevenZipReaderTest, AHeaderOfOurOwnMakingGivesItsMembers) {
  const std::vector<Entry> entries = {
      {u"A.TXT", "hello world\n"},
      {u"DOCS", "", true},
      {u"DOCS/\u00E9t\U0001F600\xD800.TXT", "caf\xC3\xA9"},  // a lone surrogate too
      {u"EMPTY.DAT", ""},
      {u"LINK", "A.TXT", false, 0xA1FF8000},  // a UNIX link: its bytes are its target
      {u"", "no name at all"},
  };
  const Built plain = plain_header(entries);
  Built encoded = plain;
  // The one zero byte is the Copy coder's ID, so the packed header is the header itself and both
  // sizes agree.
  encode_header(encoded, std::string(1, '\0'), plain.header.size());
  Built twice = encoded;
  encode_header(twice, std::string(1, '\0'), encoded.header.size());
  // The same four members must come out whether the header is plain or encoded once or twice. DOCS
  // and LINK are left out of the six entries.
  for (const Built* built : std::vector<const Built*>{&plain, &encoded, &twice}) {
    Listed listed = list(archive(*built));
    ASSERT_FALSE(listed.stop) << listed.stop->why;
    ASSERT_EQ(listed.members.size(), 4u);
    EXPECT_EQ(listed.members[0].name, "A.TXT");
    EXPECT_EQ(listed.members[0].crc32, crc32_of("hello world\n"));
    // The surrogate pair becomes one four-byte UTF-8 sequence, while the lone surrogate becomes
    // U+FFFD, EF BF BD.
    EXPECT_EQ(listed.members[1].name, "DOCS/\xC3\xA9t\xF0\x9F\x98\x80\xEF\xBF\xBD.TXT");
    EXPECT_EQ(listed.members[1].size, 5u);
    EXPECT_EQ(listed.members[1].crc32, crc32_of("caf\xC3\xA9"));
    EXPECT_EQ(listed.members[2].name, "EMPTY.DAT");
    EXPECT_EQ(listed.members[2].size, 0u);
    // The archive stores no CRC-32 for a file without a stream; 0 is the CRC-32 of no bytes.
    EXPECT_EQ(listed.members[2].crc32, 0u);
    EXPECT_EQ(listed.members[3].name, "");
    // This file's stream comes after LINK's. A reader that skipped the link without stepping over
    // its stream would give the link's CRC-32 here.
    EXPECT_EQ(listed.members[3].crc32, crc32_of("no name at all"));
  }
}

TEST(SevenZipReaderTest, BrokenOrUnreadHeadersListNothingAndSayWhy) {
  const std::vector<Entry> entries = {{u"A.TXT", "hello world\n"}, {u"B.TXT", "more bytes"}};
  struct Case {
    const char* what;
    std::string bytes;
    ArchiveVerdict verdict;
    std::string why;
  };
  // A size of 0 stands for the header's true size at each level, which grows anew with every wrap.
  auto encoded_by = [&](const std::string& method, std::uint64_t size, int levels = 1) {
    Built built = plain_header(entries);
    for (int level = 0; level < levels; ++level) {
      encode_header(built, method, size != 0 ? size : built.header.size());
    }
    return archive(built);
  };
  // A header that claims 2^40 files, or folders, in a few bytes.
  Built many_files = plain_header(entries);
  // 2^40 takes six bytes as a 7z number, so the claim costs the archive almost nothing. The reader
  // must refuse it without making room for that many files.
  many_files.header =
      c(kSzHeader) + c(kSzFilesInfo) + n(std::uint64_t{1} << 40) + c(kSzEnd) + c(kSzEnd);
  Built many_folders = plain_header(entries);
  many_folders.header = c(kSzHeader) + c(kSzMainStreamsInfo) + c(kSzUnpackInfo) + c(kSzFolder) +
                        n(std::uint64_t{1} << 40) + c(0) + c(kSzEnd);
  Built many_streams = plain_header(entries);
  // The + 1 steps over the ID to the count, a single byte while it is 2. 20000 needs three bytes,
  // so the header grows.
  const std::size_t count_at = many_streams.header.find(c(kSzNumUnpackStream) + n(2)) + 1;
  many_streams.header.replace(count_at, 1, n(20000));
  std::string broken = archive(plain_header(entries));
  // Flips a bit in the last attribute byte, just before the two end marks. The header would still
  // parse, so only its CRC-32 shows the change, and archive has already stored that.
  broken[broken.size() - 3] ^= 0x40;
  // The exact text is compared as well as the verdict, so a case cannot pass by failing for
  // another reason. "too large" and "short" differ only in the size claimed: 5242880 is past the
  // limit, while 100000 is within it but more than the packed bytes give.
  const Case cases[] = {
      {"no CRC-32 stored", archive(plain_header(entries, false)), ArchiveVerdict::kDamaged,
       "the 7z archive stores no CRC-32 of its member A.TXT"},
      {"BZip2", encoded_by("\x04\x02\x02", 0), ArchiveVerdict::kDamaged,
       "the 7z archive's header is packed by the coder 040202 (BZip2), not read here"},
      {"AES", encoded_by(std::string(kSevenZipAes), 0), ArchiveVerdict::kEncrypted,
       "the 7z archive's headers are encrypted"},
      {"too large", encoded_by(std::string(1, '\0'), 5 << 20), ArchiveVerdict::kTooLarge,
       "a 7z header of more than 4194304 bytes"},
      {"short", encoded_by(std::string(1, '\0'), 100000), ArchiveVerdict::kDamaged,
       "the 7z archive's header ends early"},
      {"deep", encoded_by(std::string(1, '\0'), 0, 5), ArchiveVerdict::kDamaged,
       "the 7z archive has its header encoded too many times over"},
      {"files", archive(many_files), ArchiveVerdict::kDamaged,
       "the 7z archive has another count of files than of streams"},
      {"folders", archive(many_folders), ArchiveVerdict::kDamaged,
       "the 7z archive claims more folders than its header holds"},
      {"streams", archive(many_streams), ArchiveVerdict::kTooLarge,
       "more than 10000 streams in a 7z archive"},
      {"flipped", broken, ArchiveVerdict::kDamaged, "the 7z archive has a broken header"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    Listed listed = list(one.bytes);
    EXPECT_TRUE(listed.members.empty());
    // Must end the test when no stop is set, because the next lines read through it.
    ASSERT_TRUE(listed.stop);
    EXPECT_EQ(listed.stop->verdict, one.verdict);
    EXPECT_EQ(listed.stop->why, one.why);
  }
  // Four levels of encoding are read; the empty archive lists no member, whole.
  EXPECT_FALSE(list(encoded_by(std::string(1, '\0'), 0, 4)).stop);
  // No data and no header: the start header gives a next header of size 0, which is an empty
  // archive and not a damaged one.
  Listed empty = list(archive(Built{}));
  EXPECT_FALSE(empty.stop);
  EXPECT_TRUE(empty.members.empty());
}

}  // namespace
}  // namespace morvelix
