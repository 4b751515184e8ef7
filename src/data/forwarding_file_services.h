// File services that hand every call on to other services: the base of a wrapper that
// changes a few calls (the check's read-only services, the tests' fault doubles) and lets
// every other one, the batched search among them, reach the services underneath as it is.
#ifndef MORVELIX_DATA_FORWARDING_FILE_SERVICES_H_
#define MORVELIX_DATA_FORWARDING_FILE_SERVICES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_services.h"

namespace morvelix {

class ForwardingFileServices : public FileServices {
 public:
  explicit ForwardingFileServices(FileServices& inner) : inner_(inner) {}

  std::unique_ptr<Stream> open(std::string_view path, OpenMode mode) override {
    return inner_.open(path, mode);
  }
  std::unique_ptr<Stream> create_temporary(std::string_view directory, OpenMode mode,
                                           std::string& path) override {
    return inner_.create_temporary(directory, mode, path);
  }
  std::optional<FoundFile> find_first(std::string_view pattern) override {
    return inner_.find_first(pattern);
  }
  std::vector<FoundFile> find_all(std::string_view pattern) override {
    return inner_.find_all(pattern);
  }
  bool rename(std::string_view from, std::string_view to) override {
    return inner_.rename(from, to);
  }
  bool replace(std::string_view from, std::string_view to) override {
    return inner_.replace(from, to);
  }
  bool remove(std::string_view path) override { return inner_.remove(path); }
  std::optional<FileIdentity> identify(std::string_view path) override {
    return inner_.identify(path);
  }
  std::unique_ptr<Lock> lock_directory(std::string_view directory, int wait_ms) override {
    return inner_.lock_directory(directory, wait_ms);
  }
  std::optional<std::int64_t> size_of(std::string_view path) override {
    return inner_.size_of(path);
  }
  bool copy_attributes(std::string_view model, std::string_view path) override {
    return inner_.copy_attributes(model, path);
  }
  int remove_stale_temporaries(std::string_view directory) override {
    return inner_.remove_stale_temporaries(directory);
  }
  std::optional<std::string> linux_path_of(std::string_view path) override {
    return inner_.linux_path_of(path);
  }
  int last_error() const override { return inner_.last_error(); }
  BatchedSearch* batched_search() override { return inner_.batched_search(); }

 protected:
  FileServices& inner() { return inner_; }
  const FileServices& inner() const { return inner_; }

 private:
  FileServices& inner_;
};

}  // namespace morvelix

#endif  // MORVELIX_DATA_FORWARDING_FILE_SERVICES_H_
