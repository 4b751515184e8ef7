// Walks a RAR 5 archive header by header, each read whole and checked against its CRC-32
// before a field of it is taken, stepping over each header's data unread.
#include "archive/rar5_reader.h"

#include <algorithm>
#include <string>

#include "archive/byte_fields.h"
#include "archive/rar_member.h"

namespace morvelix {
namespace {

constexpr std::size_t kMarkerSize = 8;
constexpr std::size_t kCrcSize = 4;
constexpr std::size_t kMaxVintSize = 10;

// The header types.
constexpr std::uint64_t kMainHeader = 1;
constexpr std::uint64_t kFileHeader = 2;
constexpr std::uint64_t kServiceHeader = 3;
constexpr std::uint64_t kEncryptionHeader = 4;
constexpr std::uint64_t kEndHeader = 5;

// Every header's flags.
constexpr std::uint64_t kExtraAreaFlag = 0x0001;
constexpr std::uint64_t kDataAreaFlag = 0x0002;
constexpr std::uint64_t kSkipIfUnknownFlag = 0x0004;
constexpr std::uint64_t kSplitBeforeFlag = 0x0008;
constexpr std::uint64_t kSplitAfterFlag = 0x0010;

// The main header's flags, and a file header's.
constexpr std::uint64_t kVolumeFlag = 0x0001;
constexpr std::uint64_t kFolderFlag = 0x0001;
constexpr std::uint64_t kTimeFlag = 0x0002;
constexpr std::uint64_t kCrcFlag = 0x0004;
constexpr std::uint64_t kUnknownSizeFlag = 0x0008;

// A file header's extra records, and its hosts.
constexpr std::uint64_t kEncryptionRecord = 0x01;
constexpr std::uint64_t kRedirectionRecord = 0x05;
constexpr std::uint64_t kUnixHost = 1;
constexpr std::uint64_t kWindowsFolder = 0x10;

// The fields of a header, taken in order; the first that does not fit marks it broken.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t vint() {
    std::optional<std::uint64_t> value = read_rar5_vint(bytes_, at_);
    if (!value) broken_ = true;
    return value.value_or(0);
  }
  std::uint32_t u32() {
    std::string_view field = bytes(4);
    return broken_ ? 0 : get_u32(field, 0);
  }
  std::string_view bytes(std::uint64_t size) {
    if (broken_ || bytes_.size() - at_ < size) {
      broken_ = true;
      return {};
    }
    std::string_view field = bytes_.substr(at_, static_cast<std::size_t>(size));
    at_ += field.size();
    return field;
  }
  // What is left after the fields taken.
  std::string_view rest() const { return broken_ ? std::string_view() : bytes_.substr(at_); }
  bool broken() const { return broken_; }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool broken_ = false;
};

// What the file header's `fields` (its type's fields) and `extra` (its extra area) say of
// its entry: nullopt when they do not fit.
std::optional<RarFileFacts> file_facts(std::string_view fields, std::string_view extra) {
  Fields field(fields);
  RarFileFacts facts;
  std::uint64_t file_flags = field.vint();
  facts.size = field.vint();
  std::uint64_t attributes = field.vint();
  if ((file_flags & kTimeFlag) != 0) field.u32();
  if ((file_flags & kCrcFlag) != 0) facts.crc32 = field.u32();
  field.vint();  // the compression
  std::uint64_t host = field.vint();
  facts.name = field.bytes(field.vint());
  if (field.broken()) return std::nullopt;
  facts.size_known = (file_flags & kUnknownSizeFlag) == 0;
  if (!facts.size_known) facts.size = 0;
  facts.regular_file =
      (file_flags & kFolderFlag) == 0 &&
      (host == kUnixHost ? is_regular_file_mode(attributes) : (attributes & kWindowsFolder) == 0);
  for (Fields record_list(extra); !record_list.at_end();) {
    Fields record(record_list.bytes(record_list.vint()));
    std::uint64_t type = record.vint();
    if (record_list.broken() || record.broken()) return std::nullopt;
    if (type == kEncryptionRecord) facts.encrypted = true;
    // A link, of any kind: its bytes, if any, are another member's or none.
    if (type == kRedirectionRecord) facts.regular_file = false;
  }
  return facts;
}

// One header's common part.
struct Header {
  std::uint64_t type = 0;
  std::uint64_t flags = 0;
  std::string_view fields;  // its type's fields
  std::string_view extra;   // its extra area
  std::uint64_t data = 0;   // the bytes after it
};

std::optional<Header> parse_header(std::string_view body) {
  Fields field(body);
  Header header;
  header.type = field.vint();
  header.flags = field.vint();
  std::uint64_t extra_size = (header.flags & kExtraAreaFlag) != 0 ? field.vint() : 0;
  if ((header.flags & kDataAreaFlag) != 0) header.data = field.vint();
  std::string_view rest = field.rest();
  if (field.broken() || extra_size > rest.size()) return std::nullopt;
  header.fields = rest.substr(0, rest.size() - static_cast<std::size_t>(extra_size));
  header.extra = rest.substr(header.fields.size());
  return header;
}

// Reads the header at `offset` into `bytes`: its body (from its type on), or nullopt with
// the stop set when it is not whole or its CRC-32 does not hold.
std::optional<std::string_view> read_header(ArchiveSource& source, std::uint64_t offset,
                                            std::string& bytes) {
  const std::uint64_t left = source.file_size() - offset;
  const auto start =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, kCrcSize + kMaxVintSize));
  if (!source.read_exactly(offset, start, bytes, "RAR")) return std::nullopt;
  std::size_t at = kCrcSize;
  std::optional<std::uint64_t> size = read_rar5_vint(bytes, at);
  if (!size && start < kCrcSize + kMaxVintSize) {
    rar_damaged(source, "ends inside a header");
    return std::nullopt;
  }
  if (!size || *size == 0 || *size > kMaxRar5Header) {
    rar_broken_header(source, offset);
    return std::nullopt;
  }
  if (*size > left - at) {
    rar_damaged(source, "ends inside a header");
    return std::nullopt;
  }
  const std::size_t whole = at + static_cast<std::size_t>(*size);
  if (whole > start && !source.read_exactly(offset + start, whole - start, bytes, "RAR", start)) {
    return std::nullopt;
  }
  bytes.resize(whole);
  if (crc32_of(std::string_view(bytes).substr(kCrcSize)) != get_u32(bytes, 0)) {
    rar_broken_header(source, offset);
    return std::nullopt;
  }
  return std::string_view(bytes).substr(at);
}

}  // namespace

std::optional<std::uint64_t> read_rar5_vint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kMaxVintSize && at + i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at + i]);
    // The tenth byte holds the 64th bit only.
    if (i == kMaxVintSize - 1 && (byte & 0x7E) != 0) return std::nullopt;
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) {
      at += i + 1;
      return value;
    }
  }
  return std::nullopt;
}

bool list_rar5_headers(ArchiveSource& source, std::vector<ArchiveMember>& members) {
  std::string bytes;
  bool main_seen = false;
  for (std::uint64_t offset = kMarkerSize;;) {
    if (source.out_of_time()) return false;
    if (offset == source.file_size()) return rar_damaged(source, "ends before its end header");
    std::optional<std::string_view> body = read_header(source, offset, bytes);
    if (!body) return false;
    std::optional<Header> header = parse_header(*body);
    if (!header) return rar_broken_header(source, offset);
    if (header->type == kEncryptionHeader) {
      source.set_stop(ArchiveVerdict::kEncrypted, "the RAR archive's headers need a password");
      return false;
    }
    if (!main_seen && header->type != kMainHeader) {
      return rar_damaged(source, "has no main header");
    }
    switch (header->type) {
      case kMainHeader: {
        if (main_seen) return rar_broken_header(source, offset);
        Fields field(header->fields);
        std::uint64_t archive_flags = field.vint();
        if (field.broken()) return rar_broken_header(source, offset);
        if ((archive_flags & kVolumeFlag) != 0) {
          return rar_damaged(source, "is one volume of several, whose members are not all here");
        }
        main_seen = true;
        break;
      }
      case kFileHeader: {
        std::optional<RarFileFacts> facts = file_facts(header->fields, header->extra);
        if (!facts) return rar_broken_header(source, offset);
        facts->split = (header->flags & (kSplitBeforeFlag | kSplitAfterFlag)) != 0;
        if (!take_rar_entry(source, *facts, members)) return false;
        break;
      }
      case kServiceHeader:  // comments, access lists, streams, the recovery record
        break;
      case kEndHeader:
        return true;
      default:
        if ((header->flags & kSkipIfUnknownFlag) == 0) return rar_broken_header(source, offset);
        break;
    }
    offset += bytes.size();
    if (header->data > source.file_size() - offset) {
      return rar_damaged(source, "ends inside a member");
    }
    offset += header->data;
  }
}

}  // namespace morvelix
