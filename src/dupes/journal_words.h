// The words of the journal's "decision" and "reason" fields, which morvelix-check's JSON
// speaks too: one table, each word with what it means, that the journal's writer, the check
// and the manual page's table all follow. The journal is a stored format, so a word once
// written keeps its meaning; new ones are added, none is renamed.
#ifndef MORVELIX_DUPES_JOURNAL_WORDS_H_
#define MORVELIX_DUPES_JOURNAL_WORDS_H_

#include <span>
#include <string_view>

#include "dupes/decision.h"

namespace morvelix {

// What became of an upload examined.
enum class Decision {
  kRemoved,  // a duplicate, taken out of its listing and deleted or quarantined
  kKept,     // a duplicate that stays: the reason says why
  kUnique,   // no other area holds it
  kSkipped,  // not examined: the reason says why
  kStop,     // the run stops before it (the check's word; the journal has a stop line)
};

// Why an entry of the log is passed over, by the run itself rather than by the rule.
enum class EntryReason {
  kNotAnUpload,           // a path with a "." or ".." component
  kNotOnDisk,             // gone before its turn came
  kNotAnUploadDirectory,  // its directory is no file area and holds no files.bbs
  kChangedSinceKept,      // a kept upload tried again is no longer the file that was kept
  kAreaListDenied,        // FILES.RA cannot be opened: the run stops there
};

enum class WordKind { kDecision, kReason };

struct JournalWord {
  WordKind kind;
  std::string_view word;
  std::string_view meaning;  // for the sysop, as the manual page gives it
};

// Every word, the decisions first, each in the order of its enum.
std::span<const JournalWord> journal_words();

// "removed", "kept", "unique", "skipped", "stop".
std::string_view decision_name(Decision decision);
// "no-match", "same-base-name", ... in the order of DecisionReason.
std::string_view reason_name(DecisionReason reason);
// "not-an-upload", "not-on-disk", "not-an-upload-directory", "changed-since-kept",
// "area-list-denied".
std::string_view reason_name(EntryReason reason);

// The decision the journal records for an upload `decision` decides, when what it decides
// is done: kRemoved for a removal, kKept for a duplicate only reported, kUnique when no
// file matches, kSkipped when the upload is not looked for or cannot be compared.
Decision journal_decision(const UploadDecision& decision);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_JOURNAL_WORDS_H_
