// Moves one regular file to a new Linux path, also onto another filesystem, without ever
// replacing a file: the quarantine's move out of an upload directory and back.
//
// On one filesystem the move is a rename that does not replace (renameat2 with
// RENAME_NOREPLACE). Across filesystems the file is copied to a hidden temporary name in
// the target's directory, flushed to disk with its mode and times, renamed to the target
// the same way, and only then is the original removed; so at every moment the bytes exist
// whole in at least one place, and the target name never holds a part of them.
#ifndef MORVELIX_PLATFORM_FILE_MOVE_H_
#define MORVELIX_PLATFORM_FILE_MOVE_H_

#include <string>

namespace morvelix {

// Moves the regular file `from` to `to`: 0, or the errno of the failure (EEXIST when `to`
// exists), and then nothing has moved and nothing is left at `to`. A copy whose original
// cannot be removed afterwards is undone, and that removal's error is given.
int move_file(const std::string& from, const std::string& to);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_FILE_MOVE_H_
