// The quarantine: with MORVELIX_QUARANTINE set to a Linux directory, a duplicate upload is
// moved there instead of deleted, under a name of its own that begins with the removal's
// ID, and can be moved back by the restore. The sysop who sets it asks to keep what is
// removed, so a quarantine that cannot take an upload keeps the upload where it is: a
// setting refused at the start (a file area, something that is no directory) keeps every
// duplicate, and an upload whose own directory is the quarantine keeps that upload alone.
// A file set aside in a file area would be found by the area search, or taken for an
// upload.
#ifndef MORVELIX_DUPES_QUARANTINE_H_
#define MORVELIX_DUPES_QUARANTINE_H_

#include <optional>
#include <string>
#include <string_view>

#include "data/file_services.h"
#include "dupes/log_scan.h"
#include "dupes/removal.h"
#include "platform/environment.h"

namespace morvelix {

inline constexpr char kQuarantineVariable[] = "MORVELIX_QUARANTINE";

struct Quarantine {
  std::string linux_path;                // the directory
  std::optional<FileIdentity> identity;  // nothing while it is not there
};

// What became of the setting: the quarantine in effect, or nothing; `refusal` says why a
// setting that is there was refused ("" when it was not), and then every duplicate is kept.
struct QuarantineSetting {
  std::optional<Quarantine> quarantine;
  std::string refusal;
  std::string refused_path;  // the Linux path of a refused setting
};

// MORVELIX_QUARANTINE of `environment` checked: nothing when unset or empty; refused when
// it is the directory of one of FILES.RA's areas, or names a regular file.
// A relative path is taken from `host_directory`, the Linux path of the host's directory.
QuarantineSetting read_quarantine_setting(const Environment& environment,
                                          const std::string& host_directory, FileServices& files);

// Whether `upload_dir` (a DOS path) is the quarantine directory itself, which is then
// refused for that upload.
bool is_quarantine(FileServices& files, const Quarantine& quarantine, std::string_view upload_dir);

// A Linux path in the quarantine for the upload `file_name` of removal `removal_id` that
// names no file yet: "<ID>.<file_name>", or "<ID>-2.<file_name>" and so on.
std::string quarantine_path(FileServices& files, const Quarantine& quarantine,
                            std::string_view removal_id, std::string_view file_name);

// What the removal `removal_id` of `upload` does under `setting`: the move (nothing without
// a quarantine: the upload is deleted), or why the upload is kept (`refusal`, not empty).
struct QuarantinePlan {
  std::optional<QuarantineMove> move;
  std::string refusal;
};
QuarantinePlan plan_quarantine(FileServices& files, const QuarantineSetting& setting,
                               const UploadEntry& upload, std::string_view removal_id);

// Removes, under the quarantine's lock, the hidden copies that a move killed halfway left
// in it: the number removed (0 also when the lock cannot be had).
int remove_stale_quarantine_copies(FileServices& files, const Quarantine& quarantine);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_QUARANTINE_H_
