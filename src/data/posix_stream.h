// Streams over POSIX descriptors, with DOS text mode, and the opening of regular files for
// them: a stream reads in large blocks and gathers writes into blocks; text mode drops
// carriage returns and ends the file at Ctrl-Z on reading, and stores newlines as CR LF.
#ifndef MORVELIX_DATA_POSIX_STREAM_H_
#define MORVELIX_DATA_POSIX_STREAM_H_

#include <memory>
#include <string>

#include "data/stream.h"
#include "platform/descriptor.h"

namespace morvelix {

// A stream over the open descriptor `file` in `mode`, which it owns from then on.
std::unique_ptr<Stream> make_posix_stream(UniqueFd file, OpenMode mode);

// Opens the regular file `path` in `mode` (kTextWrite creates it, or empties it when it
// exists): an invalid descriptor when it is missing (and not to be created) or is a
// directory, a device or anything else but a regular file.
UniqueFd open_regular_file(const std::string& path, OpenMode mode);

// Creates the file `path`, which must not exist yet, for writing in `mode` (kTextWrite or
// kBinaryUpdate): an invalid descriptor when it cannot (errno is EEXIST when it exists).
UniqueFd create_new_file(const std::string& path, OpenMode mode);

}  // namespace morvelix

#endif  // MORVELIX_DATA_POSIX_STREAM_H_
