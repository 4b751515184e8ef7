// Byte-for-byte comparison of two files, read through the file services.
#ifndef MORVELIX_DATA_FILE_COMPARE_H_
#define MORVELIX_DATA_FILE_COMPARE_H_

#include <string>
#include <string_view>

#include "data/file_services.h"

namespace morvelix {

// Whether the files `a` and `b` hold the same bytes: false as soon as they differ, and also
// when either cannot be opened or read to its end.
bool same_content(FileServices& files, std::string_view a, std::string_view b);

// What a comparison of `a` and `b` found: the same bytes, other bytes, or a file that could
// not be opened or read to its end, which tells nothing of the bytes.
struct ContentComparison {
  bool same = false;
  std::string unreadable;  // the path (`a` or `b`) that could not be read, "" when both were
  int error = 0;           // the errno of that failure, 0 when none is known
};
ContentComparison compare_content(FileServices& files, std::string_view a, std::string_view b);

}  // namespace morvelix

#endif  // MORVELIX_DATA_FILE_COMPARE_H_
