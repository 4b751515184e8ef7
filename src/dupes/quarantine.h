// The quarantine: with MORVELIX_QUARANTINE set to a Linux directory, a duplicate upload is
// moved there instead of deleted, under a name of its own that begins with the removal's
// ID, and can be moved back by the restore. A directory that is a file area or an upload
// directory is refused (the upload is then deleted, as without the setting): a file set
// aside there would be found by the area search, or taken for an upload.
#ifndef MORVELIX_DUPES_QUARANTINE_H_
#define MORVELIX_DUPES_QUARANTINE_H_

#include <optional>
#include <string>
#include <string_view>

#include "data/file_services.h"
#include "platform/environment.h"

namespace morvelix {

inline constexpr char kQuarantineVariable[] = "MORVELIX_QUARANTINE";

struct Quarantine {
  std::string linux_path;                // the directory
  std::optional<FileIdentity> identity;  // nothing while it is not there
};

// What became of the setting: the quarantine in effect, or nothing; `refusal` says why a
// setting that is there was refused ("" when it was not).
struct QuarantineSetting {
  std::optional<Quarantine> quarantine;
  std::string refusal;
};

// MORVELIX_QUARANTINE of `environment` checked: nothing when unset or empty; refused when
// it is the directory of one of FILES.RA's areas. A relative path is taken from
// `host_directory`, the Linux path of the host's directory.
QuarantineSetting read_quarantine_setting(const Environment& environment,
                                          const std::string& host_directory, FileServices& files);

// Whether `upload_dir` (a DOS path) is the quarantine directory itself, which is then
// refused for that upload.
bool is_quarantine(FileServices& files, const Quarantine& quarantine, std::string_view upload_dir);

// A Linux path in the quarantine for the upload `file_name` of removal `removal_id` that
// names no file yet: "<ID>.<file_name>", or "<ID>-2.<file_name>" and so on.
std::string quarantine_path(FileServices& files, const Quarantine& quarantine,
                            std::string_view removal_id, std::string_view file_name);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_QUARANTINE_H_
