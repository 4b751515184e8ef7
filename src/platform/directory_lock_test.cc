/*
 * Takes directory locks on real temporary directories and checks who gets the lock, which error a
 * refusal gives and what lock file is left behind. Contention is tried within one process, where a
 * second attempt meets a lock still in scope, and against a forked child that reports over a pipe
 * once it has tried to lock. The later tests look at the lock file itself: that it outlives the
 * lock, which mode and owner it takes from the directory, and that something else under its name
 * is refused and left alone.
 */
#include "platform/directory_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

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
    // This attempt comes from the process that already holds the lock and must still time out, so
    // the lock has to belong to the open file: a record lock owned by the process would be granted
    // again here.
    DirectoryLock second = lock_directory(up, 30, error);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(error, ETIMEDOUT);
  }
  // The move carries the open file and its lock together, so the directory stays locked without a
  // gap and the next attempt is refused because of `moved`.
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
  // Both refusals come from opening the directory itself, before a lock file is looked for:
  // O_DIRECTORY turns a regular file down with ENOTDIR, and a missing name gives ENOENT.
  EXPECT_FALSE(lock_directory((dir.path() / "UP/A.TXT").string(), 0, error).held());
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(lock_directory((dir.path() / "NOPE").string(), 0, error).held());
  EXPECT_EQ(error, ENOENT);
}

// The lock file that a directory's lock lies on.
std::filesystem::path lock_file_of(const TempDir& dir) { return dir.path() / "UP" / kLockFileName; }

TEST(DirectoryLock, LiesOnALockFileThatStays) {
  TempDir dir;
  dir.write("UP/A.TXT", "a");
  int error = 0;
  { EXPECT_TRUE(lock_directory((dir.path() / "UP").string(), 0, error).held()); }
  // Deleting it on release would let a second node lock a new file beside the old one.
  EXPECT_TRUE(std::filesystem::is_regular_file(lock_file_of(dir)));
  EXPECT_EQ(std::filesystem::file_size(lock_file_of(dir)), 0u);
}

TEST(DirectoryLock, AWaiterGetsTheLockOnceAnotherProcessLetsGo) {
  TempDir dir;
  dir.write("UP/A.TXT", "a");
  const std::string up = (dir.path() / "UP").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int child_error = 0;
    DirectoryLock held = lock_directory(up, 0, child_error);
    const char byte = held.held() ? 'y' : 'n';
    // The byte goes out after the lock attempt, so the parent's own attempts cannot start before
    // the child holds the lock.
    if (::write(ready[1], &byte, 1) != 1) _exit(1);
    ::usleep(500 * 1000);
    // _exit runs no destructors, so here the kernel gives the lock up as it closes the dead
    // child's descriptors.
    _exit(0);  // the lock goes with the process
  }
  ::close(ready[1]);
  char byte = 0;
  // With the parent's write end closed, a child that dies before reporting makes this read return
  // 0 instead of waiting for good.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');
  int error = 0;
  // A wait of 50 ms runs out well within the 500 ms the child sleeps; the 20000 ms of the next
  // attempt leave ample time for the child to end.
  EXPECT_FALSE(lock_directory(up, 50, error).held());
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_TRUE(lock_directory(up, 20000, error).held()) << error;
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DirectoryLock, TheLockFileTakesTheDirectorysReadAndWriteBitsWhateverTheUmask) {
  TempDir dir;
  dir.write("UP/A.TXT", "a");
  const std::filesystem::path up = dir.path() / "UP";
  struct Case {
    mode_t directory_mode;
    mode_t lock_file_mode;
  };
  // Each expected mode is the directory's masked with 0666: 0775 gives 0664, and 02770 gives 0660,
  // losing the set-group-id bit along with the execute bits.
  for (Case c : {Case{0775, 0664}, Case{0700, 0600}, Case{02770, 0660}, Case{0755, 0644}}) {
    SCOPED_TRACE(c.directory_mode);
    // The attributes are given only to a lock file just made, so the one from the previous case
    // has to go first.
    std::filesystem::remove(lock_file_of(dir));
    ASSERT_EQ(::chmod(up.c_str(), c.directory_mode), 0);
    // Under this umask a file created with 0664 starts out as 0600; the fchmod that follows, which
    // ignores the umask, has to bring the other bits back. The result is kept in a bool so that
    // the umask is restored before an assertion can leave the test.
    const mode_t umask_before = ::umask(077);
    int error = 0;
    const bool held = lock_directory(up.string(), 0, error).held();
    ::umask(umask_before);
    ASSERT_TRUE(held) << error;
    struct stat status;
    ASSERT_EQ(::stat(lock_file_of(dir).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.lock_file_mode);
    struct stat directory_status;
    ASSERT_EQ(::stat(up.c_str(), &directory_status), 0);
    EXPECT_EQ(status.st_uid, directory_status.st_uid);
    EXPECT_EQ(status.st_gid, directory_status.st_gid);
  }
  // A lock file that is there already is the sysop's: its mode is left as it is.
  ASSERT_EQ(::chmod(lock_file_of(dir).c_str(), 0640), 0);
  int error = 0;
  // The directory is still 0755 from the last case, which would give 0644, so a mode of 0640
  // afterwards shows that nothing was reset.
  EXPECT_TRUE(lock_directory(up.string(), 0, error).held());
  struct stat status;
  ASSERT_EQ(::stat(lock_file_of(dir).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(DirectoryLock, ALockFileThatIsNoRegularFileIsNeitherLockedNorReplaced) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path target = dir.write("UP/TARGET", "kept");
  const fs::path lock_file = lock_file_of(dir);
  struct Case {
    const char* what;
    void (*make)(const fs::path& at, const fs::path& target);
  };
  // The open itself refuses these: O_NOFOLLOW fails on both links, a directory cannot be opened
  // for writing, and O_NONBLOCK makes a FIFO without a reader fail at once instead of hanging the
  // test.
  const Case cases[] = {
      {"a link to a file",
       [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); }},
      {"a link to nothing",
       [](const fs::path& at, const fs::path& to) { fs::create_symlink(to.string() + "-NO", at); }},
      {"a directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(lock_file);
    c.make(lock_file, target);
    int error = 0;
    EXPECT_FALSE(lock_directory((dir.path() / "UP").string(), 0, error).held());
    EXPECT_NE(error, 0);
    // symlink_status looks at the entry itself; following the link to TARGET would report a
    // regular file.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(lock_file)));
    // Creating the lock file through the dangling link would have made this file.
    EXPECT_FALSE(fs::exists(dir.path() / "UP/TARGET-NO"));
  }
  EXPECT_EQ(dir.read("UP/TARGET"), "kept");
}

}  // namespace
}  // namespace morvelix
