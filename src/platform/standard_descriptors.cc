// Filling the closed standard descriptors: open(2) gives the lowest free number, so opening
// /dev/null while descriptor n is the lowest closed one puts it there.
#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"

namespace morvelix {

namespace {

constexpr int kStandardDescriptors = 3;
constexpr char kNullDevice[] = "/dev/null";

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

bool open_missing_standard_descriptors() {
  for (int fd = 0; fd < kStandardDescriptors; ++fd) {
    if (is_open(fd)) continue;
    const int opened = open_descriptor(kNullDevice, O_RDWR).release();
    if (opened == fd) continue;
    // Only a lower descriptor closed meanwhile could take another number: none is.
    if (opened >= 0) ::close(opened);
    return false;
  }
  return true;
}

}  // namespace morvelix
