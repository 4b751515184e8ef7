// Reads the start header (where the next header is, its size and CRC-32), then the next
// header: an encoded header is decoded and read again, a few levels at most, until the
// plain header, whose streams' record and files' record give the members.
#include "archive/seven_zip_reader.h"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>

#include "archive/byte_fields.h"
#include "archive/seven_zip_decoder.h"
#include "archive/seven_zip_header.h"

namespace morvelix {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t kStartSize = 32;
constexpr std::string_view kSignature = "7z\xBC\xAF\x27\x1C"sv;
// 7-Zip writes one level of encoded header; a few more are allowed.
constexpr int kMaxEncodedLevels = 4;
// An encoded header is one folder; a few are read before that is checked.
constexpr std::size_t kMaxHeaderFolders = 16;
constexpr std::uint32_t kWindowsFolder = 0x10;
constexpr std::uint32_t kUnixExtension = 0x8000;
// How many files are walked between looks at the clock.
constexpr std::uint64_t kFilesPerClockLook = 4096;

bool damaged(ArchiveSource& source, std::string why) {
  source.set_stop(ArchiveVerdict::kDamaged, "the 7z archive " + std::move(why));
  return false;
}

// The next header's bytes, from the start header, its CRC-32 checked: false, with the
// stop set, when broken; empty for an archive of no file.
bool read_next_header(ArchiveSource& source, std::string& header) {
  std::string start(kStartSize, '\0');
  std::int64_t got = source.read_at(0, start.data(), start.size());
  if (got < 0) return false;
  if (got != static_cast<std::int64_t>(start.size())) return damaged(source, "is cut short");
  if (!start.starts_with(kSignature) || start[6] != 0 ||
      crc32_of(std::string_view(start).substr(12, 20)) != get_u32(start, 8)) {
    return damaged(source, "has a broken start header");
  }
  const std::uint64_t offset = get_u64(start, 12);
  const std::uint64_t size = get_u64(start, 20);
  const std::uint64_t room = source.file_size() - kStartSize;
  if (offset > room || size > room - offset) return damaged(source, "is cut short");
  if (size > kMaxSevenZipHeader) {
    source.set_stop(ArchiveVerdict::kTooLarge,
                    "a 7z header of more than " + std::to_string(kMaxSevenZipHeader) + " bytes");
    return false;
  }
  header.assign(static_cast<std::size_t>(size), '\0');
  got = source.read_at(kStartSize + offset, header.data(), header.size());
  if (got < 0) return false;
  if (got != static_cast<std::int64_t>(header.size())) return damaged(source, "is cut short");
  if (crc32_of(header) != get_u32(start, 28)) return damaged(source, "has a broken header");
  return true;
}

bool stop_from(ArchiveSource& source, const HeaderCursor& in) {
  if (in.stop()) source.set_stop(in.stop()->verdict, in.stop()->why);
  return false;
}

// Appends code point `point` to `name` in UTF-8 while it fits within kMaxMemberName.
void append_utf8(std::string& name, std::uint32_t point) {
  char bytes[4];
  std::size_t size = 0;
  if (point < 0x80) {
    bytes[size++] = static_cast<char>(point);
  } else if (point < 0x800) {
    bytes[size++] = static_cast<char>(0xC0 | point >> 6);
    bytes[size++] = static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    bytes[size++] = static_cast<char>(0xE0 | point >> 12);
    bytes[size++] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (point & 0x3F));
  } else {
    bytes[size++] = static_cast<char>(0xF0 | point >> 18);
    bytes[size++] = static_cast<char>(0x80 | (point >> 12 & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (point & 0x3F));
  }
  if (name.size() + size <= kMaxMemberName) name.append(bytes, size);
}

// The next name of the names' record: UTF-16LE up to a zero unit, in UTF-8, a lone
// surrogate as U+FFFD.
bool read_name(HeaderCursor& names, std::string& name) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  name.clear();
  std::uint32_t high = 0;
  for (;;) {
    std::string_view unit_bytes;
    if (!names.take(2, unit_bytes)) return false;
    const std::uint32_t unit = get_u16(unit_bytes, 0);
    const bool is_high = unit >= 0xD800 && unit < 0xDC00;
    const bool is_low = unit >= 0xDC00 && unit < 0xE000;
    if (high != 0 && is_low) {
      append_utf8(name, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
      high = 0;
      continue;
    }
    if (high != 0) append_utf8(name, kReplacement);
    high = is_high ? unit : 0;
    if (unit == 0) return true;
    if (!is_high) append_utf8(name, is_low ? kReplacement : unit);
  }
}

// The files' record, as views of the header's bytes: nothing is kept for each file.
struct FilesRecord {
  std::uint64_t files = 0;
  std::string_view empty_stream;  // a bit a file: it has no bytes
  std::string_view empty_file;    // a bit an empty stream: a file, not a folder
  std::string_view anti;          // a bit an empty stream: a removal, not a file
  std::string_view names;
  bool named = false;
  std::string_view attributes;
  bool attributed = false;
};

bool read_files_record(HeaderCursor& in, std::uint64_t streams, FilesRecord& record) {
  if (!in.read_number(record.files)) return false;
  for (std::uint64_t id = 0;;) {
    std::string_view data;
    if (!in.read_number(id)) return false;
    if (id == kSzEnd) break;
    if (!in.take_sized(data)) return false;
    if (id == kSzEmptyStream) record.empty_stream = data;
    if (id == kSzEmptyFile) record.empty_file = data;
    if (id == kSzAnti) record.anti = data;
    if (id == kSzName) record.names = data, record.named = true;
    if (id == kSzAttributes) record.attributes = data, record.attributed = true;
  }
  // Every file without a bit in the empty-stream field takes a stream.
  if (record.files > streams + std::uint64_t{8} * record.empty_stream.size()) {
    return in.damaged("has another count of files than of streams");
  }
  std::uint64_t empty = 0;
  if (!record.empty_stream.empty()) {
    if (record.empty_stream.size() < (record.files + 7) / 8) {
      return in.damaged("has a broken files' record");
    }
    for (std::uint64_t i = 0; i < record.files; ++i) empty += bit_of(record.empty_stream, i);
  }
  if (record.files - empty != streams) {
    return in.damaged("has another count of files than of streams");
  }
  if (record.empty_file.size() > 0 && record.empty_file.size() < (empty + 7) / 8) {
    return in.damaged("has a broken files' record");
  }
  if (record.anti.size() > 0 && record.anti.size() < (empty + 7) / 8) {
    return in.damaged("has a broken files' record");
  }
  return true;
}

// Whether a file of these attributes is a regular file: not a folder, and, where the UNIX
// mode is kept in the high bits, of a regular mode (a link's bytes are its target).
bool regular_attributes(std::uint32_t attributes) {
  if ((attributes & kWindowsFolder) != 0) return false;
  if ((attributes & kUnixExtension) == 0) return true;
  const auto mode = static_cast<mode_t>(attributes >> 16);
  return (mode & S_IFMT) == 0 || S_ISREG(mode);
}

// The members of the files' record, each taking the streams in order.
bool list_files(ArchiveSource& source, const SevenZipStreams& streams, const FilesRecord& record,
                std::vector<ArchiveMember>& members) {
  HeaderCursor names(record.names);
  HeaderCursor attributes(record.attributes);
  std::uint8_t byte = 0;
  if (record.named && (!names.read_byte(byte) || byte != 0)) {
    names.damaged("keeps its names elsewhere");
    return stop_from(source, names);
  }
  std::uint8_t all_defined = 1;
  std::string_view defined;
  if (record.attributed && (!attributes.read_byte(all_defined) ||
                            (all_defined == 0 && !attributes.take_bits(record.files, defined)) ||
                            !attributes.read_byte(byte) || byte != 0)) {
    attributes.damaged("has a broken attributes' record");
    return stop_from(source, attributes);
  }
  std::uint64_t next_stream = 0;
  std::uint64_t next_empty = 0;
  std::string name;
  for (std::uint64_t i = 0; i < record.files; ++i) {
    if (i % kFilesPerClockLook == 0 && source.out_of_time()) return false;
    if (record.named && !read_name(names, name)) return stop_from(source, names);
    std::uint32_t attribute = 0;
    if (record.attributed && (all_defined != 0 || bit_of(defined, i))) {
      std::string_view value;
      if (!attributes.take(4, value)) return stop_from(source, attributes);
      attribute = get_u32(value, 0);
    }
    const SevenZipStream* stream = nullptr;
    if (record.empty_stream.empty() || !bit_of(record.empty_stream, i)) {
      stream = &streams.streams[next_stream++];
    } else {
      const std::uint64_t k = next_empty++;
      const bool file = !record.empty_file.empty() && bit_of(record.empty_file, k);
      const bool anti = !record.anti.empty() && bit_of(record.anti, k);
      if (!file || anti) continue;
    }
    if (!regular_attributes(attribute)) continue;
    ArchiveMember member{name, 0, 0};
    if (stream != nullptr) {
      if (streams.folders[stream->folder].encrypted) {
        source.set_stop(ArchiveVerdict::kEncrypted, "the 7z member " + name + " is encrypted");
        return false;
      }
      // An empty stream's CRC-32 is 0 whether stored or not.
      if (!stream->crc && stream->size != 0) {
        return damaged(source, "stores no CRC-32 of its member " + name);
      }
      member.size = stream->size;
      member.crc32 = stream->crc.value_or(0);
    }
    if (!source.room_for_member(members.size())) return false;
    members.push_back(std::move(member));
  }
  if ((record.named && names.remaining() != 0) ||
      (record.attributed && attributes.remaining() != 0)) {
    return damaged(source, "has a broken files' record");
  }
  return true;
}

// The plain header: the archive's properties, streams kept aside, the main streams and
// the files, in that order, each there or not.
bool read_plain_header(ArchiveSource& source, HeaderCursor& in,
                       std::vector<ArchiveMember>& members) {
  const std::size_t max_items = source.limits().max_members;
  std::uint64_t id = 0;
  if (!in.read_number(id)) return stop_from(source, in);
  if (id == kSzArchiveProperties && (!skip_properties(in) || !in.read_number(id))) {
    return stop_from(source, in);
  }
  if (id == kSzAdditionalStreamsInfo) {
    SevenZipStreams additional;
    if (!read_streams_info(in, max_items, additional) || !in.read_number(id)) {
      return stop_from(source, in);
    }
  }
  SevenZipStreams streams;
  if (id == kSzMainStreamsInfo) {
    if (!read_streams_info(in, max_items, streams) || !in.read_number(id)) {
      return stop_from(source, in);
    }
    if (streams.pack_position + streams.pack_total > source.file_size() - kStartSize) {
      return damaged(source, "has packed streams past its end");
    }
  }
  FilesRecord record;
  if (id == kSzFilesInfo) {
    if (!read_files_record(in, streams.streams.size(), record) || !in.read_number(id)) {
      return stop_from(source, in);
    }
  } else if (!streams.streams.empty()) {
    return damaged(source, "has streams of no file");
  }
  if (id != kSzEnd) return damaged(source, "has a header out of order");
  return list_files(source, streams, record, members);
}

}  // namespace

std::vector<ArchiveMember> read_seven_zip_members(ArchiveSource& source) {
  std::string header;
  if (!read_next_header(source, header)) return {};
  std::vector<ArchiveMember> members;
  if (header.empty()) return members;
  for (int level = 0;; ++level) {
    HeaderCursor in(header);
    std::uint64_t id = 0;
    if (!in.read_number(id)) {
      stop_from(source, in);
      return {};
    }
    if (id == kSzHeader) {
      if (!read_plain_header(source, in, members)) return {};
      return members;
    }
    if (id != kSzEncodedHeader) {
      damaged(source, "has no header where it belongs");
      return {};
    }
    if (level == kMaxEncodedLevels) {
      damaged(source, "has its header encoded too many times over");
      return {};
    }
    SevenZipStreams streams;
    if (!read_streams_info(in, kMaxHeaderFolders, streams)) {
      stop_from(source, in);
      return {};
    }
    if (streams.folders.size() != 1 || streams.pack_streams != 1) {
      damaged(source, "has its header in other than one folder");
      return {};
    }
    if (streams.pack_position > source.file_size()) {
      damaged(source, "has its header past its end");
      return {};
    }
    // The folder's coder is all that is kept of this header while the next is decoded, so
    // that no more than one header's bytes are held at once.
    SevenZipFolder folder = streams.folders[0];
    const std::string method(folder.method);
    const std::string properties(folder.properties);
    folder.method = method;
    folder.properties = properties;
    std::string().swap(header);
    if (!decode_header_folder(source, folder, kStartSize + streams.pack_position,
                              streams.first_pack_size, header)) {
      return {};
    }
  }
}

}  // namespace morvelix
