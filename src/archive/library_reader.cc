// libarchive over an ArchiveSource: its read, skip and seek callbacks move a position in
// the source, so every byte it takes is counted and the deadline is watched on each read.
#include "archive/library_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

#include "archive/byte_fields.h"

namespace morvelix {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

struct Reading {
  ArchiveSource* source;
  std::uint64_t position = 0;
  std::string block = std::string(kReadBlock, '\0');
};

la_ssize_t read_block(struct archive*, void* data, const void** buffer) {
  auto* reading = static_cast<Reading*>(data);
  std::int64_t got =
      reading->source->read_at(reading->position, reading->block.data(), reading->block.size());
  if (got < 0) return ARCHIVE_FATAL;
  reading->position += static_cast<std::uint64_t>(got);
  *buffer = reading->block.data();
  return static_cast<la_ssize_t>(got);
}

la_int64_t seek_to(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* reading = static_cast<Reading*>(data);
  auto size = static_cast<la_int64_t>(reading->source->file_size());
  la_int64_t base = whence == SEEK_SET   ? 0
                    : whence == SEEK_CUR ? static_cast<la_int64_t>(reading->position)
                                         : size;
  if (offset < -base || offset > size - base) return ARCHIVE_FATAL;
  reading->position = static_cast<std::uint64_t>(base + offset);
  return base + offset;
}

la_int64_t skip_over(struct archive*, void* data, la_int64_t request) {
  auto* reading = static_cast<Reading*>(data);
  auto left = static_cast<la_int64_t>(reading->source->file_size() - reading->position);
  la_int64_t skipped = request < 0 ? 0 : std::min(request, left);
  reading->position += static_cast<std::uint64_t>(skipped);
  return skipped;
}

int allow_format(struct archive* archive, ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::kSevenZip:
      return archive_read_support_format_7zip(archive);
    case ArchiveFormat::kLha:
      return archive_read_support_format_lha(archive);
    case ArchiveFormat::kZip:
    case ArchiveFormat::kArj:
    case ArchiveFormat::kRar:
    case ArchiveFormat::kNone:
      break;
  }
  return ARCHIVE_FATAL;
}

std::string library_error(struct archive* archive) {
  const char* text = archive_error_string(archive);
  return text != nullptr ? text : "no reason given";
}

// Whether a failure is for want of a password. libarchive says so in the flags of an entry
// whose header it read; of a header it could not read, only in its error text, since the
// archive's other answers are not safe to ask for once it has failed.
bool for_want_of_password(struct archive* archive, struct archive_entry* read_entry) {
  if (read_entry != nullptr && archive_entry_is_encrypted(read_entry) != 0) return true;
  std::string text = library_error(archive);
  return text.find("ncrypt") != std::string::npos || text.find("assphrase") != std::string::npos;
}

// The name as the archive stores it, in the locale's form when libarchive can give one.
std::string member_name(struct archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) name = archive_entry_pathname_utf8(entry);
  std::string text = name != nullptr ? name : "";
  if (text.size() > kMaxMemberName) text.resize(kMaxMemberName);
  return text;
}

// Decompresses the current entry's bytes into its size and CRC-32: false, with the stop
// set, when they cannot be had whole.
bool stream_member(struct archive* archive, struct archive_entry* entry, ArchiveSource& source,
                   ArchiveMember& member) {
  for (;;) {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int status = archive_read_data_block(archive, &data, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      if (source.stop()) return false;
      source.set_stop(for_want_of_password(archive, entry) ? ArchiveVerdict::kEncrypted
                                                           : ArchiveVerdict::kDamaged,
                      "the member " + member.name + " cannot be read: " + library_error(archive));
      return false;
    }
    // A sparse block leaves a hole of zeros before it.
    if (offset < 0 || static_cast<std::uint64_t>(offset) < member.size) {
      source.set_stop(ArchiveVerdict::kDamaged, "the member " + member.name + " runs backwards");
      return false;
    }
    std::uint64_t hole = static_cast<std::uint64_t>(offset) - member.size;
    if (!source.count_streamed(hole + size) || source.out_of_time()) return false;
    static const std::string kZeros(kReadBlock, '\0');
    for (; hole > 0; hole -= std::min<std::uint64_t>(hole, kZeros.size())) {
      auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(hole, kZeros.size()));
      member.crc32 = crc32_of(std::string_view(kZeros).substr(0, piece), member.crc32);
    }
    member.crc32 = crc32_of(std::string_view(static_cast<const char*>(data), size), member.crc32);
    member.size = static_cast<std::uint64_t>(offset) + size;
  }
  if (archive_entry_size_is_set(entry) != 0 &&
      static_cast<std::uint64_t>(archive_entry_size(entry)) > member.size) {
    // The header's size is longer than the bytes: the rest is a hole at the end.
    source.set_stop(ArchiveVerdict::kDamaged, "the member " + member.name + " ends early");
    return false;
  }
  return true;
}

}  // namespace

std::vector<ArchiveMember> read_library_members(ArchiveSource& source, ArchiveFormat format) {
  // The reading outlives the library's handle, which may still call back as it is freed.
  Reading reading{&source};
  std::unique_ptr<struct archive, decltype(&archive_read_free)> archive(archive_read_new(),
                                                                        &archive_read_free);
  if (!archive || allow_format(archive.get(), format) != ARCHIVE_OK ||
      archive_read_set_callback_data(archive.get(), &reading) != ARCHIVE_OK ||
      archive_read_set_read_callback(archive.get(), read_block) != ARCHIVE_OK ||
      archive_read_set_seek_callback(archive.get(), seek_to) != ARCHIVE_OK ||
      archive_read_set_skip_callback(archive.get(), skip_over) != ARCHIVE_OK) {
    source.set_stop(ArchiveVerdict::kDamaged, "the archive library cannot be set up");
    return {};
  }
  if (archive_read_open1(archive.get()) != ARCHIVE_OK) {
    source.set_stop(for_want_of_password(archive.get(), nullptr) ? ArchiveVerdict::kEncrypted
                                                                 : ArchiveVerdict::kDamaged,
                    "the " + std::string(format_name(format)) +
                        " archive cannot be opened: " + library_error(archive.get()));
    return {};
  }
  std::vector<ArchiveMember> members;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(archive.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      source.set_stop(for_want_of_password(archive.get(), nullptr) ? ArchiveVerdict::kEncrypted
                                                                   : ArchiveVerdict::kDamaged,
                      "a header cannot be read: " + library_error(archive.get()));
      break;
    }
    if (source.stop() || source.out_of_time()) break;
    // Folders, links and devices are no members; a hard link's bytes are another member's.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      continue;
    }
    if (archive_entry_is_encrypted(entry) != 0) {
      source.set_stop(ArchiveVerdict::kEncrypted,
                      "the member " + member_name(entry) + " is encrypted");
      break;
    }
    if (!source.room_for_member(members.size())) break;
    ArchiveMember member{member_name(entry), 0, 0};
    if (!stream_member(archive.get(), entry, source, member)) break;
    members.push_back(std::move(member));
  }
  if (source.stop()) return {};
  return members;
}

}  // namespace morvelix
