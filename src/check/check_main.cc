// morvelix-check: the read-only check of the host setup in the current directory.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "check/check.h"
#include "check/check_json.h"
#include "data/file_services.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/program_info.h"
#include "run/arguments.h"

// Reads the command line, the environment and the current directory, puts them into one
// CheckSetting and hands that to the text or the JSON check, whose result is the exit status.
// Requests for information are answered first, then the arguments are judged, so a wrong one ends
// the program before the directory is looked up. Nothing is printed on standard output here except
// through the calls made; the errors found here go to standard error.
extern char** environ;

namespace {

constexpr char kUsageText[] =
    "usage: morvelix-check [--json] [B<speed>] [P<port>]\n"
    "Run it in the BBS host's directory with the environment and the arguments morvelix\n"
    "gets there (the settings below; the door's own B<speed> P<port>, so that its\n"
    "command line can be pasted). It shows how the host's files, paths and\n"
    "port resolve and what the next run of morvelix would do, and writes nothing.\n"
    "--json gives the whole report as one JSON document on standard output.\n"
    "Exit status: 0 all good, 1 the next run would stop early or remove nothing (a setting\n"
    "not understood), 2 a wrong argument, 3 the run would go through but something named\n"
    "in a warning would not work.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const std::string usage = std::string(kUsageText) + morvelix::kSettingsUsage;
  // A status here means the request is already answered, so the program ends with it before the
  // other arguments are judged.
  if (auto status = morvelix::answer_info_request(args, "morvelix-check", usage)) {
    return *status;
  }
  bool json = false;
  // Starts at 1 because args[0] is the program's own name. --json may stand before, between or
  // after B<speed> and P<port>, and giving it twice changes nothing.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
      continue;
    }
    if (morvelix::argument_kind(args[i]) == morvelix::ArgumentKind::kIgnored) {
      std::cerr << "morvelix-check: unknown argument \"" << args[i]
                << "\": the door takes B<speed> and P<port>\n"
                << usage;
      return morvelix::kCheckWrongArgument;
    }
  }
  const morvelix::Environment environment = morvelix::read_environment(environ);
  std::error_code failure;
  // The overload with an error code reports a directory that is gone or unreadable as a message
  // and a status, where the other one would throw.
  const std::filesystem::path here = std::filesystem::current_path(failure);
  if (failure) {
    std::cerr << "morvelix-check: the current directory: " << failure.message() << "\n";
    return morvelix::kCheckRunWouldStop;
  }
  auto files = morvelix::make_dos_file_services(environment, here.string());
  auto clock = morvelix::make_system_clock();
  morvelix::CheckSetting setting{*files,
                                 environment,
                                 here.string(),
                                 clock->local_time(),
                                 morvelix::parse_arguments(args),
                                 morvelix::last_port_element(args)};
  return json ? morvelix::check_host_json(setting, std::cout, std::cerr)
              : morvelix::check_host(setting, std::cout, std::cerr);
}
