// The program's entry: the standard descriptors and the signals made safe, the real platform
// layers, then the run sequence.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data/file_services.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/program_info.h"
#include "platform/signals.h"
#include "platform/standard_descriptors.h"
#include "platform/sysop_messages.h"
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
    "Environment: MORVELIX_DRIVE_<L>, the Linux directory of DOS drive <L>:;\n"
    "MORVELIX_COM<n>, the device of port <n>. Run morvelix-check first to see what it\n"
    "would do. Exit status: always 0. See morvelix(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be taken by a host file.
  if (!morvelix::open_missing_standard_descriptors()) return 0;
  std::vector<std::string> args(argv, argv + argc);
  if (auto status = morvelix::answer_info_request(args, "morvelix", kUsageText)) return *status;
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
  morvelix::Platform platform{*files, *driver,     *local,    *console,
                              *clock, environment, *messages, signals.get()};
  return morvelix::run(args, platform);
}
