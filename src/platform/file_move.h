// Moves one regular file to a new name, also onto another filesystem, without ever
// replacing a file: the quarantine's move out of an upload directory and back.
//
// On one filesystem the move is a rename that does not replace (renameat2 with
// RENAME_NOREPLACE). Across filesystems the file is copied to a hidden temporary name in
// the target's directory, flushed to disk with its mode and times, renamed to the target
// the same way, and only then is the original removed; so at every moment the bytes exist
// whole in at least one place, and the target name never holds a part of them.
//
// The names are taken relative to directories open as descriptors, so that a directory
// checked before the move is the one the file leaves and the one it reaches, whatever is
// renamed meanwhile; neither name is followed when it is a symbolic link.
#ifndef MORVELIX_PLATFORM_FILE_MOVE_H_
#define MORVELIX_PLATFORM_FILE_MOVE_H_

#include <string>

namespace morvelix {

// Moves the regular file `from` to `to` (Linux paths): 0, or the errno of the failure
// (EEXIST when `to` exists), and then nothing has moved and nothing is left at `to`. A
// copy whose original cannot be removed afterwards is undone, and that removal's error is
// given.
int move_file(const std::string& from, const std::string& to);

// move_file for the entry `from_name` of the directory open as `from_directory` and the
// entry `to_name` of the directory open as `to_directory`: plain names, no '/' in them
// (EINVAL otherwise, and when `from_name` is not a regular file). Both directories are
// synced to disk after a move.
int move_file_at(int from_directory, const std::string& from_name, int to_directory,
                 const std::string& to_name);

// Removes from the Linux directory `directory` the hidden copies that moves into it left when
// they were killed halfway: the number removed. Only under a lock that every move into the
// directory holds, or a move under way loses its copy.
int remove_stale_move_copies(const std::string& directory);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_FILE_MOVE_H_
