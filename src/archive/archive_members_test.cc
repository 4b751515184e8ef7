// The listings of archives packed by the archivers Debian ships, against the members'
// sizes and CRC-32s computed here from the files that were packed.
#include "archive/archive_members.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "doubles.h"
#include "platform/descriptor.h"
#include "program.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using SizeAndCrc = std::pair<std::uint64_t, std::uint32_t>;

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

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
  const char* program;
  ArchiveFormat format;
  std::vector<std::string> before_archive;  // the arguments before the archive's name
  std::vector<std::string> after_archive;   // between the archive and the members
};

const Packer kZip{"zip", ArchiveFormat::kZip, {"-q", "-r"}, {}};
const Packer kArj{"arj", ArchiveFormat::kArj, {"a", "-r", "-y"}, {}};
const Packer kSevenZip{"7z", ArchiveFormat::kSevenZip, {"a", "-bd", "-y"}, {}};
const Packer kLha{"lha", ArchiveFormat::kLha, {"aq"}, {}};
const Packer* const kPackers[] = {&kZip, &kArj, &kSevenZip, &kLha};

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
    expected_.emplace_back(bytes.size(), crc_of(bytes));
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
    SCOPED_TRACE(packer->program);
    PACK_OR_SKIP(archive, *packer, std::string("packed.") + packer->program);
    ArchiveListing listing = list(archive);
    EXPECT_EQ(listing.verdict, ArchiveVerdict::kListed) << listing.why;
    EXPECT_EQ(listing.format, packer->format);
    EXPECT_EQ(sizes_and_crcs(listing.members), expected_);
    EXPECT_TRUE(
        std::any_of(listing.members.begin(), listing.members.end(),
                    [](const ArchiveMember& member) { return member.name.ends_with("LONG.TXT"); }));
  }
}

}  // namespace
}  // namespace morvelix
