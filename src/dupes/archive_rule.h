// The rule of the same archive members (MORVELIX_MATCH's "archive"): an upload that is an
// archive, told by its bytes, is a duplicate of an archive of a searched area that holds
// the same multiset of members, each known by its uncompressed size and CRC-32. Names,
// folders, dates, order, the archiver and the compression do not count; the advert files
// a BBS adds (FILE_ID.DIZ, DESC.SDI, and the names or wildcards of MORVELIX_ARCHIVE_NOISE)
// are left out on both sides. An archive with no member left, or one that is damaged,
// encrypted or too large to list, matches nothing.
#ifndef MORVELIX_DUPES_ARCHIVE_RULE_H_
#define MORVELIX_DUPES_ARCHIVE_RULE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_members.h"
#include "data/file_services.h"
#include "data/host_records.h"
#include "dupes/area_search.h"
#include "dupes/area_walk.h"
#include "dupes/log_scan.h"
#include "dupes/policy.h"

namespace morvelix {

// The advert files every BBS adds to the archives it passes on.
inline constexpr std::string_view kNoiseMembers[] = {"FILE_ID.DIZ", "DESC.SDI"};

// The members of one archive that count: each (size, CRC-32), sorted, and the names of the
// noise members left out.
struct MemberSet {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> members;
  std::vector<std::string> left_out;
};

// Whether `name` (a member's name, folders and all) is noise under `policy`: its last
// component is one of kNoiseMembers or matches one of the policy's names or wildcards,
// ignoring case.
bool is_noise_member(const Policy& policy, std::string_view name);

// The members of `members` that count under `policy`.
MemberSet counted_members(const Policy& policy, const std::vector<ArchiveMember>& members);

// The search under the rule for several uploads, as one visit of a walk of the areas
// (area_walk.h), which other rules may share. Each upload is listed when the search is
// made (without the index: it is no file of an area).
class SameMembersSearch : public RuleSearch {
 public:
  SameMembersSearch(FileServices& files, std::span<const UploadEntry* const> uploads,
                    const Policy& policy, const IndexedSearch& search);
  SameMembersSearch(const SameMembersSearch&) = delete;
  SameMembersSearch& operator=(const SameMembersSearch&) = delete;

  bool searching() const override { return open_ > 0; }
  AreaVisit visit() override;
  std::vector<SearchResult> results(bool listed) override;

 private:
  // One upload that is an archive, and what the walk found for it.
  struct Wanted {
    ArchiveFormat format = ArchiveFormat::kNone;
    MemberSet counted;
  };

  bool each(const WalkedFile& file);

  const Policy& policy_;
  std::vector<SearchResult> results_;
  std::vector<WalkedUpload> walked_;
  std::vector<Wanted> wanted_;
  ArchiveLimits limits_;
  std::size_t open_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> counted_;  // of the archive in hand
  std::size_t left_ = 0;  // area files left unread for want of time
  std::vector<std::string> left_named_;
};

// What the search under the rule found for each of `uploads`, in their order. Area archives
// the index does not know are read (and taken in) until `search.archive_deadline`; the
// result of an upload whose search left some unread says how many in its note, and the note
// of an upload that is an archive the rule cannot compare says why.
std::vector<SearchResult> find_same_members(FileServices& files,
                                            std::span<const UploadEntry* const> uploads,
                                            const UserCounters& counters, const Policy& policy,
                                            const IndexedSearch& search);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_ARCHIVE_RULE_H_
