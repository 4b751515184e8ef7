// Which directories a duplicate may be removed from: the directory of a file area of
// FILES.RA (whatever its security), or one that holds a files.bbs. A log line naming any
// other place (the host's own directory, a system directory) names no upload, and what
// lies there is never removed or put back. Directories are compared by identity, so no
// spelling, link or mount gets around the test.
#ifndef MORVELIX_DUPES_UPLOAD_DIRECTORY_H_
#define MORVELIX_DUPES_UPLOAD_DIRECTORY_H_

#include <optional>
#include <string>
#include <string_view>

#include "data/file_identity.h"
#include "data/file_services.h"

namespace morvelix {

// The path FILES.RA gives the first area whose directory is `directory`, or nothing (also
// when FILES.RA cannot be read).
std::optional<std::string> area_at(FileServices& files, const FileIdentity& directory);

// Whether `upload_dir` (a DOS directory path, ending in a separator or not) is a directory
// that holds a regular files.bbs, or the directory of an area of FILES.RA.
bool is_upload_directory(FileServices& files, std::string_view upload_dir);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_UPLOAD_DIRECTORY_H_
