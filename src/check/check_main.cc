// morvelix-check: the read-only check of the host setup in the current directory.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "check/check.h"
#include "data/file_services.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/program_info.h"

extern char** environ;

namespace {

constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: morvelix-check [--help | --version]\n"
    "Run it in the BBS host's directory with the environment morvelix gets there\n"
    "(MORVELIX_DRIVE_<L>, MORVELIX_COM<n>). It shows how the host's files and paths\n"
    "resolve and what the next run of morvelix would do, and writes nothing.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (auto status = morvelix::answer_info_request(args, "morvelix-check", kUsageText)) {
    return *status;
  }
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "-h") == 0;
    (help ? std::cout : std::cerr) << kUsageText;
    return help ? 0 : kUsage;
  }
  const morvelix::Environment environment = morvelix::read_environment(environ);
  std::error_code failure;
  const std::filesystem::path here = std::filesystem::current_path(failure);
  if (failure) {
    std::cerr << "morvelix-check: the current directory: " << failure.message() << "\n";
    return morvelix::kCheckHostFileMissing;
  }
  auto files = morvelix::make_dos_file_services(environment, here.string());
  auto clock = morvelix::make_system_clock();
  morvelix::CheckSetting setting{*files, environment, here.string(), clock->local_time()};
  return morvelix::check_host(setting, std::cout, std::cerr);
}
