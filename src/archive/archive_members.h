// The members of an archive, each known by its uncompressed size and CRC-32: the format
// told by the archive's first bytes (never its name), then the members listed from an open
// descriptor by the reader of that format, within limits of members, bytes and time.
//
// Principles of operation:
// - LHA is read by libarchive, restricted to the one format the bytes tell, and each
//   member's CRC-32 is computed over its bytes as they are decompressed in memory (LHA
//   stores a CRC-16).
// - ZIP, ARJ, RAR and 7z store each member's size and CRC-32 in headers that are checked
//   (ZIP's two copies against each other, ARJ's, RAR's and 7z's against the headers' own
//   CRCs): readers of our own take them from there and never decompress a member (7z's
//   header alone is decoded, in memory, when 7-Zip packed it). Nothing is ever written to
//   disk.
// - Only regular files are members: directories, links and labels are not.
// - A damaged, encrypted or oversized archive lists no member; its verdict and `why` say
//   which and why.
//
// Interface:
//   sniff_archive(first_bytes)       the format, from the first kSniffBytes bytes
//   list_archive_members(fd, limits) the listing of the archive open on `fd`
//   format_name(format)              "ZIP", "ARJ", "LHA", "RAR", "7z"
#ifndef MORVELIX_ARCHIVE_ARCHIVE_MEMBERS_H_
#define MORVELIX_ARCHIVE_ARCHIVE_MEMBERS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvelix {

enum class ArchiveFormat { kNone, kZip, kArj, kLha, kRar, kSevenZip };

// One regular file inside an archive. The name is as the archive stores it (folders
// included, at most kMaxMemberName bytes kept); only size and CRC-32 tell members apart.
struct ArchiveMember {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
};

enum class ArchiveVerdict {
  kListed,      // every member is in `members`
  kNotArchive,  // the bytes are no archive of a known format
  kDamaged,     // a header or a member's bytes are broken, or the archive ends early
  kEncrypted,   // a member or the archive's headers need a password
  kTooLarge,    // a limit was reached before the listing was whole
};

struct ArchiveListing {
  ArchiveFormat format = ArchiveFormat::kNone;
  ArchiveVerdict verdict = ArchiveVerdict::kNotArchive;
  std::vector<ArchiveMember> members;  // empty unless listed
  std::string why;                     // for the journal, when not listed
};

// What one listing may cost. A limit reached makes the verdict kTooLarge.
struct ArchiveLimits {
  std::size_t max_members = 10000;
  // Bytes read from the descriptor: headers, and compressed data where members are
  // decompressed to compute their CRC-32.
  std::uint64_t max_bytes_read = std::uint64_t{1} << 30;
  // Uncompressed bytes of the members decompressed to compute their CRC-32 (LHA). It
  // bounds memory too: a decoder's dictionary fills only as far as bytes are decompressed.
  std::uint64_t max_bytes_streamed = std::uint64_t{4} << 30;
  // The listing gives up at this moment.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// How many first bytes decide the format; fewer are enough for a shorter file.
inline constexpr std::size_t kSniffBytes = 4096;
// The longest member name kept; a longer one is cut there.
inline constexpr std::size_t kMaxMemberName = 1024;

// The format told by `first_bytes` (the file's first kSniffBytes bytes, or all of a shorter
// file): magic numbers, and for ARJ and LHA a header whose own check sum holds.
ArchiveFormat sniff_archive(std::string_view first_bytes);

// Lists the members of the archive open for reading on `fd`, read from its start with
// pread (the descriptor's offset is left alone); the caller opens it, with O_NOFOLLOW.
ArchiveListing list_archive_members(int fd, const ArchiveLimits& limits);

// The format's name for the sysop: "ZIP", "ARJ", "LHA", "RAR", "7z", or "none".
std::string_view format_name(ArchiveFormat format);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_ARCHIVE_MEMBERS_H_
