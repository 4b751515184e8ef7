// File services that pass reads through and refuse every change: what the check reads the
// host through, so that nothing it runs can write, rename, delete or lock a file.
#ifndef MORVELIX_CHECK_READ_ONLY_FILES_H_
#define MORVELIX_CHECK_READ_ONLY_FILES_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_services.h"

namespace morvelix {

class ReadOnlyFiles : public FileServices {
 public:
  explicit ReadOnlyFiles(FileServices& inner) : inner_(inner) {}

  // Opens for reading only; any other mode gives nothing.
  std::unique_ptr<Stream> open(std::string_view path, OpenMode mode) override;
  std::unique_ptr<Stream> create_temporary(std::string_view directory, OpenMode mode,
                                           std::string& path) override;
  std::optional<FoundFile> find_first(std::string_view pattern) override;
  std::vector<FoundFile> find_all(std::string_view pattern) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  bool remove(std::string_view path) override;
  std::optional<FileIdentity> identify(std::string_view path) override;
  std::unique_ptr<Lock> lock_directory(std::string_view directory, int wait_ms) override;
  std::optional<FileIdentity> search_names(std::string_view directory, const NameBatch& names,
                                           NameMatches matches,
                                           std::vector<NameFound>& found) override {
    return inner_.search_names(directory, names, matches, found);
  }
  std::optional<std::int64_t> size_of(std::string_view path) override {
    return inner_.size_of(path);
  }
  bool copy_attributes(std::string_view, std::string_view) override { return false; }
  int remove_stale_temporaries(std::string_view) override { return 0; }
  std::optional<std::string> linux_path_of(std::string_view path) override {
    return inner_.linux_path_of(path);
  }
  int last_error() const override { return inner_.last_error(); }

 private:
  FileServices& inner_;
};

}  // namespace morvelix

#endif  // MORVELIX_CHECK_READ_ONLY_FILES_H_
