// The directories uploads are taken from: a file area of FILES.RA (whatever its security)
// or a directory that holds a listing, files.bbs. Only a file in such a directory is ever
// removed, or put back by a restore; any other path a log or a journal names is no upload.
// Directories are compared by identity (device and inode), so no spelling of a path gets
// around the test.
#ifndef MORVELIX_DUPES_UPLOAD_DIRECTORY_H_
#define MORVELIX_DUPES_UPLOAD_DIRECTORY_H_

#include <string_view>

#include "data/file_services.h"

namespace morvelix {

// Whether `directory` (a DOS path ending in a separator) is there and is the directory of
// one of FILES.RA's areas or holds a files.bbs that is a file (a link to one followed).
bool is_upload_directory(FileServices& files, std::string_view directory);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_UPLOAD_DIRECTORY_H_
