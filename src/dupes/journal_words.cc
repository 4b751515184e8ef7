// The one table of the words, and the lookups that index it by the enums.
#include "dupes/journal_words.h"

#include <cstddef>

namespace morvelix {

namespace {

// Short names, so that a row of the table stays on few lines.
constexpr WordKind kD = WordKind::kDecision;
constexpr WordKind kR = WordKind::kReason;

// The lookups below find a row by its position alone, so a new enumerator needs its row at the
// same place in its group. Rows of DecisionReason and EntryReason are both kR: the kind does not
// tell them apart, only the position does.
constexpr JournalWord kWords[] = {
    // Decision, in its order.
    {kD, "removed",
     "a duplicate, taken out of its listing and deleted or moved to the quarantine; its caller "
     "is charged"},
    {kD, "kept",
     "a duplicate that stays with its listing, nothing charged: report mode, or a removal that "
     "could not be made (the detail says why)"},
    {kD, "unique", "no area searched holds a match; the upload stays"},
    {kD, "skipped",
     "not looked for, or not compared: the reason says why; the upload stays and nothing is "
     "charged"},
    {kD, "stop",
     "morvelix-check only: the next run stops before this upload; the journal has a stop line "
     "for it"},
    // DecisionReason, in its order.
    {kR, "no-match", "no area searched holds a file that matches under the rule"},
    {kR, "different-content",
     "files of the base name are there, none with the upload's bytes (rule bytes)"},
    {kR, "upload-unreadable", "the upload is not there to compare its bytes (rule bytes)"},
    {kR, "read-failure",
     "a file to compare, the upload or one of an area, could not be read: the detail gives its "
     "Linux path and the error"},
    {kR, "exempt-caller", "the caller's security is at or above MORVELIX_EXEMPT_SECURITY"},
    {kR, "kept-name", "the base name is one of MORVELIX_KEEP_NAMES"},
    {kR, "same-base-name", "a file of the same base name, under any extension (rule base)"},
    {kR, "same-name", "a file of the same name, extension included (rule name)"},
    {kR, "same-content", "a file of the same base name and the same bytes (rule bytes)"},
    {kR, "same-bytes", "a file of any name with the same bytes (rule content)"},
    {kR, "same-members", "an archive of the same members (rule archive)"},
    // EntryReason, in its order.
    {kR, "not-an-upload", "the logged path has a \".\" or \"..\" component"},
    {kR, "not-on-disk",
     "the upload was gone when its turn came (another node's run may have removed it): no "
     "search, no notice, no charge"},
    {kR, "not-an-upload-directory",
     "its directory is no file area and holds no files.bbs: nothing is removed there"},
    {kR, "changed-since-kept",
     "a kept upload tried again has another size than when it was kept: it is not the file that "
     "was kept, and is left alone"},
    {kR, "area-list-denied", "FILES.RA cannot be opened"},
};

constexpr std::size_t kDecisions = 5;
constexpr std::size_t kDecisionReasons = 11;
constexpr std::size_t kEntryReasons = 5;
// 5 + 11 + 5 = 21 rows. This and the checks below catch a row or enumerator added on one side
// only, as long as the enumerators named here stay the last of their enums. Two rows that changed
// places would pass, so the order is kept by hand.
static_assert(std::size(kWords) == kDecisions + kDecisionReasons + kEntryReasons);
static_assert(static_cast<std::size_t>(Decision::kStop) + 1 == kDecisions);
static_assert(static_cast<std::size_t>(DecisionReason::kSameMembers) + 1 == kDecisionReasons);
static_assert(static_cast<std::size_t>(EntryReason::kAreaListDenied) + 1 == kEntryReasons);

}  // namespace

// The table lasts as long as the program, so the span and the words in it may be kept.
std::span<const JournalWord> journal_words() { return kWords; }

// The decisions come first, so the enum's value is the row: kStop is 4, "stop".
std::string_view decision_name(Decision decision) {
  return kWords[static_cast<std::size_t>(decision)].word;
}

// Steps over the decisions: kSameMembers is 10, so row 15, "same-members".
std::string_view reason_name(DecisionReason reason) {
  return kWords[kDecisions + static_cast<std::size_t>(reason)].word;
}

// Steps over both groups before it: kAreaListDenied is 4, so row 20, the last.
std::string_view reason_name(EntryReason reason) {
  return kWords[kDecisions + kDecisionReasons + static_cast<std::size_t>(reason)].word;
}

// The verdict goes first, and the reason is asked only when the verdict is neither to remove nor
// to report. So a same-name match gives kRemoved, or kKept in a report. kStop never comes from
// here.
Decision journal_decision(const UploadDecision& decision) {
  if (decision.verdict == Verdict::kRemove) return Decision::kRemoved;
  if (decision.verdict == Verdict::kReport) return Decision::kKept;
  // There is no default, so a compiler that checks switches over enums can point out a reason
  // added later and not placed here.
  switch (decision.reason) {
    case DecisionReason::kNoMatch:
    case DecisionReason::kDifferentContent:
      return Decision::kUnique;
    case DecisionReason::kExemptCaller:
    case DecisionReason::kKeptName:
    // Unlike kDifferentContent, these two mean that the bytes could not be compared, so the upload
    // must not be called unique.
    case DecisionReason::kUploadUnreadable:
    case DecisionReason::kReadFailure:
      return Decision::kSkipped;
    case DecisionReason::kSameBaseName:
    case DecisionReason::kSameName:
    case DecisionReason::kSameContent:
    case DecisionReason::kSameBytes:
    case DecisionReason::kSameMembers:
      // A match was found but the verdict asks for nothing to be done: it falls to the kKept
      // below.
      break;
  }
  return Decision::kKept;  // a duplicate left where it is
}

}  // namespace morvelix
