// The decision for each upload, in the order the settings weigh: the caller first, then the
// name, then what the areas hold.
#include "dupes/decision.h"

#include "dupes/archive_rule.h"
#include "dupes/content_rule.h"

namespace morvelix {

namespace {

DecisionReason duplicate_reason(MatchRule rule) {
  switch (rule) {
    case MatchRule::kWholeName:
      return DecisionReason::kSameName;
    case MatchRule::kSameBytes:
      return DecisionReason::kSameContent;
    case MatchRule::kContent:
      return DecisionReason::kSameBytes;
    case MatchRule::kArchive:
      return DecisionReason::kSameMembers;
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

// The decision the search `search` makes, its duplicate found under `rule`: nothing when
// FILES.RA could not be opened.
std::optional<UploadDecision> decided_by(SearchResult search, MatchRule rule,
                                         const Policy& policy) {
  if (search.area_list_denied) return std::nullopt;
  UploadDecision decision;
  if (search.duplicate) {
    Verdict verdict =
        policy.action == DuplicateAction::kReport ? Verdict::kReport : Verdict::kRemove;
    decision = UploadDecision{verdict, duplicate_reason(rule), std::move(search.duplicate)};
  } else if (search.upload_unreadable) {
    decision = kept(DecisionReason::kUploadUnreadable);
  } else if (search.read_failure) {
    // A file that could not be read tells nothing of its bytes: no duplicate, and not unique.
    decision = kept(DecisionReason::kReadFailure);
    decision.read_failure = std::move(search.read_failure);
  } else if (search.differing) {
    decision = kept(DecisionReason::kDifferentContent, std::move(search.differing));
  } else {
    decision = kept(DecisionReason::kNoMatch);
  }
  decision.note = std::move(search.note);
  return decision;
}

// What the search of `uploads` under `rule` alone finds.
std::vector<SearchResult> search_under(MatchRule rule, FileServices& files,
                                       std::span<const UploadEntry* const> uploads,
                                       const UserCounters& counters, const Policy& policy,
                                       const IndexedSearch& search) {
  switch (rule) {
    case MatchRule::kContent:
      return find_same_bytes(files, uploads, counters, policy, search.index);
    case MatchRule::kArchive:
      return find_same_members(files, uploads, counters, policy, search);
    case MatchRule::kBaseName:
    case MatchRule::kWholeName:
    case MatchRule::kSameBytes:
      break;
  }
  Policy one = policy;
  one.match = {rule};
  return find_duplicates(files, uploads, counters, one);
}

// What the rules of content and archives find together, for the uploads open when the
// first of them comes: one walk of the areas serves both. Each rule's answer for an upload
// is the one its own walk would give; the later rule's are used for the uploads still open
// when it comes, which are among these.
struct ContentSearches {
  std::vector<std::size_t> searched_at;  // what the results stand for, in to_search
  std::vector<SearchResult> same_bytes;
  std::vector<SearchResult> same_members;
};

ContentSearches search_together(FileServices& files, std::span<const UploadEntry* const> uploads,
                                std::span<const std::size_t> at, const UserCounters& counters,
                                const Policy& policy, const IndexedSearch& search) {
  SameBytesSearch bytes(files, uploads);
  SameMembersSearch members(files, uploads, policy, search);
  std::vector<AreaVisit> visits;
  if (bytes.searching()) visits.push_back(bytes.visit());
  if (members.searching()) visits.push_back(members.visit());
  const bool listed = visits.empty() || walk_areas(files, visits, counters, policy, search.index);
  return ContentSearches{std::vector<std::size_t>(at.begin(), at.end()), bytes.results(listed),
                         members.results(listed)};
}

// The results of `together` under `rule` for the uploads `open_at` (indices in to_search).
std::vector<SearchResult> taken_from(ContentSearches& together, MatchRule rule,
                                     std::span<const std::size_t> open_at) {
  std::vector<SearchResult>& all =
      rule == MatchRule::kContent ? together.same_bytes : together.same_members;
  std::vector<SearchResult> found;
  found.reserve(open_at.size());
  std::size_t next = 0;
  for (std::size_t at : open_at) {
    while (together.searched_at[next] != at) ++next;
    found.push_back(std::move(all[next]));
  }
  return found;
}

// Adds what a later rule found for one upload to what the rules before it found.
void merge(SearchResult& into, SearchResult found) {
  into.area_list_denied = into.area_list_denied || found.area_list_denied;
  if (!found.note.empty()) into.note = std::move(found.note);
  if (found.duplicate) {
    into.duplicate = std::move(found.duplicate);
    into.differing.reset();
    return;
  }
  into.upload_unreadable = into.upload_unreadable || found.upload_unreadable;
  if (found.read_failure && !into.read_failure) into.read_failure = std::move(found.read_failure);
  if (found.differing && !into.differing) into.differing = std::move(found.differing);
}

}  // namespace

std::vector<std::optional<UploadDecision>> decide_all(FileServices& files,
                                                      std::span<const UploadEntry* const> uploads,
                                                      const UserCounters& counters,
                                                      const Policy& policy,
                                                      const IndexedSearch& search) {
  std::vector<std::optional<UploadDecision>> decisions(uploads.size());
  std::vector<const UploadEntry*> to_search;
  std::vector<std::size_t> searched_at;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    decisions[i] = decided_before_search(*uploads[i], counters, policy);
    if (decisions[i]) continue;
    to_search.push_back(uploads[i]);
    searched_at.push_back(i);
  }
  // Each rule in turn searches for the uploads no rule before it answered.
  std::vector<SearchResult> searches(to_search.size());
  std::vector<MatchRule> found_by(to_search.size(), policy.match.front());
  std::vector<const UploadEntry*> open;
  std::vector<std::size_t> open_at;
  const bool together =
      has_rule(policy, MatchRule::kContent) && has_rule(policy, MatchRule::kArchive);
  std::optional<ContentSearches> content_searches;
  for (MatchRule rule : policy.match) {
    open.clear();
    open_at.clear();
    for (std::size_t i = 0; i < to_search.size(); ++i) {
      if (searches[i].duplicate || searches[i].area_list_denied) continue;
      open.push_back(to_search[i]);
      open_at.push_back(i);
    }
    if (open.empty()) break;
    std::vector<SearchResult> found;
    if (together && (rule == MatchRule::kContent || rule == MatchRule::kArchive)) {
      if (!content_searches) {
        content_searches = search_together(files, open, open_at, counters, policy, search);
      }
      found = taken_from(*content_searches, rule, open_at);
    } else {
      found = search_under(rule, files, open, counters, policy, search);
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (found[i].duplicate) found_by[open_at[i]] = rule;
      merge(searches[open_at[i]], std::move(found[i]));
    }
  }
  for (std::size_t i = 0; i < searches.size(); ++i) {
    decisions[searched_at[i]] = decided_by(std::move(searches[i]), found_by[i], policy);
  }
  return decisions;
}

std::optional<UploadDecision> decide(FileServices& files, const UploadEntry& upload,
                                     const UserCounters& counters, const Policy& policy,
                                     const IndexedSearch& search) {
  const UploadEntry* one[] = {&upload};
  return std::move(decide_all(files, one, counters, policy, search).front());
}

}  // namespace morvelix
