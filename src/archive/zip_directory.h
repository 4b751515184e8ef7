// The members of a ZIP archive from its headers alone: the central directory at the end of
// the archive holds each file's uncompressed size and CRC-32, and each file's local header
// (or the descriptor after its bytes) holds them again, so that a broken copy of either is
// seen. No member is decompressed.
#ifndef MORVELIX_ARCHIVE_ZIP_DIRECTORY_H_
#define MORVELIX_ARCHIVE_ZIP_DIRECTORY_H_

#include <cstddef>
#include <vector>

#include "archive/archive_members.h"
#include "archive/archive_source.h"

namespace morvelix {

// The largest central directory read: a larger one is kTooLarge.
inline constexpr std::size_t kMaxZipDirectory = 16 << 20;

// The members of the ZIP archive of `source`, or none with the source's stop set: kDamaged
// for a broken or missing header or a copy that disagrees, kEncrypted for a member that
// needs a password, kTooLarge past a limit. Folders and links are no members.
std::vector<ArchiveMember> read_zip_members(ArchiveSource& source);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_ZIP_DIRECTORY_H_
