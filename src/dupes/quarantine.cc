// The quarantine's checks and names. Directories are compared by identity (device and
// inode), so no spelling of a path, link or mount gets around the refusal.
#include "dupes/quarantine.h"

#include "dupes/quarantine_name.h"
#include "dupes/upload_directory.h"
#include "platform/file_move.h"

namespace morvelix {

// An empty result means no quarantine, a result with a refusal means every duplicate is kept, and
// otherwise the quarantine is in effect, even when its directory is not there yet.
QuarantineSetting read_quarantine_setting(const Environment& environment,
                                          const std::string& host_directory, FileServices& files) {
  auto setting = environment.find(kQuarantineVariable);
  if (setting == environment.end() || setting->second.empty()) return {};
  std::string path = setting->second;
  // With the host directory /srv/host, the value old/dups/ becomes /srv/host/old/dups. The loop
  // below spares a lone slash, so the root stays a valid path.
  if (path.front() != '/') path = host_directory + "/" + path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  // A directory that is not there yet cannot be an area; the moves into it fail, and keep
  // their uploads, until it is made.
  std::optional<FileIdentity> identity = files.identify(path);
  // The message quotes the value as the sysop set it; the resolved path travels separately in
  // refused_path.
  const std::string refused = std::string(kQuarantineVariable) + "=" + setting->second;
  if (identity) {
    if (std::optional<std::string> area = area_at(files, *identity)) {
      return {std::nullopt, refused + " is the file area " + *area + "; duplicate uploads are kept",
              path};
    }
    if (files.size_of(path)) {
      return {std::nullopt, refused + " is a file, not a directory; duplicate uploads are kept",
              path};
    }
  }
  return {Quarantine{path, identity}, "", ""};
}

bool is_quarantine(FileServices& files, const Quarantine& quarantine, std::string_view upload_dir) {
  // The quarantine's identity is tested first because two directories that are both missing would
  // otherwise compare equal as empty optionals.
  return quarantine.identity && files.identify(upload_dir) == quarantine.identity;
}

std::string quarantine_path(FileServices& files, const Quarantine& quarantine,
                            std::string_view removal_id, std::string_view file_name) {
  // For the root the prefix is empty, so the join below gives /name and not //name.
  const std::string directory = quarantine.linux_path == "/" ? "" : quarantine.linux_path;
  // For ID A1 and X.ZIP this tries A1.X.ZIP, then A1-2.X.ZIP, and so on until a path has no
  // identity.
  for (int attempt = 1;; ++attempt) {
    std::string path = directory + "/" + quarantine_name(removal_id, file_name, attempt);
    if (!files.identify(path)) return path;
  }
}

QuarantinePlan plan_quarantine(FileServices& files, const QuarantineSetting& setting,
                               const UploadEntry& upload, std::string_view removal_id) {
  // The refusal must be tested before the missing quarantine: a refused setting has no quarantine
  // either, and the empty plan returned for that means the upload is deleted.
  if (!setting.refusal.empty()) {
    return {std::nullopt, std::string("the quarantine is refused (") + kQuarantineVariable + ")"};
  }
  if (!setting.quarantine) return {};
  const Quarantine& quarantine = *setting.quarantine;
  if (is_quarantine(files, quarantine, upload.upload_dir)) {
    return {std::nullopt,
            std::string("its directory is the quarantine (") + kQuarantineVariable + ")"};
  }
  QuarantineMove move;
  move.upload_linux_path = files.linux_path_of(upload.full_path).value_or(upload.full_path);
  move.target_linux_path = quarantine_path(files, quarantine, removal_id, upload.file_name);
  return {std::move(move), ""};
}

int remove_stale_quarantine_copies(FileServices& files, const Quarantine& quarantine) {
  if (!quarantine.identity) return 0;
  // The lock is held until the function returns, so the whole sweep runs under it.
  std::unique_ptr<Lock> lock = files.lock_directory(quarantine.linux_path, kQuarantineLockWaitMs);
  if (!lock) return 0;
  return remove_stale_move_copies(quarantine.linux_path);
}

}  // namespace morvelix
