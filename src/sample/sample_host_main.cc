// morvelix-sample-host: writes a sample host into a new directory, to try morvelix and
// morvelix-check on.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/program_info.h"
#include "sample/sample_host.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: morvelix-sample-host DIRECTORY\n"
    "Writes a small sample BBS host into DIRECTORY (made when missing; it must be empty),\n"
    "with an upload that is a duplicate, to try morvelix and morvelix-check on. It prints\n"
    "the two commands to run there. See morvelix-sample-host(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // The program name stays at index 0, so the vector has the same indexes as argv.
  const std::vector<std::string> args(argv, argv + argc);
  // This comes before the argument checks, because a request that begins with a dash would
  // otherwise be refused below as a usage error.
  if (auto status = morvelix::answer_info_request(args, "morvelix-sample-host", kUsageText)) {
    return *status;
  }
  // The count is tested first, so argv[1] is read only when it exists. A directory whose name
  // begins with a dash has to be given as ./-name.
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  std::error_code failure;
  // The printed commands use the path both after cd and in the drive variable; a relative one
  // would be looked up again from inside the new directory.
  const std::filesystem::path directory = std::filesystem::absolute(argv[1], failure);
  std::string error;
  // When the path cannot be resolved, nothing is written and `error` stays empty, so the message
  // then comes from `failure`.
  if (failure || !morvelix::write_sample_host(directory, error)) {
    std::fprintf(stderr, "morvelix-sample-host: %s\n",
                 failure ? failure.message().c_str() : error.c_str());
    return kFailure;
  }
  const std::string dir = directory.string();
  std::printf("Sample host written to %s\n", dir.c_str());
  std::printf("Check it: cd %s && %s=%s morvelix-check\n", dir.c_str(),
              morvelix::kSampleDriveVariable, dir.c_str());
  std::printf("Run it:   cd %s && %s=%s morvelix\n", dir.c_str(), morvelix::kSampleDriveVariable,
              dir.c_str());
  return 0;
}
