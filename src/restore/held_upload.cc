// The held upload over POSIX: openat with O_NOFOLLOW (and O_NONBLOCK, so that a FIFO put in
// its place cannot hold the restore up), fstat of what was opened, moves by descriptor.
#include "restore/held_upload.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "data/text_rules.h"
#include "platform/file_move.h"
#include "platform/sysop_messages.h"

namespace morvelix {

// Opens the quarantine, then the file through that descriptor, and judges the file by fstat of
// what was opened, so every check is of the same object. The file's descriptor closes on return;
// the result keeps the quarantine's descriptor and the name, which both moves below work from.
std::optional<HeldUpload> find_held_upload(const std::string& quarantine, const std::string& name,
                                           uid_t user, std::string& refusal) {
  HeldUpload held;
  held.name = name;
  // The root is a case of its own, since joining it like the others would give "//name".
  held.path = quarantine == "/" ? "/" + name : quarantine + "/" + name;
  held.quarantine =
      open_descriptor(quarantine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (!held.quarantine.valid()) {
    // Saved first, because building the message may overwrite errno.
    const int error = errno;
    refusal = "the quarantine " + escape_unprintable(quarantine) +
              " cannot be opened: " + error_text(error);
    return std::nullopt;
  }
  UniqueFd file(retry_on_interrupt([&] {
    return ::openat(held.quarantine.get(), name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  struct stat status {};
  // Stays 0 only when both calls succeeded; the fields of status mean something only then, so the
  // branches that read them come after the error ones.
  const int error = !file.valid() || ::fstat(file.get(), &status) != 0 ? errno : 0;
  const std::string shown = escape_unprintable(held.path);
  if (error == ENOENT) {
    refusal = shown + " is gone from quarantine";
  } else if (error == ELOOP) {
    // ELOOP is what O_NOFOLLOW gives when the last component is a link.
    refusal = shown + " is a symbolic link, not the upload the door set aside";
  } else if (error != 0) {
    refusal = shown + " cannot be opened: " + error_text(error);
  } else if (!S_ISREG(status.st_mode)) {
    refusal = shown + " is not a regular file, not the upload the door set aside";
  } else if (status.st_uid != user) {
    refusal = shown + " belongs to user " + std::to_string(status.st_uid) + ", not to user " +
              std::to_string(user) + " who runs this restore (run it as the door's user)";
  } else if (status.st_nlink != 1) {
    // With a second hard link, the same contents would stay reachable under the other name after
    // the move. A count of 0, a file unlinked since it was opened, is refused too.
    refusal = shown + " has " + std::to_string(status.st_nlink) +
              " names, not only the one the door gave it";
  } else {
    return held;
  }
  return std::nullopt;
}

std::optional<UniqueFd> open_directory_for_move(const std::string& path,
                                                const FileIdentity& identity,
                                                std::string& refusal) {
  UniqueFd directory = open_descriptor(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  struct stat status {};
  if (!directory.valid() || ::fstat(directory.get(), &status) != 0) {
    const int error = errno;
    refusal = "the upload directory " + escape_unprintable(path) +
              " cannot be opened: " + error_text(error);
    return std::nullopt;
  }
  // The path was looked up anew by this open, so device and inode together tell whether it still
  // leads to the directory that upload_place identified.
  if (static_cast<std::uint64_t>(status.st_dev) != identity.device ||
      static_cast<std::uint64_t>(status.st_ino) != identity.inode) {
    refusal = "the upload directory " + escape_unprintable(path) +
              " was changed while the restore looked at it";
    return std::nullopt;
  }
  return directory;
}

int move_back(const HeldUpload& held, int directory, const std::string& name) {
  return move_file_at(held.quarantine.get(), held.name, directory, name);
}

// The same call as move_back with its two ends swapped.
int move_to_quarantine(const HeldUpload& held, int directory, const std::string& name) {
  return move_file_at(directory, name, held.quarantine.get(), held.name);
}

}  // namespace morvelix
