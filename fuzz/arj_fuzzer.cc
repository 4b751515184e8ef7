// Fuzzes the ARJ reader past its headers' CRC-32s: with the first byte odd, every header
// of the input (a mark and a size in range) gets its CRC-32 put right first, so that the
// fields behind the check are reached. A listing of members is whole and within limits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_source.h"
#include "archive/arj_header.h"
#include "archive/arj_reader.h"
#include "archive/byte_fields.h"
#include "fuzz_support.h"
#include "platform/descriptor.h"

namespace {

using morvelix::fuzz::check;

void put_right_header_crcs(std::string& bytes) {
  for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
    if (bytes[at] != '\x60' || bytes[at + 1] != '\xea') continue;
    std::size_t size = morvelix::get_u16(bytes, at + 2);
    if (size == 0 || size > morvelix::kArjMaxBasicHeader || at + 4 + size + 4 > bytes.size()) {
      continue;
    }
    std::uint32_t crc = morvelix::crc32_of(std::string_view(bytes).substr(at + 4, size));
    for (int i = 0; i < 4; ++i) bytes[at + 4 + size + i] = static_cast<char>(crc >> (8 * i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) != 0) put_right_header_crcs(bytes);
  morvelix::UniqueFd fd(::memfd_create("arj", MFD_CLOEXEC));
  check(fd.valid() && morvelix::write_all(fd.get(), bytes), "the memory file is written");

  morvelix::ArchiveLimits limits;
  limits.max_members = 32;
  limits.max_bytes_read = 256 * 1024;
  morvelix::ArchiveSource source(fd.get(), bytes.size(), limits);
  auto members = morvelix::read_arj_members(source);
  check(members.empty() || !source.stop(), "members only in a whole listing");
  check(members.size() <= limits.max_members, "no more members than the limit");
  morvelix::ArjHeader first = morvelix::parse_arj_header(bytes);
  check(source.stop() || first.kind == morvelix::ArjHeaderKind::kHeader,
        "a whole listing starts with a main header");
  return 0;
}
