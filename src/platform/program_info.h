// The two requests every program answers before it does anything else: --help (or -h, -?,
// /?, which no host passes) prints the program's usage and --version its name and version,
// on standard output, and the program ends. Only these exact words are taken as requests;
// every other argument keeps the meaning the program gives it.
#ifndef MORVELIX_PLATFORM_PROGRAM_INFO_H_
#define MORVELIX_PLATFORM_PROGRAM_INFO_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelix {

enum class InfoRequest { kNone, kHelp, kVersion };

// The first help word or --version among the arguments of `args`, element 0 being the
// program's own path (never a request); kNone when neither is there.
InfoRequest find_info_request(const std::vector<std::string>& args);

// What `request` prints: `usage` itself, or "<program> <version>" and a newline.
std::string info_text(InfoRequest request, std::string_view program, std::string_view usage);

// Answers the request in `args`, if any, on standard output: the exit status, 0, or 1 with
// a message on standard error when standard output cannot take the text. Nothing (and
// nothing written) when `args` asks for neither.
std::optional<int> answer_info_request(const std::vector<std::string>& args,
                                       std::string_view program, std::string_view usage);

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_PROGRAM_INFO_H_
