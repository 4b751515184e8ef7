#include "rar_builder.h"

#include <sys/stat.h>

#include "archive/byte_fields.h"

namespace morvelix::testing {
namespace {

std::string little_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::uint32_t unix_mode(RarEntry::Kind kind) {
  switch (kind) {
    case RarEntry::Kind::kFolder:
      return S_IFDIR | 0755;
    case RarEntry::Kind::kLink:
      return S_IFLNK | 0777;
    case RarEntry::Kind::kFile:
      break;
  }
  return S_IFREG | 0644;
}

// The size and CRC-32 the header gives for `entry`'s file.
std::uint64_t unpacked_size(const RarEntry& entry) {
  return entry.unpacked_size != 0 ? entry.unpacked_size : entry.data.size();
}

std::uint32_t unpacked_crc(const RarEntry& entry) {
  return entry.unpacked_size != 0 ? entry.unpacked_crc : crc32_of(entry.data);
}

// RAR 4: a block's CRC is the low 16 bits of the CRC-32 of the header after that field.
std::string rar4_block(std::uint8_t type, std::uint16_t flags, const std::string& fields) {
  std::string header = static_cast<char>(type) + little_endian(flags, 2) +
                       little_endian(7 + fields.size(), 2) + fields;
  return little_endian(crc32_of(header) & 0xFFFF, 2) + header;
}

constexpr std::uint16_t kRar4LongBlock = 0x8000;

// A file or service header and the bytes after it.
std::string rar4_file(std::uint8_t type, const RarEntry& entry) {
  const bool unix_host = entry.unix_host || entry.kind == RarEntry::Kind::kLink;
  std::uint16_t flags = kRar4LongBlock;
  if (entry.kind == RarEntry::Kind::kFolder) flags |= 0x00E0;
  if (entry.encrypted) flags |= 0x0004;
  if (entry.split) flags |= 0x0002;
  if (entry.large) flags |= 0x0100;
  std::string name = entry.name;
  if (entry.unicode) {
    // The OEM name, a zero, then the unicode form: a high byte of 0 and every character
    // one low byte (each flag byte of four 2-bit codes 0).
    name += '\0';
    name += '\0';
    for (std::size_t at = 0; at < entry.name.size(); at += 4) {
      name += '\0';
      name += entry.name.substr(at, 4);
    }
    flags |= 0x0200;
  }
  const std::uint64_t packed = entry.data.size();
  const std::uint64_t size = unpacked_size(entry);
  const std::uint32_t attributes = unix_host                               ? unix_mode(entry.kind)
                                   : entry.kind == RarEntry::Kind::kFolder ? 0x10
                                                                           : 0x20;
  std::string fields =
      little_endian(packed, 4) + little_endian(size, 4) + static_cast<char>(unix_host ? 3 : 0) +
      little_endian(unpacked_crc(entry), 4) + little_endian(0x5A8E3100, 4) + static_cast<char>(29) +
      static_cast<char>(entry.unpacked_size ? 0x33 : 0x30) + little_endian(name.size(), 2) +
      little_endian(attributes, 4);
  if (entry.large) fields += little_endian(packed >> 32, 4) + little_endian(size >> 32, 4);
  return rar4_block(type, flags, fields + name) + entry.data;
}

// RAR 5: a header is the CRC-32 of what follows it, its size, and the header itself; the
// extra area closes the header, and the data area follows it.
// File and service headers have a data area, if only of 0 bytes.
std::string rar5_header(std::uint64_t type, std::uint64_t flags, const std::string& fields,
                        const std::string& extra = "", const std::string& data = "") {
  std::string header = rar5_vint(type);
  if (!extra.empty()) flags |= 0x0001;
  if (type == 2 || type == 3) flags |= 0x0002;
  header += rar5_vint(flags);
  if (!extra.empty()) header += rar5_vint(extra.size());
  if ((flags & 0x0002) != 0) header += rar5_vint(data.size());
  header += fields + extra;
  const std::string checked = rar5_vint(header.size()) + header;
  return little_endian(crc32_of(checked), 4) + checked + data;
}

std::string rar5_record(std::uint64_t type, const std::string& data) {
  const std::string typed = rar5_vint(type) + data;
  return rar5_vint(typed.size()) + typed;
}

std::string rar5_file(std::uint64_t type, const RarEntry& entry) {
  const bool unix_host = entry.unix_host || entry.kind == RarEntry::Kind::kLink;
  std::uint64_t file_flags = 0x0002;  // a time
  if (entry.kind == RarEntry::Kind::kFolder) file_flags |= 0x0001;
  if (!entry.no_crc) file_flags |= 0x0004;
  const std::uint32_t attributes = unix_host                               ? unix_mode(entry.kind)
                                   : entry.kind == RarEntry::Kind::kFolder ? 0x10
                                                                           : 0x20;
  std::string fields = rar5_vint(file_flags) + rar5_vint(unpacked_size(entry)) +
                       rar5_vint(attributes) + little_endian(0x5A8E3100, 4);
  if (!entry.no_crc) fields += little_endian(unpacked_crc(entry), 4);
  // The method in bits 7 to 9: 0 stores, 3 is the normal compression.
  fields += rar5_vint(entry.unpacked_size != 0 ? 3 << 7 : 0) + rar5_vint(unix_host ? 1 : 0) +
            rar5_vint(entry.name.size()) + entry.name;
  std::string extra;
  if (entry.encrypted) {
    // Version 0, no flags, 2^15 rounds, the salt and the initial vector.
    extra += rar5_record(0x01, rar5_vint(0) + rar5_vint(0) + '\x0f' + std::string(32, '\x5a'));
  }
  if (entry.no_crc) extra += rar5_record(0x02, rar5_vint(0) + std::string(32, '\x11'));
  std::string data = entry.data;
  if (entry.kind == RarEntry::Kind::kLink) {
    // A Unix link, its target in the record and no data.
    extra += rar5_record(0x05, rar5_vint(1) + rar5_vint(0) + rar5_vint(data.size()) + data);
    data.clear();
  }
  return rar5_header(type, entry.split ? 0x0010 : 0, fields, extra, data);
}

}  // namespace

std::string rar5_vint(std::uint64_t value) {
  std::string bytes;
  for (; value >= 0x80; value >>= 7) bytes += static_cast<char>((value & 0x7F) | 0x80);
  return bytes + static_cast<char>(value);
}

std::string rar4_archive(const std::vector<RarEntry>& entries, const RarOptions& options) {
  std::uint16_t main_flags = 0;
  if (options.volume) main_flags |= 0x0001;
  if (options.encrypted_headers) main_flags |= 0x0080;
  std::string bytes =
      std::string("Rar!\x1a\x07\x00", 7) + rar4_block(0x73, main_flags, std::string(6, '\0'));
  if (options.rar2_blocks) {
    // The main header again, with the comment flag and a comment block inside it, its CRC
    // over the fixed part; then an authenticity block with a CRC of 0.
    std::string fixed = '\x73' + little_endian(main_flags | 0x0002, 2);
    const std::string comment =
        rar4_block(0x75, 0, little_endian(5, 2) + "\x0f\x30" + little_endian(0xBEEF, 2) + "hello");
    fixed += little_endian(13 + comment.size(), 2) + std::string(6, '\0');
    bytes.resize(7);
    bytes += little_endian(crc32_of(fixed) & 0xFFFF, 2) + fixed + comment;
    bytes += std::string(2, '\0') + rar4_block(0x76, 0, "an authenticity record").substr(2);
  }
  // Encrypted headers: their salt, then blocks of cipher text.
  if (options.encrypted_headers) return bytes + std::string(8, '\x5a') + std::string(48, '\x3c');
  if (options.comment) bytes += rar4_file(0x7A, {"CMT", "A comment for the archive\r\n"});
  for (const RarEntry& entry : entries) bytes += rar4_file(0x74, entry);
  if (options.rar2_blocks) {
    // A recovery record: its size after the header, then its bytes.
    const std::string record(512, '\x5a');
    bytes += rar4_block(0x78, kRar4LongBlock, little_endian(record.size(), 4) + "\x01RR") + record;
  }
  return options.end ? bytes + rar4_block(0x7B, 0x4000, "") : bytes;
}

std::string rar5_archive(const std::vector<RarEntry>& entries, const RarOptions& options) {
  std::string bytes = std::string("Rar!\x1a\x07\x01\x00", 8);
  if (options.encrypted_headers) {
    // The archive's encryption header (version 0, no flags, 2^15 rounds, the salt), then
    // headers of cipher text.
    return bytes +
           rar5_header(4, 0, rar5_vint(0) + rar5_vint(0) + '\x0f' + std::string(16, '\x5a')) +
           std::string(64, '\x3c');
  }
  bytes += rar5_header(1, 0, rar5_vint(options.volume ? 0x0001 : 0));
  if (options.comment) bytes += rar5_file(3, {"CMT", "A comment for the archive\r\n"});
  for (const RarEntry& entry : entries) bytes += rar5_file(2, entry);
  return options.end ? bytes + rar5_header(5, 0, rar5_vint(0)) : bytes;
}

}  // namespace morvelix::testing
