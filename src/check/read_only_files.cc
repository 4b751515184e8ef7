// The read-only file services: reads go to the services underneath, changes go nowhere.
#include "check/read_only_files.h"

namespace morvelix {

std::unique_ptr<Stream> ReadOnlyFiles::open(std::string_view path, OpenMode mode) {
  if (mode != OpenMode::kTextRead && mode != OpenMode::kBinaryRead) return nullptr;
  return inner_.open(path, mode);
}

std::unique_ptr<Stream> ReadOnlyFiles::create_temporary(std::string_view, OpenMode, std::string&) {
  return nullptr;
}

std::optional<FoundFile> ReadOnlyFiles::find_first(std::string_view pattern) {
  return inner_.find_first(pattern);
}

std::vector<FoundFile> ReadOnlyFiles::find_all(std::string_view pattern) {
  return inner_.find_all(pattern);
}

bool ReadOnlyFiles::rename(std::string_view, std::string_view) { return false; }

bool ReadOnlyFiles::replace(std::string_view, std::string_view) { return false; }

bool ReadOnlyFiles::remove(std::string_view) { return false; }

std::optional<FileIdentity> ReadOnlyFiles::identify(std::string_view path) {
  return inner_.identify(path);
}

std::unique_ptr<Lock> ReadOnlyFiles::lock_directory(std::string_view, int) { return nullptr; }

}  // namespace morvelix
