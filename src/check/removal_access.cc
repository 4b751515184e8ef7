// Write access as a removal needs it: faccessat with the effective ids for the directory
// and the listing, and the sticky-directory rule for the files that would be replaced.
#include "check/removal_access.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace morvelix {

namespace {

constexpr uid_t kSuperUser = 0;

bool may(const std::string& path, int what) {
  return ::faccessat(AT_FDCWD, path.c_str(), what, AT_EACCESS) == 0;
}

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

std::optional<std::string> removal_blocker(const std::string& directory,
                                           const std::optional<std::string>& listing,
                                           const std::vector<std::string>& replaced) {
  struct stat place {};
  if (::stat(directory.c_str(), &place) != 0) return "it is not found";
  if (!S_ISDIR(place.st_mode)) return "it is not a directory";
  // The error is taken at once: looking up the user's name may change errno.
  if (!may(directory, W_OK | X_OK)) {
    const std::string why = std::strerror(errno);
    return "user " + effective_user_name() + " cannot write there (" + why + ")";
  }
  if (listing && !may(*listing, R_OK)) {
    const std::string why = std::strerror(errno);
    return file_name(*listing) + " cannot be read by user " + effective_user_name() + " (" + why +
           ")";
  }
  // In a sticky directory only a file's owner (or the directory's) may replace or delete it.
  const uid_t user = ::geteuid();
  if ((place.st_mode & S_ISVTX) != 0 && user != kSuperUser && place.st_uid != user) {
    for (const std::string& path : replaced) {
      struct stat file {};
      if (::lstat(path.c_str(), &file) == 0 && file.st_uid != user) {
        return file_name(path) + " belongs to another user and the directory is sticky";
      }
    }
  }
  return std::nullopt;
}

std::string effective_user_name() {
  const uid_t user = ::geteuid();
  if (const passwd* entry = ::getpwuid(user)) return entry->pw_name;
  return std::to_string(user);
}

}  // namespace morvelix
