// The program's entry: the real platform layers, then the run sequence.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data/file_services.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "run/run.h"
#include "terminal/console_service.h"
#include "terminal/fossil_driver.h"
#include "terminal/local_channel.h"

extern char** environ;

int main(int argc, char** argv) {
  // Standard output may be a pipe whose reader goes away; a failed write to it is ignored
  // like any error of the local channel, and must not end the run halfway.
  ::signal(SIGPIPE, SIG_IGN);
  const morvelix::Environment environment = morvelix::read_environment(environ);
  std::vector<std::string> args(argv, argv + argc);

  auto files = morvelix::make_dos_file_services(environment);
  auto driver = morvelix::make_termios_driver(environment);
  auto local = morvelix::make_stdout_channel();
  auto console = morvelix::make_tty_console();
  auto clock = morvelix::make_system_clock();
  morvelix::Platform platform{*files, *driver, *local, *console, *clock};
  return morvelix::run(args, platform);
}
