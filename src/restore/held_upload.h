// The upload a removal set aside in the quarantine, as the restore finds it and moves it
// back. The quarantine directory is opened once; the file is one plain name in it, opened
// through that descriptor without following a link, and must be a regular file of the
// restore's own user (the door's, which the restore runs as) with no other name. The move
// back goes from that descriptor to one of the upload directory, so that neither a link nor
// a directory renamed meanwhile can take the file anywhere else.
#ifndef MORVELIX_RESTORE_HELD_UPLOAD_H_
#define MORVELIX_RESTORE_HELD_UPLOAD_H_

#include <sys/types.h>

#include <optional>
#include <string>

#include "data/file_identity.h"
#include "platform/descriptor.h"

namespace morvelix {

struct HeldUpload {
  UniqueFd quarantine;  // the quarantine directory
  std::string name;     // the file's name there
  std::string path;     // its Linux path, for the sysop
};

// The file `name` (a plain name) of the quarantine directory `quarantine` (a Linux path),
// owned by `user`: nothing, with `refusal` saying why, when the directory cannot be opened,
// the file is not there, or it is a link, no regular file, another user's or has another
// name too.
std::optional<HeldUpload> find_held_upload(const std::string& quarantine, const std::string& name,
                                           uid_t user, std::string& refusal);

// The directory `path` (a Linux path) opened for a move into it, when it is still the
// directory `identity`: nothing otherwise, with `refusal` saying why.
std::optional<UniqueFd> open_directory_for_move(const std::string& path,
                                                const FileIdentity& identity, std::string& refusal);

// Moves the held upload to the entry `name` of the directory open as `directory`, never
// replacing one: 0, or the errno of the failure, and then nothing moved.
int move_back(const HeldUpload& held, int directory, const std::string& name);

// Moves the entry `name` of `directory` into the quarantine under the held upload's name
// again (the undo of move_back): 0, or the errno of the failure.
int move_to_quarantine(const HeldUpload& held, int directory, const std::string& name);

}  // namespace morvelix

#endif  // MORVELIX_RESTORE_HELD_UPLOAD_H_
