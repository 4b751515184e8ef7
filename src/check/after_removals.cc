// The removals predicted: the Linux paths of the uploads marked removed, held against every
// file a find-first gives. With none marked, every call goes straight through.
#include "check/after_removals.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace morvelix {

namespace {

// The directory part of a find-first pattern, up to and including its last separator.
std::string_view directory_of(std::string_view pattern) {
  const std::size_t separator = pattern.find_last_of("\\/");
  return separator == std::string_view::npos ? std::string_view()
                                             : pattern.substr(0, separator + 1);
}

}  // namespace

void AfterRemovals::mark_removed(std::string_view path) {
  if (std::optional<std::string> linux_path = inner().linux_path_of(path)) {
    removed_linux_paths_.insert(std::move(*linux_path));
  }
}

bool AfterRemovals::is_removed(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
  path += name;
  const std::optional<std::string> linux_path = inner().linux_path_of(path);
  return linux_path && removed_linux_paths_.contains(*linux_path);
}

std::optional<FoundFile> AfterRemovals::find_first(std::string_view pattern) {
  if (removed_linux_paths_.empty()) return inner().find_first(pattern);
  std::vector<FoundFile> found = find_all(pattern);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::vector<FoundFile> AfterRemovals::find_all(std::string_view pattern) {
  std::vector<FoundFile> found = inner().find_all(pattern);
  if (removed_linux_paths_.empty()) return found;
  const std::string_view directory = directory_of(pattern);
  std::erase_if(found, [&](const FoundFile& file) { return is_removed(directory, file.name); });
  return found;
}

BatchedSearch* AfterRemovals::batched_search() {
  return inner().batched_search() != nullptr ? static_cast<BatchedSearch*>(this) : nullptr;
}

std::optional<FileIdentity> AfterRemovals::search_names(std::string_view directory,
                                                        const NameBatch& names, NameMatches matches,
                                                        std::vector<NameFound>& found) {
  BatchedSearch& underneath = *inner().batched_search();
  if (removed_linux_paths_.empty()) {
    return underneath.search_names(directory, names, matches, found);
  }
  // Every file of each name, so that the first one left of a name is known.
  std::vector<NameFound> every;
  std::optional<FileIdentity> identity =
      underneath.search_names(directory, names, NameMatches::kEvery, every);
  std::set<std::uint32_t> given;
  for (NameFound& one : every) {
    if (is_removed(directory, one.file.name)) continue;
    if (matches == NameMatches::kFirst && !given.insert(one.index).second) continue;
    found.push_back(std::move(one));
  }
  return identity;
}

bool AfterRemovals::lists_ahead() const {
  // The services underneath are not changed by this call; batched_search() is not const.
  return const_cast<FileServices&>(inner()).batched_search()->lists_ahead();
}

void AfterRemovals::list_ahead(const std::function<bool(std::string&)>& next_directory) {
  inner().batched_search()->list_ahead(next_directory);
}

}  // namespace morvelix
