// The program's entry: the standard descriptors and the signals made safe, the real platform
// layers, then the run sequence.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "data/file_services.h"
#include "dupes/journal.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/program_info.h"
#include "platform/signals.h"
#include "platform/standard_descriptors.h"
#include "platform/sysop_messages.h"
#include "platform/unique_tag.h"
#include "run/arguments.h"
#include "run/run.h"
#include "terminal/console_service.h"
#include "terminal/fossil_driver.h"
#include "terminal/local_channel.h"

extern char** environ;

namespace {

constexpr char kUsageText[] =
    "usage: morvelix [B<speed>] [P<port>]\n"
    "The door: the BBS host runs it after a caller's session, in the host's directory\n"
    "(where EXITINFO.BBS, CONFIG.RA and FILES.RA are). It removes each upload made since\n"
    "its previous run that already exists in another file area.\n"
    "  B<speed>  the caller's connection speed; above 0, the caller sees the status box too\n"
    "  P<port>   the serial port, counted from 1 (P1, COM1, is the default)\n"
    "Run morvelix-check first to see what it would do; morvelix-restore moves a\n"
    "quarantined duplicate back. Exit status: always 0. See morvelix(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken by a host file.
  if (!morvelix::open_missing_standard_descriptors()) return 0;
  std::vector<std::string> args(argv, argv + argc);
  const std::string usage = std::string(kUsageText) + morvelix::kSettingsUsage;
  if (auto status = morvelix::answer_info_request(args, "morvelix", usage)) return *status;
  // Standard output may be a pipe whose reader goes away; a failed write to it is ignored
  // like any error of the local channel, and must not end the run halfway.
  ::signal(SIGPIPE, SIG_IGN);
  auto signals = morvelix::watch_process_signals();
  const morvelix::Environment environment = morvelix::read_environment(environ);

  auto files = morvelix::make_dos_file_services(environment);
  auto driver = morvelix::make_termios_driver(environment);
  auto local = morvelix::make_stdout_channel();
  auto console = morvelix::make_tty_console();
  auto clock = morvelix::make_system_clock(signals.get());
  auto messages = morvelix::make_stderr_messages();
  // A current directory that has gone leaves relative paths to the process's own.
  std::error_code failure;
  const std::string here = std::filesystem::current_path(failure).string();
  const std::string journal_path = morvelix::journal_path(environment, here);
  auto journal_file = morvelix::open_append_file(journal_path);
  morvelix::Journal journal(
      *journal_file, journal_path, *clock, *messages,
      morvelix::make_run_id(clock->local_time(), ::getpid(), morvelix::unique_tag()));
  morvelix::Platform platform{*files,      *driver,   *local,        *console, *clock,
                              environment, *messages, signals.get(), &journal, here};
  return morvelix::run(args, platform);
}
