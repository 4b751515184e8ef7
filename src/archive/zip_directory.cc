// Reads a ZIP archive's end record (or its ZIP64 form), then its central directory in one
// piece, then for each file its local header and, where the sizes follow the bytes, its
// data descriptor.
#include "archive/zip_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "archive/byte_fields.h"

namespace morvelix {
namespace {

using namespace std::string_view_literals;

// Works from the end of the archive towards its members. find_directory finds the central
// directory and checks its bounds, read_zip_members loads it and steps through it with
// parse_entry, and local_copy_agrees holds each member against the copy beside its bytes. A
// failure at any step drops the members gathered so far and leaves the reason as the source's
// stop. Where a read may have set a stop already, it is kept and not replaced by the more general
// kDamaged.
constexpr std::size_t kEndSize = 22;
// The comment's length is a 16-bit field, so the record starts at most 22 + 65535 = 65557 bytes
// before the end.
constexpr std::size_t kMaxEndSearch = kEndSize + 0xFFFF;  // the record and its comment
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kDescriptorFlag = 0x0008;
constexpr std::uint16_t kStrongEncryptionFlag = 0x0040;
constexpr std::uint16_t kZip64Extra = 0x0001;
// In a 32-bit field this value means that the real one is in the ZIP64 record or extra field.
constexpr std::uint32_t kZip32Limit = 0xFFFFFFFF;
constexpr std::uint8_t kUnixHost = 3;
constexpr std::uint32_t kDosFolder = 0x10;

// Holds the values of either end record, so the fields are 64-bit; the offset counts from the
// start of the file.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

// Sets the stop but ends nothing: the caller must still return.
bool damaged(ArchiveSource& source, std::string why) {
  source.set_stop(ArchiveVerdict::kDamaged, "the ZIP archive " + std::move(why));
  return false;
}

// Where the central directory is, from the end record: the last "PK\5\6" whose comment
// ends the file.
std::optional<Directory> find_directory(ArchiveSource& source) {
  std::uint64_t file_size = source.file_size();
  std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kMaxEndSearch));
  std::string tail;
  if (!source.read_exactly(file_size - tail_size, tail_size, tail, "ZIP")) return std::nullopt;
  // Starts at the last place where a record without a comment fits. A file shorter than 22 bytes
  // has no such place and skips the loop.
  std::size_t at = tail.size() < kEndSize ? std::string::npos : tail.size() - kEndSize;
  for (; at != std::string::npos; at = at == 0 ? std::string::npos : at - 1) {
    // The length check passes over a mark that merely occurs inside the comment. With a 5-byte
    // comment, the record is accepted only at 27 bytes before the end.
    if (tail.compare(at, 4, "PK\x05\x06"sv) == 0 &&
        at + kEndSize + get_u16(tail, at + 20) == tail.size()) {
      break;
    }
  }
  if (at == std::string::npos) {
    damaged(source, "has no end record");
    return std::nullopt;
  }
  std::uint64_t end_offset = file_size - tail_size + at;
  // The number of this disk and of the disk where the directory starts; both are 0 in an archive
  // of one part.
  if (get_u16(tail, at + 4) != 0 || get_u16(tail, at + 6) != 0) {
    damaged(source, "is one part of several");
    return std::nullopt;
  }
  Directory directory{get_u32(tail, at + 16), get_u32(tail, at + 12), get_u16(tail, at + 10)};
  // The directory must end where the end record starts, or where the ZIP64 record starts if there
  // is one.
  std::uint64_t directory_end = end_offset;
  // One full field is enough to look for the ZIP64 record. An archive of exactly 65535 entries
  // looks the same, so when no locator is found the plain values stand.
  bool zip64 = directory.offset == kZip32Limit || directory.size == kZip32Limit ||
               directory.entries == 0xFFFF;
  if (zip64 && end_offset >= kZip64LocatorSize) {
    std::string locator;
    if (!source.read_exactly(end_offset - kZip64LocatorSize, kZip64LocatorSize, locator, "ZIP")) {
      return std::nullopt;
    }
    std::string record;
    if (locator.starts_with("PK\x06\x07"sv)) {
      std::uint64_t record_offset = get_u64(locator, 8);
      // The offset is compared first, so that a wild one is never read from.
      if (record_offset > end_offset ||
          !source.read_exactly(record_offset, kZip64EndSize, record, "ZIP")) {
        if (!source.stop()) damaged(source, "has a broken ZIP64 end record");
        return std::nullopt;
      }
      // The two numbers after the mark are disk numbers again, and must be 0 here too.
      if (!record.starts_with("PK\x06\x06"sv) || get_u32(record, 16) != 0 ||
          get_u32(record, 20) != 0) {
        damaged(source, "has a broken ZIP64 end record");
        return std::nullopt;
      }
      directory = {get_u64(record, 48), get_u64(record, 40), get_u64(record, 32)};
      directory_end = record_offset;
    }
  }
  // The first test keeps the subtraction from wrapping, and offset + size is never formed because
  // it could overflow. An end of 1000 and an offset of 900 require a size of exactly 100.
  if (directory.offset > directory_end || directory.size != directory_end - directory.offset) {
    damaged(source, "has its directory out of place");
    return std::nullopt;
  }
  // Checked before the caller reads the directory into memory in one piece.
  if (directory.size > kMaxZipDirectory) {
    source.set_stop(ArchiveVerdict::kTooLarge,
                    "a ZIP directory of more than " + std::to_string(kMaxZipDirectory) + " bytes");
    return std::nullopt;
  }
  return directory;
}

// A file's 64-bit sizes and offset from its ZIP64 extra field, in the field's order: each
// is there only when its 32-bit copy says so.
bool read_zip64_fields(std::string_view extra, std::initializer_list<std::uint64_t*> values) {
  // Each field is a 2-byte ID, a 2-byte length and its data. Fewer than 4 bytes left over at the
  // end are ignored.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    std::size_t length = get_u16(extra, at + 2);
    if (at + 4 + length > extra.size()) return false;
    if (get_u16(extra, at) == kZip64Extra) {
      std::string_view field = extra.substr(at + 4, length);
      std::size_t next = 0;
      for (std::uint64_t* value : values) {
        // A value that fitted in 32 bits takes no room in the field. If size is full, compressed
        // is 500 and offset is full, the field's first 8 bytes are the size and the next 8 the
        // offset.
        if (*value != kZip32Limit) continue;
        if (next + 8 > field.size()) return false;
        *value = get_u64(field, next);
        next += 8;
      }
      // The first ZIP64 field decides; later ones are not looked at.
      return true;
    }
    at += 4 + length;
  }
  // Without a ZIP64 field, a full value has no real one to replace it.
  for (const std::uint64_t* value : values) {
    if (*value == kZip32Limit) return false;
  }
  return true;
}

// `name` points into the directory's bytes, so an entry must not outlive that buffer.
struct CentralEntry {
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  std::uint64_t local_offset = 0;
  std::string_view name;
  bool member = false;  // a regular file, not a folder or a link
};

// The local header of `entry`, and its data descriptor where the sizes follow the bytes,
// must agree with the directory's copy.
bool local_copy_agrees(ArchiveSource& source, const CentralEntry& entry) {
  std::string local;
  if (!source.read_exactly(entry.local_offset, kLocalSize, local, "ZIP")) return false;
  if (!local.starts_with("PK\x03\x04"sv)) return false;
  std::uint16_t flags = get_u16(local, 6);
  // Uses the local header's own name and extra lengths, which may differ from the directory's.
  // With a header at 0, a 5-byte name and no extra field, the data starts at 35.
  std::uint64_t data = entry.local_offset + kLocalSize + get_u16(local, 26) + get_u16(local, 28);
  if ((flags & kDescriptorFlag) == 0) {
    std::uint64_t size = get_u32(local, 22);
    std::uint64_t compressed = get_u32(local, 18);
    // The extra field is read only when a 32-bit size is full. It gives the uncompressed size
    // first, although the header has the compressed one first.
    if (size == kZip32Limit || compressed == kZip32Limit) {
      std::string extra;
      if (!source.read_exactly(entry.local_offset + kLocalSize + get_u16(local, 26),
                               get_u16(local, 28), extra, "ZIP") ||
          !read_zip64_fields(extra, {&size, &compressed})) {
        return false;
      }
    }
    return get_u32(local, 14) == entry.crc32 && size == entry.size &&
           compressed == entry.compressed;
  }
  // The descriptor after the bytes: its mark is optional; its sizes are 64-bit in ZIP64.
  std::uint64_t descriptor_offset = data + entry.compressed;
  // 12 bytes are the shortest descriptor: a CRC-32 and two 32-bit sizes without the mark.
  if (descriptor_offset > source.file_size() || source.file_size() - descriptor_offset < 12) {
    return false;
  }
  std::string descriptor;
  // 24 bytes are the longest form: mark, CRC-32 and two 64-bit sizes. Near the end of the file
  // fewer are read, so the lengths are checked again below.
  if (!source.read_exactly(descriptor_offset,
                           static_cast<std::size_t>(
                               std::min<std::uint64_t>(24, source.file_size() - descriptor_offset)),
                           descriptor, "ZIP")) {
    return false;
  }
  std::size_t at = descriptor.starts_with("PK\x07\x08"sv) ? 4 : 0;
  if (get_u32(descriptor, at) != entry.crc32) return false;
  // With the mark, even the 32-bit form needs 16 bytes, more than the 12 assured above.
  if (descriptor.size() < at + 12) return false;
  // Nothing says which width was written, so both are tried. Sizes 5 and 5 in 64-bit form read as
  // 5 and 0 in 32-bit form, fail there and match in the second.
  return (get_u32(descriptor, at + 4) == entry.compressed &&
          get_u32(descriptor, at + 8) == entry.size) ||
         (descriptor.size() >= at + 20 && get_u64(descriptor, at + 4) == entry.compressed &&
          get_u64(descriptor, at + 12) == entry.size);
}

// The entry at `at` of the directory `bytes`, moving `at` past it: nullopt when no whole
// entry starts there.
std::optional<CentralEntry> parse_entry(std::string_view bytes, std::size_t& at) {
  if (at + kCentralSize > bytes.size() || bytes.compare(at, 4, "PK\x01\x02"sv) != 0) {
    return std::nullopt;
  }
  std::string_view header = bytes.substr(at);
  std::size_t name_size = get_u16(header, 28);
  std::size_t extra_size = get_u16(header, 30);
  std::size_t comment_size = get_u16(header, 32);
  // The three lengths are 16-bit, so the sum cannot overflow. `at` has not moved yet and stays put
  // on failure.
  if (kCentralSize + name_size + extra_size + comment_size > header.size()) return std::nullopt;
  CentralEntry entry;
  entry.flags = get_u16(header, 8);
  entry.crc32 = get_u32(header, 16);
  entry.compressed = get_u32(header, 20);
  entry.size = get_u32(header, 24);
  entry.local_offset = get_u32(header, 42);
  entry.name = header.substr(kCentralSize, name_size);
  std::string_view extra = header.substr(kCentralSize + name_size, extra_size);
  // The order is that of the ZIP64 field, not that of the 32-bit fields read above.
  if (!read_zip64_fields(extra, {&entry.size, &entry.compressed, &entry.local_offset})) {
    return std::nullopt;
  }
  std::uint8_t host = static_cast<std::uint8_t>(header[5]);
  std::uint32_t attributes = get_u32(header, 38);
  // The upper half of the attributes is a file mode only when the host is UNIX; for others the
  // mode stays 0.
  mode_t mode = host == kUnixHost ? static_cast<mode_t>(attributes >> 16) : 0;
  // Any one sign of a folder is enough, and a backslash at the end of the name counts as well as a
  // slash.
  bool folder = entry.name.ends_with('/') || entry.name.ends_with('\\') ||
                (attributes & kDosFolder) != 0 || S_ISDIR(mode);
  // A mode without type bits counts as a regular file; links, devices and the like do not.
  entry.member = !folder && ((mode & S_IFMT) == 0 || S_ISREG(mode));
  at += kCentralSize + name_size + extra_size + comment_size;
  return entry;
}

}  // namespace

std::vector<ArchiveMember> read_zip_members(ArchiveSource& source) {
  std::optional<Directory> directory = find_directory(source);
  if (!directory) return {};
  std::string bytes;
  if (!source.read_exactly(directory->offset, static_cast<std::size_t>(directory->size), bytes,
                           "ZIP")) {
    return {};
  }
  std::vector<ArchiveMember> members;
  std::uint64_t entries = 0;
  // The count goes up for folders and links too, since `continue` still runs the increment. The
  // end record counts them as well.
  for (std::size_t at = 0; at < bytes.size(); ++entries) {
    std::optional<CentralEntry> entry = parse_entry(bytes, at);
    if (!entry) {
      damaged(source, "has a broken directory entry");
      return {};
    }
    if (source.out_of_time()) return {};
    if (!entry->member) continue;
    // Copied because the member outlives `bytes`, and cut so that neither the listing nor a
    // message carries a longer name.
    std::string name(entry->name.substr(0, kMaxMemberName));
    if ((entry->flags & (kEncryptedFlag | kStrongEncryptionFlag)) != 0) {
      source.set_stop(ArchiveVerdict::kEncrypted, "the ZIP member " + name + " is encrypted");
      return {};
    }
    // A local header must lie before the directory, which also bounds the offset before
    // local_copy_agrees adds to it.
    if (entry->local_offset >= directory->offset || !local_copy_agrees(source, *entry)) {
      if (!source.stop()) damaged(source, "has a member " + name + " whose headers disagree");
      return {};
    }
    if (!source.room_for_member(members.size())) return {};
    members.push_back({std::move(name), entry->size, entry->crc32});
  }
  // Three files and one folder must give a count of 4. Without this check, a directory that parses
  // but holds fewer entries than stated would pass as whole.
  if (entries != directory->entries) {
    damaged(source, "has another count of entries than its end record");
    return {};
  }
  return members;
}

}  // namespace morvelix
