// File services that show the host as the next run would leave it after the removals the
// check predicts: an upload marked removed is no longer found by find-first, alone or in a
// batched search of several names, so that the uploads after it are decided as the run
// decides them. Every other call passes through to the services underneath.
#ifndef MORVELIX_CHECK_AFTER_REMOVALS_H_
#define MORVELIX_CHECK_AFTER_REMOVALS_H_

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/forwarding_file_services.h"

namespace morvelix {

class AfterRemovals : public ForwardingFileServices, private BatchedSearch {
 public:
  explicit AfterRemovals(FileServices& inner) : ForwardingFileServices(inner) {}

  // The next run would remove the upload at the DOS path `path`: find-first passes over
  // the file there from now on. A path that names no mapped drive changes nothing.
  void mark_removed(std::string_view path);

  // As the services underneath, the files marked removed left out.
  std::optional<FoundFile> find_first(std::string_view pattern) override;
  std::vector<FoundFile> find_all(std::string_view pattern) override;
  // The batched search of the services underneath, the files marked removed left out; null
  // when they have none.
  BatchedSearch* batched_search() override;

 private:
  std::optional<FileIdentity> search_names(std::string_view directory, const NameBatch& names,
                                           NameMatches matches,
                                           std::vector<NameFound>& found) override;
  bool lists_ahead() const override;
  void list_ahead(const std::function<bool(std::string&)>& next_directory) override;

  // Whether the file `name` in `directory` (a DOS path) is marked removed.
  bool is_removed(std::string_view directory, std::string_view name);

  std::set<std::string> removed_linux_paths_;
};

}  // namespace morvelix

#endif  // MORVELIX_CHECK_AFTER_REMOVALS_H_
