// The journal read back: the removals it records, each with what became of it, for the
// restore. A line that is not whole (a write cut short by a full disk, say) is passed over;
// a line that a cut-short one ran into is still found, from its own opening "{"event":".
#ifndef MORVELIX_DUPES_JOURNAL_RECORDS_H_
#define MORVELIX_DUPES_JOURNAL_RECORDS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace morvelix

#endif  // MORVELIX_DUPES_JOURNAL_RECORDS_H_
