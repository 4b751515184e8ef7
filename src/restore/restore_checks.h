// What of a journal's removal the restore may act on. The journal is a file that anyone who
// may write the host's directory can edit, so nothing of a removal line is taken on trust:
// its ID must name one removal of one run; the upload's DOS path must resolve now, through
// the file services' drive map, into a directory that is a file area of FILES.RA or holds
// a files.bbs, and its Linux path is worked out now, never read; the listing must be that
// directory's own; and the file set aside must have the name the door gives it, directly
// inside the quarantine MORVELIX_QUARANTINE names now.
#ifndef MORVELIX_RESTORE_RESTORE_CHECKS_H_
#define MORVELIX_RESTORE_RESTORE_CHECKS_H_

#include <optional>
#include <string>
#include <vector>

#include "data/file_identity.h"
#include "data/file_services.h"
#include "dupes/journal_records.h"
#include "dupes/quarantine.h"
#include "platform/environment.h"

namespace morvelix {

// The removal of `journal` that `id` names, when it may be restored as the journal tells.
struct RemovalChoice {
  const JournalRemoval* removal = nullptr;  // nothing when it may not
  std::string refusal;                      // then why
  bool nothing_to_restore = false;          // it was not made, or is back already
};

// The one removal of `journal` that `id` names: none, with the refusal, when no removal or
// several have that ID, its run's ID is that of several runs, it was not made, restored
// already or deleted.
RemovalChoice removal_to_restore(const JournalContents& journal, const std::string& id,
                                 const std::string& journal_path);

// The IDs of the removals of the run `run`, newest first, each once: nothing, with
// `refusal` saying why, when the journal holds several runs of that ID, or no removal of it.
std::optional<std::vector<std::string>> removals_of_run(const JournalContents& journal,
                                                        const std::string& run,
                                                        std::string& refusal);

// Where a removal's upload goes back, worked out now.
struct UploadPlace {
  std::string upload;          // DOS path, as the journal gives it
  std::string upload_dir;      // DOS path of its directory, ending in a separator
  std::string listing;         // DOS path of that directory's files.bbs
  std::string directory_path;  // Linux path of the directory
  std::string name;            // the upload's name in it
  std::string linux_path;      // Linux path of the upload
  FileIdentity directory;      // the directory as it was found
};

// The place of `record`'s upload: nothing, with `refusal` saying why, when its DOS path has
// a "." or ".." component, resolves on no mapped drive, or lies in no upload directory, or
// the record's listing is not that directory's.
std::optional<UploadPlace> upload_place(FileServices& files, const RemovalRecord& record,
                                        std::string& refusal);

// The quarantine in effect now, from `environment` (relative to `host_directory`): nothing,
// with `refusal` saying why, when none is set or it is not there.
std::optional<Quarantine> current_quarantine(const Environment& environment,
                                             const std::string& host_directory, FileServices& files,
                                             std::string& refusal);

// The name in `quarantine` of the file `record` set aside for the upload `place`: nothing,
// with `refusal` saying why, when the record names a file outside that directory or one of
// a name the door would not give it.
std::optional<std::string> held_name(FileServices& files, const Quarantine& quarantine,
                                     const RemovalRecord& record, const UploadPlace& place,
                                     std::string& refusal);

}  // namespace morvelix

#endif  // MORVELIX_RESTORE_RESTORE_CHECKS_H_
