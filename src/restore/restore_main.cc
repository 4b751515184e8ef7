// morvelix-restore's entry: the journal of the host directory it runs in, then the request.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "data/file_services.h"
#include "data/text_rules.h"
#include "dupes/journal.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/program_info.h"
#include "platform/sysop_messages.h"
#include "restore/restore.h"

// POSIX leaves the declaration of environ to the program. It has to stand outside the unnamed
// namespace below, where the name would mean a new variable that nothing defines.
extern char** environ;

namespace {

constexpr char kUsageText[] =
    "usage: morvelix-restore --list\n"
    "       morvelix-restore [--dry-run] ID | RUN-ID\n"
    "       morvelix-restore [--help | --version]\n"
    "Run it in the BBS host's directory with the environment morvelix gets there\n"
    "(MORVELIX_DRIVE_<L>, MORVELIX_JOURNAL, MORVELIX_QUARANTINE). --list shows the\n"
    "removals the journal records, newest first; ID moves a quarantined upload back\n"
    "and puts its listing lines back into files.bbs, and says what to give back to the\n"
    "caller; RUN-ID does so for every removal of that run, newest first; --dry-run says\n"
    "what it would do and changes nothing. MORVELIX_JOURNAL may name a rotated journal.\n";

// Why `args` is no request, for parse_restore_arguments' refusal: the first argument it
// does not take, else what is missing.
std::string why_no_request(const std::vector<std::string>& args) {
  // Only words the refusal: main asks after parse_restore_arguments has said no. With --dry-run
  // alone the loop ends with neither a list nor an ID, so the last text is given.
  bool list = false;
  std::string id;
  // Index 0 is the program's name.
  for (std::size_t at = 1; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (arg == "--list") {
      list = true;
    } else if (arg == "--dry-run" || arg == "-n") {
      continue;
    } else if (arg.empty() || arg[0] == '-') {
      // An empty argument ends here as well. Taken as an ID it would leave `id` empty, and a
      // second ID would go unnoticed.
      return "unknown argument " + morvelix::in_quotes(arg);
    } else if (!id.empty()) {
      return "a second ID " + morvelix::in_quotes(arg) + ": one removal or one run at a time";
    } else {
      id = arg;
    }
  }
  if (list && !id.empty()) return "--list and an ID: give one of them";
  return "give --list, the ID of a removal or the ID of a run";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Asked before the parse, so that a request for help or the version ends with its own status and
  // is not measured as a restore request.
  if (auto status = morvelix::answer_info_request(args, "morvelix-restore", kUsageText)) {
    return *status;
  }
  std::optional<morvelix::RestoreRequest> request = morvelix::parse_restore_arguments(args);
  if (!request) {
    std::cerr << "morvelix-restore: " << why_no_request(args) << "\n" << kUsageText;
    return morvelix::kRestoreUsage;
  }
  const morvelix::Environment environment = morvelix::read_environment(environ);
  std::error_code failure;
  // This form reports a current directory that was removed or cannot be reached through `failure`
  // instead of throwing.
  const std::filesystem::path here = std::filesystem::current_path(failure);
  if (failure) {
    std::cerr << "morvelix-restore: the current directory: " << failure.message() << "\n";
    return morvelix::kRestoreRefused;
  }
  // The same `here` goes to the journal's path, the file services and the setting, so that they
  // agree on the host's directory.
  const std::string journal_path = morvelix::journal_path(environment, here.string());
  auto files = morvelix::make_dos_file_services(environment, here.string());
  auto clock = morvelix::make_system_clock();
  auto journal_file = morvelix::open_append_file(journal_path);
  auto messages = morvelix::make_stderr_messages("morvelix-restore");
  // main keeps owning the objects made above and they outlive the call, as the setting is given
  // what the pointers point to. The effective user ID is passed because file access is decided by
  // it.
  morvelix::RestoreSetting setting{*files,
                                   environment,
                                   here.string(),
                                   *clock,
                                   *journal_file,
                                   *messages,
                                   journal_path,
                                   static_cast<long>(::getpid()),
                                   static_cast<unsigned>(::geteuid())};
  return morvelix::restore_main(*request, setting, std::cout, std::cerr);
}
