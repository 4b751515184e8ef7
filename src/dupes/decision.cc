// The decision for one upload, in the order the settings weigh: the caller first, then the
// name, then what the areas hold.
#include "dupes/decision.h"

namespace morvelix {

namespace {

constexpr std::string_view kVerdictNames[] = {"keep", "remove", "report"};
constexpr std::string_view kReasonNames[] = {
    "no-match",  "different-content", "upload-unreadable", "exempt-caller",
    "kept-name", "same-base-name",    "same-name",         "same-content",
};

DecisionReason duplicate_reason(MatchRule rule) {
  switch (rule) {
    case MatchRule::kWholeName:
      return DecisionReason::kSameName;
    case MatchRule::kSameBytes:
      return DecisionReason::kSameContent;
    case MatchRule::kBaseName:
      break;
  }
  return DecisionReason::kSameBaseName;
}

UploadDecision kept(DecisionReason reason, std::optional<DuplicateMatch> found = std::nullopt) {
  return UploadDecision{Verdict::kKeep, reason, std::move(found)};
}

}  // namespace

std::optional<UploadDecision> decide(FileServices& files, const UploadEntry& upload,
                                     const UserCounters& counters, const Policy& policy) {
  if (policy.exempt_security && counters.security >= *policy.exempt_security) {
    return kept(DecisionReason::kExemptCaller);
  }
  if (is_kept_name(policy, upload.base_name)) return kept(DecisionReason::kKeptName);

  SearchResult search = find_duplicate(files, upload, counters, policy);
  if (search.area_list_denied) return std::nullopt;
  if (search.upload_unreadable) return kept(DecisionReason::kUploadUnreadable);
  if (search.differing) return kept(DecisionReason::kDifferentContent, std::move(search.differing));
  if (!search.duplicate) return kept(DecisionReason::kNoMatch);
  Verdict verdict = policy.action == DuplicateAction::kReport ? Verdict::kReport : Verdict::kRemove;
  return UploadDecision{verdict, duplicate_reason(policy.match), std::move(search.duplicate)};
}

std::string_view verdict_name(Verdict verdict) {
  return kVerdictNames[static_cast<std::size_t>(verdict)];
}

std::string_view reason_name(DecisionReason reason) {
  return kReasonNames[static_cast<std::size_t>(reason)];
}

}  // namespace morvelix
