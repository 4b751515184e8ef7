// The members of an ARJ archive, from its headers alone: ARJ stores each file's original
// size and the CRC-32 of its original bytes in the file's local header, so no member is
// decompressed and the data between headers is skipped unread.
#ifndef MORVELIX_ARCHIVE_ARJ_READER_H_
#define MORVELIX_ARCHIVE_ARJ_READER_H_

#include <vector>

#include "archive/archive_members.h"
#include "archive/archive_source.h"

namespace morvelix {

// The members of the ARJ archive of `source`, or none with the source's stop set: kDamaged
// for a broken or missing header, kEncrypted for a garbled (password) file, kTooLarge past
// a limit.
std::vector<ArchiveMember> read_arj_members(ArchiveSource& source);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_ARJ_READER_H_
