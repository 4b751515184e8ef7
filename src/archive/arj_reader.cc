// Walks an ARJ archive header by header: the main header, then each local header and its
// extended headers, stepping over each file's compressed bytes, to the header of size 0.
#include "archive/arj_reader.h"

#include <string>

#include "archive/arj_header.h"
#include "archive/byte_fields.h"

namespace morvelix {
namespace {

// ARJ writes no extended header today; a few are allowed, each as long as a basic header.
constexpr int kMaxExtendedHeaders = 8;

// Reads the header at `offset` into `header`: false, with the stop set, when it is not
// a header whose CRC-32 holds (or the end, where `end_allowed`).
bool read_header(ArchiveSource& source, std::uint64_t offset, bool end_allowed, ArjHeader& header) {
  // The mark and the size first, then exactly the basic header and its CRC-32.
  std::string bytes(4, '\0');
  std::int64_t got = source.read_at(offset, bytes.data(), bytes.size());
  if (got < 0) return false;
  bytes.resize(static_cast<std::size_t>(got));
  if (parse_arj_header(bytes).kind == ArjHeaderKind::kShort && bytes.size() == 4) {
    bytes.resize(4 + get_u16(bytes, 2) + 4);
    got = source.read_at(offset + 4, bytes.data() + 4, bytes.size() - 4);
    if (got < 0) return false;
    bytes.resize(4 + static_cast<std::size_t>(got));
  }
  header = parse_arj_header(bytes);
  switch (header.kind) {
    case ArjHeaderKind::kHeader:
      return true;
    case ArjHeaderKind::kEnd:
      if (end_allowed) return true;
      source.set_stop(ArchiveVerdict::kDamaged, "the ARJ main header is missing");
      return false;
    case ArjHeaderKind::kShort:
      source.set_stop(ArchiveVerdict::kDamaged, "the ARJ archive ends inside a header");
      return false;
    case ArjHeaderKind::kBroken:
      break;
  }
  source.set_stop(ArchiveVerdict::kDamaged,
                  "an ARJ header at byte " + std::to_string(offset) + " is broken");
  return false;
}

// Steps over the extended headers at `offset` (each a 16-bit size, the bytes and their
// CRC-32, the last of size 0): the offset after them, or 0 with the stop set.
std::uint64_t skip_extended_headers(ArchiveSource& source, std::uint64_t offset) {
  for (int count = 0; count <= kMaxExtendedHeaders; ++count) {
    std::string size_bytes(2, '\0');
    if (source.read_at(offset, size_bytes.data(), 2) != 2) break;
    std::size_t size = get_u16(size_bytes, 0);
    offset += 2;
    if (size == 0) return offset;
    if (size > kArjMaxBasicHeader) break;
    std::string bytes(size + 4, '\0');
    if (source.read_at(offset, bytes.data(), bytes.size()) !=
            static_cast<std::int64_t>(bytes.size()) ||
        crc32_of(std::string_view(bytes).substr(0, size)) != get_u32(bytes, size)) {
      break;
    }
    offset += bytes.size();
  }
  source.set_stop(ArchiveVerdict::kDamaged, "an ARJ extended header is broken");
  return 0;
}

}  // namespace

std::vector<ArchiveMember> read_arj_members(ArchiveSource& source) {
  std::vector<ArchiveMember> members;
  ArjHeader header;
  if (!read_header(source, 0, false, header)) return {};
  if ((header.flags & kArjGarbledFlag) != 0) {
    source.set_stop(ArchiveVerdict::kEncrypted, "the ARJ archive is garbled with a password");
    return {};
  }
  if ((header.flags & kArjVolumeFlag) != 0) {
    source.set_stop(ArchiveVerdict::kDamaged,
                    "one volume of a multi-volume ARJ archive, whose members are not whole");
    return {};
  }
  std::uint64_t offset = skip_extended_headers(source, header.bytes);
  while (offset != 0) {
    if (!read_header(source, offset, true, header)) return {};
    if (header.kind == ArjHeaderKind::kEnd) return members;
    if ((header.flags & kArjGarbledFlag) != 0) {
      source.set_stop(ArchiveVerdict::kEncrypted,
                      "the ARJ member " + header.name + " is garbled with a password");
      return {};
    }
    if ((header.flags & kArjVolumeFlag) != 0) {
      source.set_stop(ArchiveVerdict::kDamaged,
                      "the ARJ member " + header.name + " goes on in another volume");
      return {};
    }
    if (header.file_type == kArjBinaryFile || header.file_type == kArjTextFile) {
      if (!source.room_for_member(members.size())) return {};
      members.push_back({header.name, header.original_size, header.original_crc32});
    }
    offset = skip_extended_headers(source, offset + header.bytes);
    if (offset == 0) return {};
    offset += header.compressed_size;
    if (offset > source.file_size()) {
      source.set_stop(ArchiveVerdict::kDamaged, "the ARJ archive ends inside a member");
      return {};
    }
  }
  return {};
}

}  // namespace morvelix
