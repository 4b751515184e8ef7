// The read-only file services: reads go to the services underneath, changes go nowhere.
#include "check/read_only_files.h"

namespace morvelix {

std::unique_ptr<Stream> ReadOnlyFiles::open(std::string_view path, OpenMode mode) {
  // Names the two modes that pass, so a mode added to OpenMode later is refused until it is listed
  // here. The refusal comes before inner() is asked, so the services underneath never see a
  // writing mode.
  if (mode != OpenMode::kTextRead && mode != OpenMode::kBinaryRead) return nullptr;
  return inner().open(path, mode);
}

// The caller's path string is left as it was, so it names no file after the null.
std::unique_ptr<Stream> ReadOnlyFiles::create_temporary(std::string_view, OpenMode, std::string&) {
  return nullptr;
}

bool ReadOnlyFiles::rename(std::string_view, std::string_view) { return false; }

bool ReadOnlyFiles::replace(std::string_view, std::string_view) { return false; }

bool ReadOnlyFiles::remove(std::string_view) { return false; }

std::unique_ptr<Lock> ReadOnlyFiles::lock_directory(std::string_view, int) { return nullptr; }

bool ReadOnlyFiles::copy_attributes(std::string_view, std::string_view) { return false; }

int ReadOnlyFiles::remove_stale_temporaries(std::string_view) { return 0; }

}  // namespace morvelix
