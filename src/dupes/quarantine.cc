// The quarantine's checks and names. Directories are compared by identity (device and
// inode), so no spelling of a path, link or mount gets around the refusal.
#include "dupes/quarantine.h"

#include "dupes/quarantine_name.h"
#include "dupes/upload_directory.h"

namespace morvelix {

QuarantineSetting read_quarantine_setting(const Environment& environment,
                                          const std::string& host_directory, FileServices& files) {
  auto setting = environment.find(kQuarantineVariable);
  if (setting == environment.end() || setting->second.empty()) return {};
  std::string path = setting->second;
  if (path.front() != '/') path = host_directory + "/" + path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  // A directory that is not there yet cannot be an area; the moves into it fail, and keep
  // their uploads, until it is made.
  std::optional<FileIdentity> identity = files.identify(path);
  if (identity) {
    if (std::optional<std::string> area = area_at(files, *identity)) {
      return {std::nullopt, std::string(kQuarantineVariable) + "=" + setting->second +
                                " is the file area " + *area + "; duplicate uploads are deleted"};
    }
  }
  return {Quarantine{path, identity}, ""};
}

bool is_quarantine(FileServices& files, const Quarantine& quarantine, std::string_view upload_dir) {
  return quarantine.identity && files.identify(upload_dir) == quarantine.identity;
}

std::string quarantine_path(FileServices& files, const Quarantine& quarantine,
                            std::string_view removal_id, std::string_view file_name) {
  const std::string directory = quarantine.linux_path == "/" ? "" : quarantine.linux_path;
  for (int attempt = 1;; ++attempt) {
    std::string path = directory + "/" + quarantine_name(removal_id, file_name, attempt);
    if (!files.identify(path)) return path;
  }
}

}  // namespace morvelix
