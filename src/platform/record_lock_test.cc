#include "platform/record_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "doubles.h"

namespace morvelix {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Whether a classic POSIX record lock (F_SETLK, as lockf and other tools take) on all of
// `path` can be had by a process of its own now.
bool another_process_can_lock(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    _exit(fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RecordLockTest, IsHeldByTheDescriptionAndGivenUpOnRelease) {
  TempDir dir;
  dir.write("LOCKED", "");
  const std::string path = (dir.path() / "LOCKED").string();
  const int first = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const int second = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  int error = 0;
  {
    RecordLock held = take_record_lock(first, milliseconds(0), error);
    ASSERT_TRUE(held.held());
    // Another description in the same process, and another process's classic lock.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(take_record_lock(second, milliseconds(200), error).held());
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));
    EXPECT_FALSE(another_process_can_lock(path));
    RecordLock moved = std::move(held);
    EXPECT_FALSE(held.held());  // NOLINT(bugprone-use-after-move): moved from, holds nothing
    EXPECT_EQ(moved.release(), 0);
    EXPECT_FALSE(moved.held());
    EXPECT_TRUE(another_process_can_lock(path));
    RecordLock again = take_record_lock(second, milliseconds(0), error);
    EXPECT_TRUE(again.held());
  }
  // Let go, each lock was given up.
  EXPECT_TRUE(another_process_can_lock(path));
  // A descriptor open for reading only cannot hold a write lock: its error, no wait.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(take_record_lock(reader, milliseconds(5000), error).held());
  EXPECT_EQ(error, EBADF);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
  ::close(reader);
  ::close(first);
  ::close(second);
}

TEST(LockWaitTest, OnlyTheTestsBuildShortensTheWaitAndNeverLengthensIt) {
  constexpr int kWait = 60000;
  EXPECT_EQ(lock_wait_for(kWait, {}), kWait);
  struct Case {
    const char* value;
    int expected;
  };
  for (Case c : {Case{"1500", 1500}, Case{"0", 0}, Case{"120000", kWait}, Case{"-5", kWait},
                 Case{"2s", kWait}, Case{"", kWait}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(lock_wait_for(kWait, {{kTestLockWaitVariable, c.value}}), c.expected);
  }
}

}  // namespace
}  // namespace morvelix
