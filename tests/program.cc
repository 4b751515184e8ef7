/*
 * Forks a command with its standard output on a pipe, then drains the pipe and reaps the child.
 * The constructor leaves the read end and the process ID for finish, which uses both up, so a run
 * is finished once; the destructor does it when the caller has not. The free functions prepare a
 * host tree and check what a run left behind.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "doubles.h"
#include "platform/directory_lock.h"

namespace morvelix::testing {

ProgramRun::ProgramRun(const std::filesystem::path& directory, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment,
                       const std::vector<std::string>& wrapper, const std::string& program) {
  int out[2];
  // Close-on-exec keeps programs started for other runs from holding this pipe's write end, which
  // would delay the end of output here. The dup2 copy on standard output does not inherit the
  // flag.
  if (pipe2(out, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> command = wrapper;
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    setsid();
    dup2(out[1], STDOUT_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, hence the copy. A name that is already in the
    // inherited environment is replaced.
    for (const std::string& variable : environment) putenv(strdup(variable.c_str()));
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end, read could never report the end of the output.
  close(out[1]);
  output_fd_ = out[0];
}

ProgramRun::~ProgramRun() {
  // With a limit of zero no poll is made: the child is killed at once and reaped, so no process
  // outlives its object.
  if (!finished_) finish(0);
}

ProgramResult ProgramRun::finish(int timeout_ms) {
  finished_ = true;
  ProgramResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  for (;;) {
    // Recomputed each round, so the limit covers the whole run: with 60000 ms, output arriving
    // after 45000 ms leaves 15000 ms for the next wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{output_fd_, POLLIN, 0};
    int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      result.timed_out = true;
      kill(pid_, SIGKILL);
      break;
    }
    ssize_t got = read(output_fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(output_fd_);
  int status = 0;
  while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ProgramResult run_program(const std::filesystem::path& directory,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::function<void()>& while_running) {
  ProgramRun run(directory, args, environment);
  if (while_running) while_running();
  return run.finish();
}

void write_host_with_sentinel(const std::filesystem::path& root) {
  HostBuilder().write(root / "host");
  HostBuilder::empty()
      .file("GAME.ZIP", "sentinel upload")
      .file("files.bbs", kSampleListing)
      .file("SUB/GAME.ARJ", std::string(5000, 's'))
      .file("TARGET.ZIP", "a link's target")
      .write(root / "sentinel");
}

// An empty directory passes too; one that does not exist makes the iterator throw.
bool holds_nothing_but_its_lock(const std::filesystem::path& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename() != kLockFileName) return false;
  }
  return true;
}

bool have_program(const std::string& program) {
  std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace morvelix::testing
