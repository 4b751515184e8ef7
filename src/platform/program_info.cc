// --help and --version, answered alike by every program.
#include "platform/program_info.h"

#include <cstdio>

#include "platform/version.h"

namespace morvelix {

namespace {

// The words that ask for the usage: the Linux ones and the DOS one.
constexpr std::string_view kHelpWords[] = {"--help", "-h", "-?", "/?"};

}  // namespace

// Position decides, not kind: the scan returns at its first match, so "--version --help" gives
// kVersion. Starting at 1 also means an empty `args` runs no step and gives kNone.
InfoRequest find_info_request(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (std::string_view word : kHelpWords) {
      if (args[i] == word) return InfoRequest::kHelp;
    }
    if (args[i] == "--version") return InfoRequest::kVersion;
  }
  return InfoRequest::kNone;
}

std::string info_text(InfoRequest request, std::string_view program, std::string_view usage) {
  switch (request) {
    case InfoRequest::kHelp:
      return std::string(usage);
    case InfoRequest::kVersion:
      return std::string(program) + " " + kVersion + "\n";
    case InfoRequest::kNone:
      break;
  }
  return {};
}

// A caller goes on with its own work only on nullopt; a value is the status to exit with.
std::optional<int> answer_info_request(const std::vector<std::string>& args,
                                       std::string_view program, std::string_view usage) {
  const InfoRequest request = find_info_request(args);
  if (request == InfoRequest::kNone) return std::nullopt;
  const std::string text = info_text(request, program, usage);
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The text may still sit in the stdio buffer after fwrite, so a full disk can show only at the
  // flush.
  if (std::fflush(stdout) == 0 && written) return 0;
  // A string_view need not end in a null byte, hence the explicit length.
  std::fprintf(stderr, "%.*s: standard output: cannot write\n", static_cast<int>(program.size()),
               program.data());
  return 1;
}

}  // namespace morvelix
