// File services that pass reads through and refuse every change: what the check reads the
// host through, so that nothing it runs can write, rename, delete or lock a file.
#ifndef MORVELIX_CHECK_READ_ONLY_FILES_H_
#define MORVELIX_CHECK_READ_ONLY_FILES_H_

#include <memory>
#include <string>
#include <string_view>

#include "data/forwarding_file_services.h"

namespace morvelix {

class ReadOnlyFiles : public ForwardingFileServices {
 public:
  explicit ReadOnlyFiles(FileServices& inner) : ForwardingFileServices(inner) {}

  // Opens for reading only; any other mode gives nothing.
  std::unique_ptr<Stream> open(std::string_view path, OpenMode mode) override;
  // Every change fails and does nothing.
  std::unique_ptr<Stream> create_temporary(std::string_view directory, OpenMode mode,
                                           std::string& path) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  bool remove(std::string_view path) override;
  std::unique_ptr<Lock> lock_directory(std::string_view directory, int wait_ms) override;
  bool copy_attributes(std::string_view model, std::string_view path) override;
  int remove_stale_temporaries(std::string_view directory) override;
};

}  // namespace morvelix

#endif  // MORVELIX_CHECK_READ_ONLY_FILES_H_
