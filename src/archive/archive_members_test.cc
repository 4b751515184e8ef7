// The listings of archives packed by the archivers Debian ships, against the members'
// sizes and CRC-32s computed here from the files that were packed.
#include "archive/archive_members.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_source.h"
#include "archive/byte_fields.h"
#include "archive/library_reader.h"
#include "doubles.h"
#include "platform/descriptor.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using SizeAndCrc = std::pair<std::uint64_t, std::uint32_t>;

std::vector<SizeAndCrc> sizes_and_crcs(const std::vector<ArchiveMember>& members) {
  std::vector<SizeAndCrc> pairs;
  for (const auto& member : members) pairs.emplace_back(member.size, member.crc32);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Bytes that compress well but are not all alike.
std::string text_bytes(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "line " + std::to_string(line) + " of the member that compresses\r\n";
  }
  text.resize(size);
  return text;
}

// Bytes that do not compress.
std::string noise_bytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

struct Packer {
  const char* label;  // the packer and its way, unique: names its archives
  const char* program;
  ArchiveFormat format;
  std::vector<std::string> before_archive;  // the arguments before the archive's name
};

const Packer kZip{"zip", "zip", ArchiveFormat::kZip, {"-q", "-r"}};
const Packer kArj{"arj", "arj", ArchiveFormat::kArj, {"a", "-r", "-y"}};
const Packer kSevenZip{"7z", "7z", ArchiveFormat::kSevenZip, {"a", "-bd", "-y"}};
const Packer kLha{"lha", "lha", ArchiveFormat::kLha, {"aq"}};  // header level 2
const Packer kLhaLevel0{"lha-level0", "lha", ArchiveFormat::kLha, {"a0"}};
const Packer kLhaLevel1{"lha-level1", "lha", ArchiveFormat::kLha, {"a1"}};
const Packer* const kPackers[] = {&kZip, &kArj, &kSevenZip, &kLha, &kLhaLevel0, &kLhaLevel1};

class ArchiveMembersTest : public ::testing::Test {
 protected:
  // The members every packer packs: a folder, a member twice under two names, an empty
  // one, one that compresses and one that does not.
  ArchiveMembersTest() {
    put("A.TXT", "hello world\n");
    put("B.BIN", noise_bytes(70000, 7));
    put("EMPTY.DAT", "");
    put("SUB/C.TXT", "hello world\n");
    put("SUB/LONG.TXT", text_bytes(300000));
  }

  void put(const std::string& name, const std::string& bytes) {
    dir_.write("in/" + name, bytes);
    expected_.emplace_back(bytes.size(), crc32_of(bytes));
    std::sort(expected_.begin(), expected_.end());
  }

  // Packs `members` (names under in/) with `packer` into `archive` (under the test's
  // directory): its path, or an empty path when the packer is not installed.
  fs::path pack(const Packer& packer, const std::string& archive,
                const std::vector<std::string>& members = {"A.TXT", "B.BIN", "EMPTY.DAT", "SUB"},
                const std::vector<std::string>& options = {}) {
    if (!have_program(packer.program)) return {};
    fs::path path = dir_.path() / archive;
    std::vector<std::string> args = {packer.program};
    args.insert(args.end(), packer.before_archive.begin(), packer.before_archive.end());
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path.string());
    args.insert(args.end(), members.begin(), members.end());
    // env finds the packer on PATH.
    ProgramResult result = ProgramRun(dir_.path() / "in", args, {}, {}, "/usr/bin/env").finish();
    EXPECT_EQ(result.status, 0) << packer.program << ": " << result.output;
    return path;
  }

  static ArchiveListing list(const fs::path& archive, const ArchiveLimits& limits = {}) {
    UniqueFd fd = open_descriptor(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    EXPECT_TRUE(fd.valid()) << archive;
    return list_archive_members(fd.get(), limits);
  }

  TempDir dir_;
  std::vector<SizeAndCrc> expected_;
};

// Packs into `archive_path`, or skips the test when the archiver is not installed.
#define PACK_OR_SKIP(archive_path, ...)                                     \
  fs::path archive_path = pack(__VA_ARGS__);                                \
  if (archive_path.empty()) GTEST_SKIP() << "an archiver is not installed"; \
  ASSERT_TRUE(fs::exists(archive_path)) << "the archiver wrote no " << archive_path

TEST_F(ArchiveMembersTest, EveryArchiverGivesTheSameSizesAndCrcs) {
  for (const Packer* packer : kPackers) {
    SCOPED_TRACE(packer->label);
    PACK_OR_SKIP(archive, *packer, std::string("packed.") + packer->label);
    ArchiveListing listing = list(archive);
    EXPECT_EQ(listing.verdict, ArchiveVerdict::kListed) << listing.why;
    EXPECT_EQ(listing.format, packer->format);
    EXPECT_EQ(sizes_and_crcs(listing.members), expected_);
    EXPECT_TRUE(
        std::any_of(listing.members.begin(), listing.members.end(),
                    [](const ArchiveMember& member) { return member.name.ends_with("LONG.TXT"); }));
  }
}

std::string read_bytes(const fs::path& path) {
  UniqueFd fd = open_descriptor(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  char block[4096];
  for (ssize_t got; (got = ::read(fd.get(), block, sizeof block)) > 0;) bytes.append(block, got);
  return bytes;
}

TEST_F(ArchiveMembersTest, DamagedArchivesListNoMember) {
  for (const Packer* packer : kPackers) {
    SCOPED_TRACE(packer->label);
    PACK_OR_SKIP(archive, *packer, std::string("whole.") + packer->label, {"A.TXT", "SUB"});
    const std::string whole = read_bytes(archive);
    // Cut short anywhere past the first bytes that tell the format.
    for (std::size_t size : {whole.size() / 2, whole.size() - 1}) {
      SCOPED_TRACE(size);
      fs::path cut = dir_.write("cut", whole.substr(0, size));
      ArchiveListing listing = list(cut);
      EXPECT_EQ(listing.format, packer->format);
      EXPECT_EQ(listing.verdict, ArchiveVerdict::kDamaged) << listing.why;
      EXPECT_TRUE(listing.members.empty());
      EXPECT_FALSE(listing.why.empty());
    }
  }
}

// Any one byte flipped: the listing is damaged, or it gives members that were packed (a
// flipped date or name changes nothing that counts; a flipped kind of file, which ZIP keeps
// unchecked, can make a member a link, which is no member), never other sizes or CRC-32s.
TEST_F(ArchiveMembersTest, AFlippedByteNeverListsOtherMembers) {
  std::vector<SizeAndCrc> packed;
  for (const std::string& bytes : {std::string("hello world\n"), text_bytes(3000)}) {
    packed.emplace_back(bytes.size(), crc32_of(bytes));
  }
  std::sort(packed.begin(), packed.end());
  dir_.write("in/SMALL.TXT", text_bytes(3000));
  for (const Packer* packer : kPackers) {
    SCOPED_TRACE(packer->label);
    PACK_OR_SKIP(archive, *packer, std::string("small.") + packer->label, {"A.TXT", "SMALL.TXT"});
    const std::string whole = read_bytes(archive);
    int damaged = 0;
    int fewer = 0;
    for (std::size_t at = 0; at < whole.size(); ++at) {
      std::string flipped = whole;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
      ArchiveListing listing = list(dir_.write("flipped", flipped));
      if (listing.verdict == ArchiveVerdict::kListed) {
        std::vector<SizeAndCrc> listed = sizes_and_crcs(listing.members);
        EXPECT_TRUE(std::includes(packed.begin(), packed.end(), listed.begin(), listed.end()))
            << "byte " << at;
        if (listed != packed) ++fewer;
      } else {
        EXPECT_TRUE(listing.members.empty());
        ++damaged;
      }
    }
    EXPECT_GT(damaged, 0);
    if (packer->format != ArchiveFormat::kZip) {
      EXPECT_EQ(fewer, 0);
    }
  }
}
TEST_F(ArchiveMembersTest, PasswordArchivesAreEncrypted) {
  struct Case {
    const Packer* packer;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {&kZip, {"-P", "secret"}},
      {&kArj, {"-gsecret"}},
      {&kSevenZip, {"-psecret"}},             // the members' bytes
      {&kSevenZip, {"-psecret", "-mhe=on"}},  // the headers too
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packer->label + (" " + c.options.back()));
    PACK_OR_SKIP(archive, *c.packer, "locked" + std::to_string(++number) + "." + c.packer->label,
                 {"A.TXT", "B.BIN"}, c.options);
    ArchiveListing listing = list(archive);
    EXPECT_EQ(listing.format, c.packer->format);
    EXPECT_EQ(listing.verdict, ArchiveVerdict::kEncrypted) << listing.why;
    EXPECT_TRUE(listing.members.empty());
  }
}

// An archive inside an archive is one member, its own bytes, whatever it holds.
TEST_F(ArchiveMembersTest, AnArchiveInsideIsOneMember) {
  PACK_OR_SKIP(inner, kArj, "in/INNER.ARJ", {"A.TXT", "B.BIN"});
  const std::string inner_bytes = read_bytes(inner);
  for (const Packer* packer : {&kZip, &kSevenZip, &kLha}) {
    SCOPED_TRACE(packer->label);
    PACK_OR_SKIP(outer, *packer, std::string("outer.") + packer->label, {"INNER.ARJ", "EMPTY.DAT"});
    ArchiveListing listing = list(outer);
    ASSERT_EQ(listing.verdict, ArchiveVerdict::kListed) << listing.why;
    std::vector<SizeAndCrc> expected = {{0, 0}, {inner_bytes.size(), crc32_of(inner_bytes)}};
    EXPECT_EQ(sizes_and_crcs(listing.members), expected);
  }
}

TEST_F(ArchiveMembersTest, WhatIsNoArchiveIsToldByItsBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    ArchiveFormat format;
    ArchiveVerdict verdict;
  };
  const Case cases[] = {
      {"GAME.ZIP", "A text file with an archive's name.\r\n", ArchiveFormat::kNone,
       ArchiveVerdict::kNotArchive},
      {"EMPTY.ARJ", "", ArchiveFormat::kNone, ArchiveVerdict::kNotArchive},
      {"FAKE.ZIP", std::string("PK\x03\x04", 4) + std::string(200, 'x'), ArchiveFormat::kZip,
       ArchiveVerdict::kDamaged},
      {"FAKE.7Z", std::string("7z\xbc\xaf\x27\x1c", 6) + std::string(200, 'x'),
       ArchiveFormat::kSevenZip, ArchiveVerdict::kDamaged},
      {"FAKE.RAR", std::string("Rar!\x1a\x07\x00", 7) + "garbage", ArchiveFormat::kRar,
       ArchiveVerdict::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveListing listing = list(dir_.write(c.name, c.bytes));
    EXPECT_EQ(listing.format, c.format);
    EXPECT_EQ(listing.verdict, c.verdict) << listing.why;
    EXPECT_FALSE(listing.why.empty());
  }
  // A folder, even one called like an archive, is no file to read.
  fs::create_directory(dir_.path() / "FOLDER.ZIP");
  UniqueFd folder = open_descriptor((dir_.path() / "FOLDER.ZIP").c_str(), O_RDONLY | O_DIRECTORY);
  ArchiveListing listing = list_archive_members(folder.get(), {});
  EXPECT_EQ(listing.verdict, ArchiveVerdict::kNotArchive);
  EXPECT_EQ(listing.why, "not a regular file");
}

TEST_F(ArchiveMembersTest, LimitsStopTheListing) {
  ArchiveLimits two_members;
  two_members.max_members = 2;
  ArchiveLimits few_bytes_read;
  few_bytes_read.max_bytes_read = 200;  // less than the headers, even ARJ's
  ArchiveLimits few_bytes_streamed;
  few_bytes_streamed.max_bytes_streamed = 100000;  // the long member alone is 300000
  ArchiveLimits no_time;
  no_time.deadline = std::chrono::steady_clock::now();
  for (const Packer* packer : kPackers) {
    SCOPED_TRACE(packer->label);
    PACK_OR_SKIP(archive, *packer, std::string("limits.") + packer->label);
    for (const ArchiveLimits* limits :
         {&two_members, &few_bytes_read, &few_bytes_streamed, &no_time}) {
      ArchiveListing listing = list(archive, *limits);
      if ((packer->format == ArchiveFormat::kArj || packer->format == ArchiveFormat::kZip ||
           packer->format == ArchiveFormat::kSevenZip) &&
          limits == &few_bytes_streamed) {
        // ARJ's, ZIP's and 7z's members are listed from their headers, never decompressed.
        EXPECT_EQ(listing.verdict, ArchiveVerdict::kListed);
        continue;
      }
      EXPECT_EQ(listing.verdict, ArchiveVerdict::kTooLarge) << listing.why;
      EXPECT_TRUE(listing.members.empty());
    }
  }
}

// ZIP's shapes that put the sizes elsewhere: after the bytes (written to a pipe), in ZIP64
// fields, and a link that is no member.
TEST_F(ArchiveMembersTest, ZipShapesGiveTheSameMembers) {
  if (!have_program("zip")) GTEST_SKIP() << "zip is not installed";
  fs::create_symlink("A.TXT", dir_.path() / "in" / "LINK.TXT");
  ProgramResult piped =
      ProgramRun(dir_.path() / "in", {"zip", "-q", "-r", "-", "A.TXT", "B.BIN", "EMPTY.DAT", "SUB"},
                 {}, {}, "/usr/bin/env")
          .finish();
  ASSERT_EQ(piped.status, 0);
  fs::path piped_zip = dir_.write("piped.zip", piped.output);
  PACK_OR_SKIP(zip64, kZip, "zip64.zip", {"A.TXT", "B.BIN", "EMPTY.DAT", "SUB", "LINK.TXT"},
               {"-fz", "-y"});
  for (const fs::path& archive : {piped_zip, zip64}) {
    SCOPED_TRACE(archive);
    ArchiveListing listing = list(archive);
    ASSERT_EQ(listing.verdict, ArchiveVerdict::kListed) << listing.why;
    EXPECT_EQ(sizes_and_crcs(listing.members), expected_);
  }
  ArchiveListing empty =
      list(dir_.write("EMPTY.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0')));
  EXPECT_EQ(empty.verdict, ArchiveVerdict::kListed) << empty.why;
  EXPECT_TRUE(empty.members.empty());
}

// 7z's members come from its header, never decompressed: for every shape 7z writes (the
// header plain or packed, solid or not, each coder and filter), the listing is the files
// packed and what libarchive gives when it decompresses every member. Empty folders and a
// link stored as a link (-snl) are no members.
TEST_F(ArchiveMembersTest, SevenZipHeadersGiveTheDecodedMembers) {
  fs::create_directories(dir_.path() / "in" / "EMPTYDIR");
  fs::create_symlink("A.TXT", dir_.path() / "in" / "LINK.TXT");
  const std::vector<std::string> members = {"A.TXT", "B.BIN",    "EMPTY.DAT",
                                            "SUB",   "EMPTYDIR", "LINK.TXT"};
  struct Case {
    const char* label;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"plain-header", {"-mhc=off", "-snl"}},
      {"default", {"-snl"}},
      {"not-solid", {"-ms=off", "-snl"}},
      {"stored", {"-mx=0", "-snl"}},
      {"lzma-bcj2",
       {"-m0=BCJ2", "-m1=LZMA", "-m2=LZMA", "-m3=LZMA", "-mb0:1", "-mb0s1:2", "-mb0s2:3", "-snl"}},
      {"ppmd", {"-m0=PPMd", "-snl"}},
      {"bzip2", {"-m0=BZip2", "-snl"}},
      {"delta", {"-mf=Delta:4", "-snl"}},
      {"one-block-per-file", {"-ms=1f", "-mhc=off", "-snl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PACK_OR_SKIP(archive, kSevenZip, std::string(c.label) + ".7z", members, c.options);
    ArchiveListing listing = list(archive);
    ASSERT_EQ(listing.verdict, ArchiveVerdict::kListed) << listing.why;
    EXPECT_EQ(listing.format, ArchiveFormat::kSevenZip);
    EXPECT_EQ(sizes_and_crcs(listing.members), expected_);
    // libarchive decompressing each member gives the same.
    UniqueFd fd = open_descriptor(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ArchiveSource source(fd.get(), fs::file_size(archive), ArchiveLimits{});
    std::vector<ArchiveMember> decoded = read_library_members(source, ArchiveFormat::kSevenZip);
    ASSERT_FALSE(source.stop()) << source.stop()->why;
    EXPECT_EQ(sizes_and_crcs(listing.members), sizes_and_crcs(decoded));
  }
}

// A file packed from standard input (7z a -si) has no name in the header: it is a member
// all the same, named "". A byte flipped in the header, plain or encoded, is damaged.
TEST_F(ArchiveMembersTest, SevenZipWithoutNamesAndWithABrokenHeader) {
  if (!have_program("7z")) GTEST_SKIP() << "7z is not installed";
  const fs::path nameless = dir_.path() / "nameless.7z";
  ProgramResult piped =
      ProgramRun(dir_.path() / "in",
                 {"sh", "-c", "7z a -bd -y -si " + nameless.string() + " < B.BIN"}, {}, {},
                 "/usr/bin/env")
          .finish();
  ASSERT_EQ(piped.status, 0) << piped.output;
  ArchiveListing listing = list(nameless);
  ASSERT_EQ(listing.verdict, ArchiveVerdict::kListed) << listing.why;
  ASSERT_EQ(listing.members.size(), 1u);
  EXPECT_EQ(listing.members[0].name, "");
  const std::string noise = noise_bytes(70000, 7);
  EXPECT_EQ(listing.members[0].size, noise.size());
  EXPECT_EQ(listing.members[0].crc32, crc32_of(noise));

  for (const char* header : {"-mhc=off", "-mhc=on"}) {
    SCOPED_TRACE(header);
    PACK_OR_SKIP(archive, kSevenZip, std::string("flip") + header + ".7z", {"A.TXT", "SUB"},
                 {header});
    std::string bytes = read_bytes(archive);
    bytes[bytes.size() - 8] ^= 0x10;  // inside the next header, plain or encoded
    ArchiveListing broken = list(dir_.write("broken.7z", bytes));
    EXPECT_EQ(broken.verdict, ArchiveVerdict::kDamaged) << broken.why;
    EXPECT_EQ(broken.why, "the 7z archive has a broken header");
    EXPECT_TRUE(broken.members.empty());
  }
}

}  // namespace
}  // namespace morvelix
