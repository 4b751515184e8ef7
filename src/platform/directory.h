// Linux directories for every layer: the owner of an open directory stream, the sync that
// makes a new, renamed or removed name durable, the directory that holds a path, the rename
// that never replaces, and the permission bits files are made and copied with.
#ifndef MORVELIX_PLATFORM_DIRECTORY_H_
#define MORVELIX_PLATFORM_DIRECTORY_H_

#include <dirent.h>
#include <sys/types.h>

#include <string>

namespace morvelix {

// The permission bits of a mode (set-id and sticky bits among them).
inline constexpr mode_t kPermissionBits = 07777;
// The mode new files are created with, less the umask.
inline constexpr mode_t kNewFileMode = 0666;

// Owns one open directory stream and closes it when let go.
class DirectoryStream {
 public:
  // Opens the Linux directory `path`: not valid() when it cannot be read (errno tells why).
  explicit DirectoryStream(const std::string& path);
  ~DirectoryStream();
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  bool valid() const { return handle_ != nullptr; }
  // The stream's own descriptor, for *at() calls on its names: -1 when not valid().
  int descriptor() const { return handle_ != nullptr ? ::dirfd(handle_) : -1; }
  // The name of the next entry, "." and ".." among them, valid until the next call: null
  // at the end or on a read error.
  const char* next_name();

 private:
  DIR* handle_;
};

// Waits until the names in the Linux directory `path` are on the disk; a directory that
// cannot be opened is passed over.
void sync_directory(const std::string& path);

// The Linux directory holding the Linux path `path`: "." for a bare name, "/" at the top.
std::string linux_parent_directory(const std::string& path);

// Moves `from` to `to` unless `to` exists: 0, or the errno of the failure (EEXIST when `to`
// exists), and then nothing has moved. On a file system without RENAME_NOREPLACE a hard
// link is made and the old name removed; when that removal fails, the link goes again.
int rename_no_replace(const std::string& from, const std::string& to);

// The fallback of rename_no_replace on its own, as it runs on a file system without the
// flag: a hard link to `to`, then the removal of `from`, undone when that fails. The same
// result.
int rename_by_link(const std::string& from, const std::string& to);

// rename_no_replace and rename_by_link for the entry `from` of the directory open as
// `from_directory` and the entry `to` of `to_directory` (AT_FDCWD: the current directory);
// a symbolic link under either name is never followed.
int rename_no_replace_at(int from_directory, const std::string& from, int to_directory,
                         const std::string& to);
int rename_by_link_at(int from_directory, const std::string& from, int to_directory,
                      const std::string& to);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_DIRECTORY_H_
