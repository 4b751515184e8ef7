// morvelix-check's work: a dry run of the host setup in the current directory. It shows
// how the host's files and paths resolve and what the next run would do with each upload,
// through the same readers, log scan and area search as the program, and writes nothing:
// every file is opened for reading only, behind file services that refuse any change.
#ifndef MORVELIX_CHECK_CHECK_H_
#define MORVELIX_CHECK_CHECK_H_

#include <ctime>
#include <ostream>
#include <string>

#include "data/file_services.h"

namespace morvelix {

inline constexpr int kCheckHostFileMissing = 1;  // exit status: a host file cannot be opened

// Where the check looks and what it reads.
struct CheckSetting {
  FileServices& files;
  const Environment& environment;
  std::string current_directory;  // the Linux path the host's unqualified names are in
  std::tm now;                    // stands for the stamp when there is no stamp file
};

// Writes the report to `out` and one line per host file that cannot be opened to `errors`:
// 0 when every host file the next run needs opens, kCheckHostFileMissing otherwise.
int check_host(const CheckSetting& setting, std::ostream& out, std::ostream& errors);

}  // namespace morvelix

#endif  // MORVELIX_CHECK_CHECK_H_
