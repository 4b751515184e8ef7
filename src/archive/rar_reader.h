// The members of a RAR archive, from its headers alone: both layouts (RAR 1.5 to 4.x, and
// RAR 5) store each file's unpacked size and the CRC-32 of its unpacked bytes in the file's
// header, and every header is checked against a CRC of its own, so no member is ever
// decompressed and the packed bytes between headers are skipped unread. A solid archive
// lists like any other.
#ifndef MORVELIX_ARCHIVE_RAR_READER_H_
#define MORVELIX_ARCHIVE_RAR_READER_H_

#include <vector>

#include "archive/archive_members.h"
#include "archive/archive_source.h"

namespace morvelix {

// The members of the RAR archive of `source` (either layout, told by its marker), or none
// with the source's stop set: kDamaged for a broken or missing header, a member that goes
// on in another volume, one volume of several or a member whose CRC-32 or size the header
// does not hold; kEncrypted for a member or headers that need a password; kTooLarge past
// a limit. Folders, links and devices are no members.
std::vector<ArchiveMember> read_rar_members(ArchiveSource& source);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_RAR_READER_H_
