// morvelix-check's work: a dry run of the host setup in the current directory. It shows
// how the host's files and paths resolve and what the next run would do with each upload,
// through the same readers, log scan and area search as the program, and writes nothing:
// every file is opened for reading only, behind file services that refuse any change.
#ifndef MORVELIX_CHECK_CHECK_H_
#define MORVELIX_CHECK_CHECK_H_

#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "data/file_services.h"
#include "run/arguments.h"

namespace morvelix {

// The check's exit statuses.
inline constexpr int kCheckAllGood = 0;
inline constexpr int kCheckRunWouldStop = 1;   // an error: the next run would stop early
inline constexpr int kCheckWrongArgument = 2;  // the check's own command line is wrong
inline constexpr int kCheckWarnings = 3;       // the run would go through, but not all of it
                                               // would work

// Where the check looks and what it reads.
struct CheckSetting {
  FileServices& files;
  const Environment& environment;
  std::string linux_directory;  // where the host's unqualified names are
  std::tm now;                  // stands for the stamp when there is no stamp file
  RunOptions options;           // the door's command line, as the host passes it
  std::optional<PortElement> port_element = std::nullopt;  // its P<port>, as written
};

// The errors and warnings of a check, one text each, as `errors` gets them but without the
// program's prefix; and every one of them as its line for `errors`, in the order found.
struct CheckMessages {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> lines;
};

// Writes the report to `out`, ending in the line "N errors, M warnings", and one line per
// error (a host file the next run could not open) and per warning (something the run would
// go past without doing it) to `errors`: kCheckRunWouldStop when there is an error, else
// kCheckWarnings when there is a warning, else kCheckAllGood.
int check_host(const CheckSetting& setting, std::ostream& out, std::ostream& errors);

}  // namespace morvelix

#endif  // MORVELIX_CHECK_CHECK_H_
