// The decision for each upload, in the order the settings weigh: the caller first, then the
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

// What the caller's security or the name alone decide, before any area is searched.
std::optional<UploadDecision> decided_before_search(const UploadEntry& upload,
                                                    const UserCounters& counters,
                                                    const Policy& policy) {
  if (policy.exempt_security && counters.security >= *policy.exempt_security) {
    return kept(DecisionReason::kExemptCaller);
  }
  if (is_kept_name(policy, upload.base_name)) return kept(DecisionReason::kKeptName);
  return std::nullopt;
}

// The decision the search `search` makes under `policy`: nothing when FILES.RA could not
// be opened.
std::optional<UploadDecision> decided_by(SearchResult search, const Policy& policy) {
  if (search.area_list_denied) return std::nullopt;
  if (search.upload_unreadable) return kept(DecisionReason::kUploadUnreadable);
  if (search.differing) return kept(DecisionReason::kDifferentContent, std::move(search.differing));
  if (!search.duplicate) return kept(DecisionReason::kNoMatch);
  Verdict verdict = policy.action == DuplicateAction::kReport ? Verdict::kReport : Verdict::kRemove;
  return UploadDecision{verdict, duplicate_reason(policy.match), std::move(search.duplicate)};
}

}  // namespace

std::vector<std::optional<UploadDecision>> decide_all(FileServices& files,
                                                      std::span<const UploadEntry* const> uploads,
                                                      const UserCounters& counters,
                                                      const Policy& policy) {
  std::vector<std::optional<UploadDecision>> decisions(uploads.size());
  std::vector<const UploadEntry*> to_search;
  std::vector<std::size_t> searched_at;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    decisions[i] = decided_before_search(*uploads[i], counters, policy);
    if (decisions[i]) continue;
    to_search.push_back(uploads[i]);
    searched_at.push_back(i);
  }
  std::vector<SearchResult> searches = find_duplicates(files, to_search, counters, policy);
  for (std::size_t i = 0; i < searches.size(); ++i) {
    decisions[searched_at[i]] = decided_by(std::move(searches[i]), policy);
  }
  return decisions;
}

std::optional<UploadDecision> decide(FileServices& files, const UploadEntry& upload,
                                     const UserCounters& counters, const Policy& policy) {
  const UploadEntry* one[] = {&upload};
  return std::move(decide_all(files, one, counters, policy).front());
}

std::string_view verdict_name(Verdict verdict) {
  return kVerdictNames[static_cast<std::size_t>(verdict)];
}

std::string_view reason_name(DecisionReason reason) {
  return kReasonNames[static_cast<std::size_t>(reason)];
}

}  // namespace morvelix
