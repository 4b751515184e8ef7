// morvelix-restore: the removals the journal records, listed newest first, and the undo of
// one of them, or of every removal of one run, newest first: the quarantined upload moved
// back to its upload path and its listing lines put back into that directory's files.bbs,
// under the directory's lock and through the same crash-safe replace as a removal, and the
// restore journalled. EXITINFO.BBS is never touched: the sysop is told what credit to give
// the caller back. A restore that cannot be made (nothing in quarantine, the upload path
// taken, not a removal, the lock not to be had) changes nothing; of a run's removals, each
// is made or refused on its own.
//
// The journal is a file in the host's directory and may have been edited, so nothing of it
// is taken on trust (see restore/restore_checks.h and restore/held_upload.h); a removal
// whose ID the journal gives twice is refused, not guessed at.
#ifndef MORVELIX_RESTORE_RESTORE_H_
#define MORVELIX_RESTORE_RESTORE_H_

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "data/file_services.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/sysop_messages.h"

namespace morvelix {

// The exit statuses.
inline constexpr int kRestoreDone = 0;
inline constexpr int kRestoreRefused = 1;
inline constexpr int kRestoreUsage = 2;

struct RestoreRequest {
  bool list = false;  // --list
  std::string id;     // the removal to undo, or the run whose removals to undo
  bool dry_run = false;
};

// The request of `args` (element 0 the program's path): nothing when it asks for neither
// --list nor one ID, or for anything else.
std::optional<RestoreRequest> parse_restore_arguments(const std::vector<std::string>& args);

// What the restore reaches the world through.
struct RestoreSetting {
  FileServices& files;
  const Environment& environment;  // the drive mapping and MORVELIX_QUARANTINE
  std::string host_directory;      // the current directory's Linux path
  Clock& clock;
  LineAppender& journal_file;
  SysopMessages& messages;   // where a journal that cannot be written is told
  std::string journal_path;  // Linux path
  long process_id = 0;
  unsigned user_id = 0;  // the user the restore runs as, who must own what it moves back
};

// Carries out `request`: the listing or the restore on `out`, a refusal on `err`
// ("morvelix-restore: ..."); the exit status, kRestoreRefused when any removal asked for
// was not restored.
int restore_main(const RestoreRequest& request, RestoreSetting& setting, std::ostream& out,
                 std::ostream& err);

}  // namespace morvelix

#endif  // MORVELIX_RESTORE_RESTORE_H_
