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
  std::string time;
  std::optional<std::string> found;  // the file found in another area, from its upload line
  RemovalState state = RemovalState::kUnconfirmed;
  std::string note;  // why it was not made, or when it was restored
};

struct JournalContents {
  std::vector<JournalRemoval> removals;  // in journal order
  std::vector<std::string> runs;         // the ID of every run that has a start line
};

// The removals and runs of the journal text `journal`.
JournalContents read_journal(std::string_view journal);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_JOURNAL_RECORDS_H_
