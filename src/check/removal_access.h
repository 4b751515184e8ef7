// Whether this process may do in an upload directory what a duplicate removal does there:
// make its temporary files, put the new listing and the backup in place, and delete the
// upload. Asked of the system (effective user and groups) without doing any of it.
#ifndef MORVELIX_CHECK_REMOVAL_ACCESS_H_
#define MORVELIX_CHECK_REMOVAL_ACCESS_H_

#include <optional>
#include <string>
#include <vector>

namespace morvelix {

// Why a removal in `directory` (a Linux path) would fail for this process: it is no
// directory, cannot be written and searched, `listing` (its files.bbs, when there is one)
// cannot be read, or one of `replaced` (the files the removal would replace or delete, as
// far as they exist) belongs to another user in a sticky directory. Nothing when it would
// not.
std::optional<std::string> removal_blocker(const std::string& directory,
                                           const std::optional<std::string>& listing,
                                           const std::vector<std::string>& replaced);

// The name of the effective user, or its number when it has no name.
std::string effective_user_name();

}  // namespace morvelix

#endif  // MORVELIX_CHECK_REMOVAL_ACCESS_H_
