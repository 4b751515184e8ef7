#include "platform/directory_lock.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "doubles.h"

namespace morvelix {
namespace {

using namespace testing;

TEST(DirectoryLock, ExcludesASecondLockerUntilLetGo) {
  TempDir dir;
  dir.write("UP/A.TXT", "a");
  const std::string up = (dir.path() / "UP").string();
  int error = 0;
  DirectoryLock first = lock_directory(up, 0, error);
  ASSERT_TRUE(first.held());
  {
    DirectoryLock second = lock_directory(up, 30, error);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(error, ETIMEDOUT);
  }
  DirectoryLock moved(std::move(first));
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(first.held());  // NOLINT(bugprone-use-after-move): moved from, holds nothing
  EXPECT_FALSE(lock_directory(up, 0, error).held());
  { DirectoryLock released = std::move(moved); }
  EXPECT_TRUE(lock_directory(up, 0, error).held());
}

TEST(DirectoryLock, NamesWhatCannotBeLocked) {
  TempDir dir;
  dir.write("UP/A.TXT", "a");
  int error = 0;
  EXPECT_FALSE(lock_directory((dir.path() / "UP/A.TXT").string(), 0, error).held());
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(lock_directory((dir.path() / "NOPE").string(), 0, error).held());
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace morvelix
