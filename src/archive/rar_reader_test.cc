// The RAR reader on archives of both layouts built here byte by byte (no Debian tool writes
// RAR), held against libarchive, which reads the same bytes on its own and gives back the
// stored members' bytes for their CRC-32s: what each shape, flag and broken byte makes of
// the listing, and what the listing costs.
#include "archive/rar_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_members.h"
#include "archive/byte_fields.h"
#include "archive/rar5_reader.h"
#include "platform/descriptor.h"
#include "rar_builder.h"

namespace morvelix {
namespace {

using namespace testing;
using SizeAndCrc = std::pair<std::uint64_t, std::uint32_t>;
using Kind = RarEntry::Kind;

struct Layout {
  const char* label;
  std::function<std::string(const std::vector<RarEntry>&, const RarOptions&)> build;
};

const Layout kLayouts[] = {{"RAR 4", rar4_archive}, {"RAR 5", rar5_archive}};

ArchiveListing list(std::string_view bytes, const ArchiveLimits& limits = {}) {
  UniqueFd fd(::memfd_create("rar", MFD_CLOEXEC));
  EXPECT_TRUE(fd.valid() && write_all(fd.get(), bytes));
  return list_archive_members(fd.get(), limits);
}

std::vector<SizeAndCrc> sizes_and_crcs(const std::vector<ArchiveMember>& members) {
  std::vector<SizeAndCrc> pairs;
  for (const auto& member : members) pairs.emplace_back(member.size, member.crc32);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// What libarchive makes of the same bytes: the regular files' sizes and the CRC-32s of
// the bytes it gives back, or why it could not read them all.
struct LibraryListing {
  bool whole = false;
  bool encrypted = false;
  std::vector<SizeAndCrc> members;
};

LibraryListing library_listing(const std::string& bytes) {
  LibraryListing listing;
  std::unique_ptr<struct archive, decltype(&archive_read_free)> archive(archive_read_new(),
                                                                        &archive_read_free);
  archive_read_support_format_rar(archive.get());
  archive_read_support_format_rar5(archive.get());
  auto failed = [&](struct archive_entry* entry) {
    const char* text = archive_error_string(archive.get());
    std::string why = text != nullptr ? text : "";
    listing.encrypted = (entry != nullptr && archive_entry_is_encrypted(entry) != 0) ||
                        why.find("ncrypt") != std::string::npos;
    return listing;
  };
  if (archive_read_open_memory(archive.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return failed(nullptr);
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(archive.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return failed(nullptr);
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      continue;
    }
    if (archive_entry_is_encrypted(entry) != 0) return failed(entry);
    std::string data;
    char block[4096];
    for (la_ssize_t got; (got = archive_read_data(archive.get(), block, sizeof block)) != 0;) {
      if (got < 0) return failed(entry);
      data.append(block, static_cast<std::size_t>(got));
    }
    listing.members.emplace_back(data.size(), crc32_of(data));
  }
  std::sort(listing.members.begin(), listing.members.end());
  listing.whole = true;
  return listing;
}

std::vector<SizeAndCrc> pairs_of(const std::vector<std::string>& files) {
  std::vector<SizeAndCrc> pairs;
  for (const std::string& file : files) pairs.emplace_back(file.size(), crc32_of(file));
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::string text_bytes(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line) + " of the member\r\n";
  }
  text.resize(size);
  return text;
}

RarEntry unix_entry(std::string name, std::string data, Kind kind = Kind::kFile) {
  RarEntry entry{std::move(name), std::move(data), kind};
  entry.unix_host = true;
  return entry;
}

const std::string kHello = "hello world\n";
const std::string kLong = text_bytes(5000);

// The members most cases share: a folder, a member in it, an empty one.
std::vector<RarEntry> plain_entries() {
  return {{"A.TXT", kHello}, {"DOCS", "", Kind::kFolder}, {"DOCS\\LONG.TXT", kLong}, {"E", ""}};
}

TEST(RarReaderTest, EachShapeListsAsTheLibraryDoes) {
  struct Case {
    const char* label;
    std::vector<RarEntry> entries;
    RarOptions options;
    ArchiveVerdict verdict;
    std::vector<std::string> files;  // the members' bytes, when listed
  };
  RarEntry unicode{
      "\x8e"
      "PFEL.TXT",
      kHello};
  unicode.unicode = true;
  RarEntry large{"LARGE.BIN", kLong};
  large.large = true;
  RarEntry locked{"LOCKED.TXT", kHello};
  locked.encrypted = true;
  RarEntry split{"PART.BIN", kLong};
  split.split = true;
  RarEntry no_crc{"HASHED.TXT", kHello};
  no_crc.no_crc = true;
  const std::vector<Case> cases = {
      {"plain, with a comment",
       plain_entries(),
       {.comment = true},
       ArchiveVerdict::kListed,
       {kHello, kLong, ""}},
      {"no member at all", {}, {}, ArchiveVerdict::kListed, {}},
      {"a unicode name, 64-bit sizes",
       {unicode, large},
       {},
       ArchiveVerdict::kListed,
       {kHello, kLong}},
      {"made on Unix: a folder and a link are no members",
       {unix_entry("bin", "", Kind::kFolder), unix_entry("bin/tool", kLong),
        unix_entry("bin/link", "tool", Kind::kLink)},
       {},
       ArchiveVerdict::kListed,
       {kLong}},
      {"a member that needs a password",
       {{"A.TXT", kHello}, locked},
       {},
       ArchiveVerdict::kEncrypted,
       {}},
      {"headers that need a password",
       plain_entries(),
       {.encrypted_headers = true},
       ArchiveVerdict::kEncrypted,
       {}},
      {"a member split across volumes",
       {{"A.TXT", kHello}, split},
       {},
       ArchiveVerdict::kDamaged,
       {}},
      {"one volume of several", plain_entries(), {.volume = true}, ArchiveVerdict::kDamaged, {}},
  };
  for (const Layout& layout : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(layout.label) + ": " + c.label);
      const std::string bytes = layout.build(c.entries, c.options);
      ArchiveListing listing = list(bytes);
      EXPECT_EQ(listing.format, ArchiveFormat::kRar);
      ASSERT_EQ(listing.verdict, c.verdict) << listing.why;
      LibraryListing library = library_listing(bytes);
      if (c.verdict == ArchiveVerdict::kListed) {
        EXPECT_EQ(sizes_and_crcs(listing.members), pairs_of(c.files));
        EXPECT_TRUE(library.whole);
        EXPECT_EQ(library.members, pairs_of(c.files));
      } else {
        EXPECT_TRUE(listing.members.empty());
        EXPECT_NE(listing.why.find("RAR"), std::string::npos) << listing.why;
      }
      // libarchive takes no notice of RAR 5's encryption record on a member, and gives the
      // stored bytes as they are.
      const bool library_sees_password =
          layout.label == kLayouts[0].label || c.options.encrypted_headers;
      if (c.verdict == ArchiveVerdict::kEncrypted && library_sees_password) {
        EXPECT_FALSE(library.whole);
        EXPECT_TRUE(library.encrypted);
      }
    }
  }
  // RAR 2's own blocks, and no end block: libarchive takes the main header's CRC over its
  // comment too, and stops there.
  ArchiveListing old = list(rar4_archive(plain_entries(), {.end = false, .rar2_blocks = true}));
  ASSERT_EQ(old.verdict, ArchiveVerdict::kListed) << old.why;
  EXPECT_EQ(sizes_and_crcs(old.members), pairs_of({kHello, kLong, ""}));
  // The name is the OEM name the unicode form follows.
  ArchiveListing listing = list(rar4_archive({unicode}));
  ASSERT_EQ(listing.members.size(), 1u);
  EXPECT_EQ(listing.members[0].name, unicode.name);
  // A RAR 5 member with a BLAKE2 hash in place of its CRC-32 cannot be held against others.
  listing = list(rar5_archive({{"A.TXT", kHello}, no_crc}));
  EXPECT_EQ(listing.verdict, ArchiveVerdict::kDamaged);
  EXPECT_EQ(listing.why,
            "the RAR archive has a member HASHED.TXT with no CRC-32 (a BLAKE2 hash only)");
}

// The sizes and CRC-32s are the headers': a member of 5 GiB packed into 16 bytes lists
// without a byte of it decompressed, within a few hundred bytes read.
TEST(RarReaderTest, MembersComeFromTheHeadersAlone) {
  RarEntry huge{"HUGE.DAT", std::string(16, '\x7f')};
  huge.unpacked_size = std::uint64_t{5} << 30;
  huge.unpacked_crc = 0x12345678;
  huge.large = true;
  ArchiveLimits limits;
  limits.max_bytes_read = 512;
  limits.max_bytes_streamed = 0;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.label);
    ArchiveListing listing = list(layout.build({huge, {"A.TXT", kHello}}, {}), limits);
    ASSERT_EQ(listing.verdict, ArchiveVerdict::kListed) << listing.why;
    std::vector<SizeAndCrc> expected = {{kHello.size(), crc32_of(kHello)},
                                        {huge.unpacked_size, huge.unpacked_crc}};
    EXPECT_EQ(sizes_and_crcs(listing.members), expected);
  }
}

// Every byte flipped in turn: the listing is the one packed or none, never another; every
// cut short is damaged, but RAR 4's at a block's end, since RAR 2 and older wrote no end
// block: it lists the members before the cut.
TEST(RarReaderTest, BrokenBytesNeverListOtherMembers) {
  const std::vector<RarEntry> entries = {{"A.TXT", kHello}, {"B.TXT", text_bytes(300)}};
  const std::vector<SizeAndCrc> packed = pairs_of({kHello, text_bytes(300)});
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.label);
    const std::string whole = layout.build(entries, {.comment = true});
    int damaged = 0;
    for (std::size_t at = 0; at < whole.size(); ++at) {
      std::string flipped = whole;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
      ArchiveListing listing = list(flipped);
      if (listing.verdict == ArchiveVerdict::kListed) {
        EXPECT_EQ(sizes_and_crcs(listing.members), packed) << "byte " << at;
      } else {
        EXPECT_TRUE(listing.members.empty());
        ++damaged;
      }
    }
    EXPECT_GT(damaged, 0);
    const bool rar4 = layout.label == kLayouts[0].label;
    int listed_cuts = 0;
    for (std::size_t size = 8; size < whole.size(); ++size) {
      ArchiveListing listing = list(whole.substr(0, size));
      if (listing.verdict == ArchiveVerdict::kListed) {
        ++listed_cuts;
        std::vector<SizeAndCrc> listed = sizes_and_crcs(listing.members);
        EXPECT_TRUE(rar4 &&
                    std::includes(packed.begin(), packed.end(), listed.begin(), listed.end()))
            << "cut at " << size;
      } else {
        EXPECT_EQ(listing.verdict, ArchiveVerdict::kDamaged) << "cut at " << size;
      }
    }
    // RAR 4: after the main block, the comment and each member.
    EXPECT_EQ(listed_cuts, rar4 ? 4 : 0);
  }
}

TEST(RarReaderTest, LimitsStopTheListing) {
  ArchiveLimits one_member;
  one_member.max_members = 1;
  ArchiveLimits few_bytes;
  few_bytes.max_bytes_read = 60;
  ArchiveLimits no_time;
  no_time.deadline = std::chrono::steady_clock::now();
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.label);
    const std::string bytes = layout.build(plain_entries(), {});
    for (const ArchiveLimits* limits : {&one_member, &few_bytes, &no_time}) {
      ArchiveListing listing = list(bytes, *limits);
      EXPECT_EQ(listing.verdict, ArchiveVerdict::kTooLarge) << listing.why;
      EXPECT_TRUE(listing.members.empty());
    }
  }
}

TEST(RarReaderTest, VariableLengthIntegers) {
  struct Case {
    std::string bytes;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {std::string(1, '\0'), 0},
      {"\x7f", 127},
      {"\x80\x01", 128},
      {rar5_vint(std::uint64_t{5} << 30), std::uint64_t{5} << 30},
      {rar5_vint(~std::uint64_t{0}), ~std::uint64_t{0}},
      {"\x80", std::nullopt},                                          // ends inside
      {std::string(9, '\xff') + "\x02", std::nullopt},                 // past 64 bits
      {std::string(10, '\x80') + std::string(1, '\0'), std::nullopt},  // past 10 bytes
  };
  for (const Case& c : cases) {
    std::size_t at = 0;
    EXPECT_EQ(read_rar5_vint(c.bytes, at), c.value);
    EXPECT_EQ(at, c.value ? c.bytes.size() : 0u);
  }
}

}  // namespace
}  // namespace morvelix
