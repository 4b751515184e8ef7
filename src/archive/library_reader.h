// The members of an LHA archive, read by libarchive restricted to the one format its bytes
// told. Each regular file's bytes are decompressed in memory, block by block, for its
// CRC-32 (zlib's): LHA stores a CRC-16 only. 7z, whose header holds the CRC-32s, is listed
// by a reader of its own; it is read here only as the decoded answer that reader is tested
// against.
#ifndef MORVELIX_ARCHIVE_LIBRARY_READER_H_
#define MORVELIX_ARCHIVE_LIBRARY_READER_H_

#include <vector>

#include "archive/archive_members.h"
#include "archive/archive_source.h"

namespace morvelix {

// The members of the archive of `source` in `format` (LHA; 7z for the tests), or none
// with the source's stop set.
std::vector<ArchiveMember> read_library_members(ArchiveSource& source, ArchiveFormat format);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_LIBRARY_READER_H_
