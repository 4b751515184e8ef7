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

namespace morvelix::testing {

ProgramRun::ProgramRun(const std::filesystem::path& directory, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment,
                       const std::vector<std::string>& wrapper, const std::string& program) {
  int out[2];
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
    for (const std::string& variable : environment) putenv(strdup(variable.c_str()));
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  output_fd_ = out[0];
}

ProgramRun::~ProgramRun() {
  if (!finished_) finish(0);
}

ProgramResult ProgramRun::finish(int timeout_ms) {
  finished_ = true;
  ProgramResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  for (;;) {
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

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      snapshot[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      snapshot[name] = bytes.str();
    } else {
      snapshot[name] = entry.is_directory() ? "<directory>" : "<special>";
    }
  }
  return snapshot;
}

void write_host_with_sentinel(const std::filesystem::path& root) {
  auto put = [&](const std::string& relative, std::string_view bytes) {
    std::filesystem::path file = root / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  put("host/EXITINFO.BBS", exitinfo_bytes(10, 5, 300, 40));
  put("host/CONFIG.RA", config_bytes("C:\\RA\\RA.LOG", 1));
  put("host/FILES.RA", area_record_bytes("C:\\FILES", 10));
  put("host/FILES/GAME.ARJ", std::string(5000, 'g'));
  put("host/UP/GAME.ZIP", "upload");
  put("host/UP/files.bbs", kSampleListing);
  put("host/RA/RA.LOG", std::string(kSampleLogHeader) + sample_upload_line("C:\\UP\\GAME.ZIP"));
  put("host/KESTRAN.DAT", std::string("Thu Jan 03 14:05:09 1991\r\n") + '\0');
  put("sentinel/GAME.ZIP", "sentinel upload");
  put("sentinel/files.bbs", kSampleListing);
  put("sentinel/SUB/GAME.ARJ", std::string(5000, 's'));
  put("sentinel/TARGET.ZIP", "a link's target");
}

std::string sample_upload_line(const std::string& path, const char* time) {
  return std::string("> ") + time + " Caller Upload [0] " + path + "\r\n";
}

bool have_program(const std::string& program) {
  std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace morvelix::testing
