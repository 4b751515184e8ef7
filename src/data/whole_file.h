// A file read whole, in binary, through the file services: for the few files that are read
// at once and kept in memory (a listing about to change, the journal).
#ifndef MORVELIX_DATA_WHOLE_FILE_H_
#define MORVELIX_DATA_WHOLE_FILE_H_

#include <optional>
#include <string>
#include <string_view>

#include "data/file_services.h"

namespace morvelix {

// Every byte of `path`, or nothing when it cannot be opened or a read fails.
std::optional<std::string> read_whole_file(FileServices& files, std::string_view path);

// What read_whole_file gives, with the errno of a failure (0 when none is known).
struct WholeFile {
  std::optional<std::string> bytes;
  int error = 0;
};
WholeFile read_whole_file_telling_why(FileServices& files, std::string_view path);

}  // namespace morvelix

#endif  // MORVELIX_DATA_WHOLE_FILE_H_
