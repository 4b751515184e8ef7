// Fuzzes each archive reader behind the sniff: the first byte picks the reader (ZIP's
// directory, RAR's or 7z's headers, or libarchive for LHA), the rest is the archive, so that
// bytes the sniff would turn away (a broken LHA header sum) still reach the reader. For
// RAR, the first byte's bit 2 puts every header's CRC right first, so that the fields
// behind the check are reached. A listing of members is whole and within limits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_source.h"
#include "archive/byte_fields.h"
#include "archive/library_reader.h"
#include "archive/rar5_reader.h"
#include "archive/rar_reader.h"
#include "archive/seven_zip_reader.h"
#include "archive/zip_directory.h"
#include "fuzz_support.h"
#include "platform/descriptor.h"

namespace {

using morvelix::fuzz::check;

void put_le(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// RAR 4: each block's CRC is the low 16 bits of the CRC-32 of the block after it; file and
// service blocks are followed by their packed bytes, others flagged long by an added size.
void put_right_rar4_crcs(std::string& bytes) {
  for (std::uint64_t at = 7; at + 7 <= bytes.size();) {
    std::size_t size = morvelix::get_u16(bytes, at + 5);
    if (size < 7 || at + size > bytes.size()) return;
    std::string_view block = std::string_view(bytes).substr(at + 2, size - 2);
    put_le(bytes, at, morvelix::crc32_of(block) & 0xFFFF, 2);
    std::uint8_t type = static_cast<std::uint8_t>(bytes[at + 2]);
    std::uint16_t flags = morvelix::get_u16(bytes, at + 3);
    std::uint64_t after = 0;
    if ((type == 0x74 || type == 0x7A || (flags & 0x8000) != 0) && size >= 11) {
      after = morvelix::get_u32(bytes, at + 7);
      if ((type == 0x74 || type == 0x7A) && (flags & 0x0100) != 0 && size >= 36) {
        after |= std::uint64_t{morvelix::get_u32(bytes, at + 32)} << 32;
      }
    }
    if (after > bytes.size()) return;
    at += size + after;
  }
}

// RAR 5: each header's CRC-32 is of its size and the header; flagged sizes of an extra
// area and of the data after it follow its type and flags.
void put_right_rar5_crcs(std::string& bytes) {
  for (std::uint64_t at = 8; at + 5 <= bytes.size();) {
    std::size_t end = at + 4;
    std::optional<std::uint64_t> size = morvelix::read_rar5_vint(bytes, end);
    if (!size || *size > bytes.size() - end) return;
    std::string_view header = std::string_view(bytes).substr(at + 4, end - at - 4 + *size);
    put_le(bytes, at, morvelix::crc32_of(header), 4);
    std::string_view body = std::string_view(bytes).substr(end, *size);
    std::size_t field = 0;
    morvelix::read_rar5_vint(body, field);
    std::uint64_t flags = morvelix::read_rar5_vint(body, field).value_or(0);
    if ((flags & 1) != 0) morvelix::read_rar5_vint(body, field);
    std::uint64_t data = (flags & 2) != 0 ? morvelix::read_rar5_vint(body, field).value_or(0) : 0;
    at = end + *size;
    if (data > bytes.size() - at) return;
    at += data;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr morvelix::ArchiveFormat kFormats[] = {
      morvelix::ArchiveFormat::kZip, morvelix::ArchiveFormat::kSevenZip,
      morvelix::ArchiveFormat::kRar, morvelix::ArchiveFormat::kLha};
  morvelix::ArchiveFormat format = kFormats[data[0] % 4];
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (format == morvelix::ArchiveFormat::kRar && (data[0] & 4) != 0) {
    if (bytes.starts_with(std::string_view("Rar!\x1a\x07\x01\x00", 8))) {
      put_right_rar5_crcs(bytes);
    } else {
      put_right_rar4_crcs(bytes);
    }
  }
  morvelix::UniqueFd fd(::memfd_create("archive", MFD_CLOEXEC));
  check(fd.valid() && morvelix::write_all(fd.get(), bytes), "the memory file is written");

  morvelix::ArchiveLimits limits;
  limits.max_members = 64;
  limits.max_bytes_read = 1 << 20;
  limits.max_bytes_streamed = 4 << 20;
  morvelix::ArchiveSource source(fd.get(), bytes.size(), limits);
  std::vector<morvelix::ArchiveMember> members;
  if (format == morvelix::ArchiveFormat::kZip) {
    members = morvelix::read_zip_members(source);
  } else if (format == morvelix::ArchiveFormat::kRar) {
    members = morvelix::read_rar_members(source);
  } else if (format == morvelix::ArchiveFormat::kSevenZip) {
    members = morvelix::read_seven_zip_members(source);
  } else {
    members = morvelix::read_library_members(source, format);
  }
  check(members.empty() || !source.stop(), "members only in a whole listing");
  check(!source.stop() || !source.stop()->why.empty(), "a stop says why");
  check(members.size() <= limits.max_members, "no more members than the limit");
  for (const auto& member : members) {
    check(member.name.size() <= morvelix::kMaxMemberName, "names within their limit");
  }
  return 0;
}
