// DOS paths onto the Linux tree: the drive's directory looked up in the environment, then
// one component at a time, each matched against its directory's entries without regard to
// case, ".." never climbing above the drive's directory.
#include "data/dos_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "data/text_rules.h"
#include "platform/directory.h"

namespace morvelix {

namespace {

constexpr std::size_t kDrivePrefixLength = 2;  // "C:"
constexpr std::size_t kFirstWorkingDirectoryBuffer = 4096;

// The components of the Linux path `path`, empty ones left out.
std::vector<std::string_view> linux_components(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    std::size_t end = std::min(path.find('/'), path.size());
    if (end > 0) components.push_back(path.substr(0, end));
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return components;
}

std::string process_directory() {
  std::vector<char> buffer(kFirstWorkingDirectoryBuffer);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// A path on its way to resolution: the directory that ".." never climbs above, and the
// components below it.
struct PathWalk {
  const EntryLookup& lookup;
  std::string floor;
  std::vector<std::string> below;

  std::string directory() const {
    std::string path = floor;
    for (const std::string& component : below) path = join_linux_path(std::move(path), component);
    return path;
  }

  // Takes one component: skips "." (empty ones never come), climbs for "..", and else
  // adds the component in the directory's spelling when `match_case` and it exists.
  void take(std::string_view component, bool match_case) {
    if (component == ".") return;
    if (component == "..") {
      if (!below.empty()) below.pop_back();
      return;
    }
    std::optional<std::string> stored;
    if (match_case) stored = lookup(directory(), component);
    below.push_back(stored ? std::move(*stored) : std::string(component));
  }
};

}  // namespace

std::optional<std::string> look_up_entry(const std::string& directory, std::string_view name) {
  std::string exact = join_linux_path(directory, name);
  struct stat status;
  if (::lstat(exact.c_str(), &status) == 0) return std::string(name);
  return first_entry_ignoring_case(directory, name);
}

std::optional<std::string> first_entry_ignoring_case(const std::string& directory,
                                                     std::string_view name) {
  DirectoryStream stream(directory);
  while (const char* entry = stream.next_name()) {
    if (equal_ignoring_case(entry, name)) return std::string(entry);
  }
  return std::nullopt;
}

bool is_dos_separator(char c) { return c == '\\' || c == '/'; }

char drive_letter(std::string_view path) {
  return path.size() >= kDrivePrefixLength && is_letter(path[0]) && path[1] == ':'
             ? fold_letter(path[0])
             : 0;
}

std::string drive_variable(char drive) {
  std::string variable(kDriveVariablePrefix);
  variable += fold_letter(drive);
  return variable;
}

std::optional<char> variable_drive(std::string_view name) {
  if (name.size() != kDriveVariablePrefix.size() + 1 || !name.starts_with(kDriveVariablePrefix)) {
    return std::nullopt;
  }
  const char drive = name.back();
  // The services look a drive up by its upper-case letter only.
  if (!is_letter(drive) || fold_letter(drive) != drive) return std::nullopt;
  return drive;
}

std::vector<std::string_view> dos_components(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !is_dos_separator(path[end])) ++end;
    if (end > 0) components.push_back(path.substr(0, end));
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return components;
}

std::size_t last_component_start(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) return separator + 1;
  return drive_letter(path) != 0 ? kDrivePrefixLength : 0;
}

std::string dos_child_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && !is_dos_separator(path.back())) path += '\\';
  path += name;
  return path;
}

std::string join_linux_path(std::string directory, std::string_view name) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  directory += name;
  return directory;
}

std::optional<std::string> resolve_dos_path(const Environment& environment, std::string_view path,
                                            const std::string& current_directory,
                                            const EntryLookup& lookup) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  PathWalk walk{.lookup = lookup, .floor = {}, .below = {}};
  if (char drive = drive_letter(path)) {
    auto mapping = environment.find(drive_variable(drive));
    if (mapping == environment.end() || mapping->second.empty()) return std::nullopt;
    walk.floor = mapping->second;
    path.remove_prefix(kDrivePrefixLength);
  } else {
    walk.floor.push_back('/');  // assigning "/" draws a false -Wrestrict from GCC 12
    if (path.empty() || !is_dos_separator(path.front())) {
      std::string start = current_directory;
      if (start.empty() || start.front() != '/') {
        std::string process = process_directory();
        if (process.empty()) return std::nullopt;
        start = start.empty() ? process : join_linux_path(process, start);
      }
      for (std::string_view component : linux_components(start)) walk.take(component, false);
    }
  }
  for (std::string_view component : dos_components(path)) walk.take(component, true);
  return walk.directory();
}

}  // namespace morvelix
