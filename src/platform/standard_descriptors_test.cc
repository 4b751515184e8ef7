#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doubles.h"

namespace morvelix {
namespace {

bool is_null_device(int fd) {
  struct stat opened {};
  struct stat null_device {};
  return ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &null_device) == 0 &&
         S_ISCHR(opened.st_mode) && opened.st_rdev == null_device.st_rdev;
}

TEST(StandardDescriptorsTest, EachClosedOneIsFilledWithNullAndTheOthersKept) {
  // Which of 0, 1 and 2 are closed, as bits.
  for (int closed = 0; closed < 8; ++closed) {
    SCOPED_TRACE(closed);
    const int status = testing::run_in_child([closed] {
      // Stands for the host's descriptors, above the standard ones.
      const int kept = ::fcntl(::open("/dev/zero", O_RDONLY), F_DUPFD, 10);
      for (int fd = 0; fd < 3; ++fd) {
        if ((closed & (1 << fd)) != 0) {
          ::close(fd);
        } else {
          ::dup2(kept, fd);
        }
      }
      if (!open_missing_standard_descriptors()) _exit(2);
      for (int fd = 0; fd < 3; ++fd) {
        if (is_null_device(fd) != ((closed & (1 << fd)) != 0)) _exit(3);
      }
      // The next file opened lands above the standard descriptors.
      if (::open("/dev/zero", O_RDONLY) < 3) _exit(4);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  }
}

}  // namespace
}  // namespace morvelix
