// The DOS path rules the file services follow, and the resolution of a DOS path onto the
// Linux tree. Paths are DOS paths as the host writes them:
//   - '\' and '/' both separate components;
//   - "X:" names the directory in MORVELIX_DRIVE_X (any letter, either case); a drive
//     without that variable names nothing;
//   - without a drive, a path is taken from the current directory, or from '/' when it
//     begins with a separator;
//   - each component matches its directory's entries without regard to case (the letters
//     a to z equal A to Z, an exact match first); a created file keeps the case given;
//   - ".." goes up one level but never above the drive's directory.
#ifndef MORVELIX_DATA_DOS_PATH_H_
#define MORVELIX_DATA_DOS_PATH_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace morvelix {

// The environment variable of a drive is this prefix and the drive's upper-case letter.
inline constexpr std::string_view kDriveVariablePrefix = "MORVELIX_DRIVE_";

// Whether `c` separates the components of a DOS path.
bool is_dos_separator(char c);

// The upper-case drive letter that `path` begins with ("C:"), or 0 when it names no drive.
char drive_letter(std::string_view path);

// The variable that maps drive `drive` ('c' or 'C' -> "MORVELIX_DRIVE_C").
std::string drive_variable(char drive);

// The drive whose mapping the variable `name` holds, as an upper-case letter: nothing when
// `name` maps no drive.
std::optional<char> variable_drive(std::string_view name);

// The components of the DOS path `path`, empty ones ("\\", a trailing '\') left out.
std::vector<std::string_view> dos_components(std::string_view path);

// Where the last component of the DOS path `path` begins: after its last separator, else
// after its drive, else at 0.
std::size_t last_component_start(std::string_view path);

// The DOS path of `name` in the DOS directory `directory`.
std::string dos_child_path(std::string_view directory, std::string_view name);

// The Linux path of `name` in the Linux directory `directory`.
std::string join_linux_path(std::string directory, std::string_view name);

// Looks up the entry of the Linux directory `directory` that a path component `name` names:
// the name itself when an entry is spelled so, else the first entry in directory order equal
// to it ignoring case, else nothing.
using EntryLookup =
    std::function<std::optional<std::string>(const std::string& directory, std::string_view name)>;

// The entry lookup that reads the directory: an lstat of the name as given, then a walk of
// the directory's entries.
std::optional<std::string> look_up_entry(const std::string& directory, std::string_view name);

// The second half of look_up_entry: the first entry of `directory`, in directory order,
// equal to `name` ignoring case; nothing when there is none or it cannot be read.
std::optional<std::string> first_entry_ignoring_case(const std::string& directory,
                                                     std::string_view name);

// The Linux path a DOS path resolves to, drives mapped by MORVELIX_DRIVE_<L> of
// `environment`, relative paths taken from `current_directory` (a Linux path; empty means
// the process's current directory), components matched by `lookup` as far as they exist
// (the rest kept as given): nothing when the path names no drive that is mapped, or holds a
// zero byte. Reads directories; changes nothing.
std::optional<std::string> resolve_dos_path(const Environment& environment, std::string_view path,
                                            const std::string& current_directory = {},
                                            const EntryLookup& lookup = look_up_entry);

}  // namespace morvelix

#endif  // MORVELIX_DATA_DOS_PATH_H_
