// The members of a 7z archive from its headers alone: 7z stores each file's size and the
// CRC-32 of its bytes in the archive's header, which libarchive reads but does not give,
// so this reader of our own takes them from there and decompresses no member. Only the
// header itself is decoded where 7-Zip packed it (Copy, LZMA, LZMA2), in memory, within
// kMaxSevenZipHeader: the door's memory and time no longer follow the dictionary or the
// sizes an upload declares.
#ifndef MORVELIX_ARCHIVE_SEVEN_ZIP_READER_H_
#define MORVELIX_ARCHIVE_SEVEN_ZIP_READER_H_

#include <vector>

#include "archive/archive_members.h"
#include "archive/archive_source.h"

namespace morvelix {

// The members of the 7z archive of `source`, or none with the source's stop set: kDamaged
// for a broken start header, header or coder not read here (or a member whose CRC-32 the
// archive does not store), kEncrypted for encrypted headers or a member in an AES folder,
// kTooLarge past a limit or a header larger than kMaxSevenZipHeader. Folders, links and
// anti-items are no members; a file with no name is one, named "".
std::vector<ArchiveMember> read_seven_zip_members(ArchiveSource& source);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_SEVEN_ZIP_READER_H_
