// The journal read back: the removals it records, each with what became of it, for the
// restore; and the kept uploads the next run tries again. A line that is not whole (a write cut
// short by a full disk, say) is passed over; a line that a cut-short one ran into is still found,
// from its own opening "{"event":".
#ifndef MORVELIX_DUPES_JOURNAL_RECORDS_H_
#define MORVELIX_DUPES_JOURNAL_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_services.h"
#include "dupes/journal.h"

namespace morvelix {

// What became of a removal after its line was written.
enum class RemovalState {
  kUnconfirmed,  // no later line tells: the run may have ended before or after making it
  kMade,         // its upload line says removed
  kNotMade,      // its upload line says kept: nothing was removed
  kRestored,     // a restore has put it back
};

struct JournalRemoval {
  RemovalRecord record;
  std::string run;  // the ID of the run whose line it is
  std::string time;
  std::optional<std::string> found;  // the file found in another area, from its upload line
  // The caller's counters before and after the removal, from its upload line: nothing when
  // it charged nobody.
  std::optional<UserCounters> before;
  std::optional<UserCounters> after;
  // Its run could not write the counters back to EXITINFO.BBS at least once (a stop line
  // says so), so the charge may not have reached the caller's record.
  bool charge_unsure = false;
  RemovalState state = RemovalState::kUnconfirmed;
  std::string note;  // why it was not made, or when it was restored
};

struct JournalContents {
  std::vector<JournalRemoval> removals;  // in journal order
  std::vector<std::string> runs;         // the ID of every run that has a start line
};

// The removals and runs of the journal text `journal`. Of several removal lines of one ID,
// the later lines of that ID (upload, restore) are taken to speak of the last.
JournalContents read_journal(std::string_view journal);

// The removals of `journal` whose ID is `id`, in journal order: more than one when the
// journal was edited, or two runs gave one ID.
std::vector<const JournalRemoval*> removals_of(const JournalContents& journal, std::string_view id);

// How many runs of `journal` have the ID `run`.
std::size_t runs_of(const JournalContents& journal, std::string_view run);

// A duplicate the journal records as kept because its removal could not be made, for a
// cause that may pass, that no later line has settled: no later upload line of that path
// (removed, kept again, unique, skipped: whatever a later run made of it), no restore.
struct KeptUpload {
  std::string upload;   // DOS path, as the line gives it: resolved and checked again now
  RetryOfRecord line;   // the run that kept it, and its removal's ID
  TryAgainRecord then;  // its size then, and the security of the caller it was decided for
};

// The run reads no more than this of the journal's end for the kept uploads, and tries at
// most this many of them again, the longest waiting first.
inline constexpr std::size_t kKeptUploadsTail = std::size_t{4} << 20;
inline constexpr std::size_t kMostRetries = 100;

// The kept uploads of `journal`, one for each upload path (spellings that differ only in
// the case of ASCII letters or in '/' for '\' are one path), in the order of their lines.
// A line that is not whole, or lacks a field of the right kind, is passed over.
std::vector<KeptUpload> kept_uploads(std::string_view journal);

// The last `most` bytes of the journal at `path`, from the first line that begins in them:
// "" when it cannot be read.
std::string journal_tail(FileServices& files, std::string_view path,
                         std::size_t most = kKeptUploadsTail);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_JOURNAL_RECORDS_H_
