// Runs of the real program for the whole-run tests: started in a host directory with no
// controlling terminal, standard output caught, bounded by a time limit, optionally under
// a wrapper such as strace; many runs may be under way at once.
#ifndef MORVELIX_TESTS_PROGRAM_H_
#define MORVELIX_TESTS_PROGRAM_H_

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host_builder.h"

namespace morvelix::testing {

struct ProgramResult {
  int status = -1;         // the exit status, or -1 when the program did not exit
  int signal = 0;          // the signal that ended it, if one did
  bool timed_out = false;  // killed at the time limit
  std::string output;      // standard output
};

// The project's programs, as built.
inline constexpr char kDoorProgram[] = MORVELIX_BINARY;
inline constexpr char kCheckProgram[] = MORVELIX_CHECK_BINARY;
inline constexpr char kSampleHostProgram[] = MORVELIX_SAMPLE_HOST_BINARY;
inline constexpr char kRestoreProgram[] = MORVELIX_RESTORE_BINARY;
inline constexpr char kIndexProgram[] = MORVELIX_INDEX_BINARY;

// One run of a program, started at construction.
class ProgramRun {
 public:
  // Starts `program` in `directory` with `args` and the extra `environment` ("NAME=value"),
  // after `wrapper` (a command and its arguments, the program's path and arguments follow).
  ProgramRun(const std::filesystem::path& directory, const std::vector<std::string>& args,
             const std::vector<std::string>& environment,
             const std::vector<std::string>& wrapper = {},
             const std::string& program = kDoorProgram);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  // Reads the output to its end and waits for the exit; a run still going after
  // `timeout_ms` is killed.
  ProgramResult finish(int timeout_ms = 60000);

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  bool finished_ = false;
};

// Starts a run of the door and finishes it, calling `while_running` in between.
ProgramResult run_program(const std::filesystem::path& directory,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::function<void()>& while_running = {});

// The whole-run tests' host under `root`: host/ is drive C and the current directory, holding
// the host builder's default host; sentinel/ beside it holds files no run may touch.
void write_host_with_sentinel(const std::filesystem::path& root);

// Whether `directory` holds nothing but the directory lock's file, which every lock taken
// there leaves (a quarantine that a run used, for instance).
bool holds_nothing_but_its_lock(const std::filesystem::path& directory);

// Whether `program` can be found on PATH.
bool have_program(const std::string& program);

}  // namespace morvelix::testing

#endif  // MORVELIX_TESTS_PROGRAM_H_
