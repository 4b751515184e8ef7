/*
 * Checks the reasons removal_blocker gives for real directories whose mode bits are set in a
 * temporary tree. The first test asks through blocker_as_user, which under root forks a child,
 * gives up its ids and sends the answer back through a pipe. The second calls removal_blocker
 * directly, on files the test's own user has made.
 */
#include "check/removal_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::TempDir;

constexpr uid_t kNobody = 65534;

// The blocker as a user other than root sees it: the superuser passes every access test,
// so under root the question is asked in a child that has become nobody.
std::string blocker_as_user(const std::string& directory, const std::optional<std::string>& listing,
                            const std::vector<std::string>& replaced) {
  // No blocker becomes the text "none", so that both outcomes can travel through the pipe as plain
  // bytes.
  auto answer = [&] { return removal_blocker(directory, listing, replaced).value_or("none"); };
  if (::geteuid() != 0) return answer();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const int status = testing::run_in_child([&] {
    ::close(pipe_fds[0]);
    // The groups go first: once the user id is given up, the process may no longer change them.
    // Supplementary groups are emptied because one of root's could still grant access.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(1);
    }
    const std::string text = answer();
    // Reading starts only after run_in_child has given the child's status, so the answer must fit
    // in the pipe's buffer, as one short sentence does.
    if (::write(pipe_fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ::_exit(1);
    }
  });
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  // The end of the data is seen only when no write end is open, hence the close of the parent's
  // own copy before this loop.
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  // The failure text starts like none of the expected reasons, so a broken child cannot pass for
  // an answer.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child failed";
}

TEST(RemovalAccessTest, NamesWhatWouldStopARemoval) {
  TempDir root;
  // Nobody must be able to search the root; otherwise stat fails on the directories below and the
  // answer is "it is not found".
  std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
  auto directory = [&](const std::string& name, mode_t mode) {
    const std::filesystem::path path = root.path() / name;
    // The files are written before the mode is set, since 0555 would keep an ordinary user from
    // creating them.
    root.write(name + "/files.bbs", "GAME.ZIP  A game\r\n");
    root.write(name + "/GAME.ZIP", "upload");
    ::chmod(path.c_str(), mode);
    return path.string();
  };
  struct Case {
    std::string name;
    std::string directory;
    std::string blocker;  // the start of the reason; "none" when nothing blocks
  };
  const std::string writable = directory("open", 0777);
  const std::string read_only = directory("shut", 0555);
  const std::string unreadable_listing = directory("hidden", 0777);
  ::chmod((root.path() / "hidden/files.bbs").c_str(), 0200);
  std::vector<Case> cases = {
      {"writable", writable, "none"},
      {"read-only directory", read_only, "user "},
      {"unreadable listing", unreadable_listing, "files.bbs cannot be read by user "},
      {"missing", (root.path() / "gone").string(), "it is not found"},
      {"a file", root.write("plain", "x").string(), "it is not a directory"},
  };
  // A sticky directory whose listing belongs to another user (root, seen by nobody).
  if (::geteuid() == 0)
    cases.push_back({"sticky", directory("sticky", 01777), "files.bbs belongs"});
  for (const Case& c : cases) {
    const std::string listing = c.directory + "/files.bbs";
    // The listing comes first in the replaced files, so the sticky case names files.bbs although
    // GAME.ZIP has the same owner.
    const std::string answer =
        blocker_as_user(c.directory, listing, {listing, c.directory + "/GAME.ZIP"});
    // Only the start is compared, because the user's name and the system's error text differ
    // between machines.
    EXPECT_EQ(answer.rfind(c.blocker, 0), 0u) << c.name << ": " << answer;
  }
  ::chmod(read_only.c_str(), 0755);  // so that the directory can be cleared away
}

// The user owns the directory here, so the owners of the files in it are not even looked at; under
// root the superuser test already skips them.
TEST(RemovalAccessTest, AStickyDirectoryOfOnesOwnFilesIsNoBlocker) {
  TempDir root;
  root.write("UP/files.bbs", "GAME.ZIP  A game\r\n");
  const std::string directory = (root.path() / "UP").string();
  ::chmod(directory.c_str(), 01777);
  EXPECT_EQ(removal_blocker(directory, directory + "/files.bbs", {directory + "/files.bbs"}),
            std::nullopt);
}

}  // namespace
}  // namespace morvelix
