// Directories over POSIX: opendir/readdir owned, fsync of a directory descriptor, and
// renameat2 with a link and unlink where the file system lacks its no-replace flag.
#include "platform/directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"

namespace morvelix {

DirectoryStream::DirectoryStream(const std::string& path) : handle_(::opendir(path.c_str())) {}

DirectoryStream::~DirectoryStream() {
  if (handle_ != nullptr) ::closedir(handle_);
}

const char* DirectoryStream::next_name() {
  if (handle_ == nullptr) return nullptr;
  const dirent* entry = ::readdir(handle_);
  return entry != nullptr ? entry->d_name : nullptr;
}

void sync_directory(const std::string& path) {
  UniqueFd directory = open_descriptor(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory.valid()) retry_on_interrupt([&] { return ::fsync(directory.get()); });
}

std::string linux_parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int rename_no_replace(const std::string& from, const std::string& to) {
  return rename_no_replace_at(AT_FDCWD, from, AT_FDCWD, to);
}

int rename_by_link(const std::string& from, const std::string& to) {
  return rename_by_link_at(AT_FDCWD, from, AT_FDCWD, to);
}

int rename_no_replace_at(int from_directory, const std::string& from, int to_directory,
                         const std::string& to) {
  if (::renameat2(from_directory, from.c_str(), to_directory, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return rename_by_link_at(from_directory, from, to_directory, to);
}

int rename_by_link_at(int from_directory, const std::string& from, int to_directory,
                      const std::string& to) {
  // A hard link never replaces either.
  if (::linkat(from_directory, from.c_str(), to_directory, to.c_str(), 0) != 0) return errno;
  if (::unlinkat(from_directory, from.c_str(), 0) != 0) {
    const int error = errno;
    ::unlinkat(to_directory, to.c_str(), 0);  // both names would be left: the file stays
    return error;
  }
  return 0;
}

}  // namespace morvelix
