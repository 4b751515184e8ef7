// The upload is listed first (without the index: it is no file of an area); an upload that
// is no archive is no match at once. Then one walk of the areas: every file's listing comes
// from the index while its entry holds, else it is read within the search's time, and an
// archive whose counted members equal the upload's is the duplicate.
#include "dupes/archive_rule.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>

#include "data/text_rules.h"
#include "index/indexed_files.h"
#include "platform/descriptor.h"

namespace morvelix {

namespace {

// How many area archives left unread a note names.
constexpr std::size_t kLeftNamed = 3;

// Whether `name` matches `pattern`, '*' any run of bytes and '?' any one, ignoring case.
bool matches_wildcard(std::string_view pattern, std::string_view name) {
  // `star` is the last '*' met and `resume` the place in the name where its run ends for now. On a
  // mismatch the run grows by one byte and matching restarts behind the star. With "*.ad" and
  // "a.b.ad" the run grows past "a", the first '.' matches but 'b' is not 'a', so it grows on to
  // "a.b" and ".ad" fits. Going back to the last star is enough.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                equal_ignoring_case(pattern.substr(p, 1), name.substr(n, 1)))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over here, other than stars, would need bytes the name no longer has.
  return p == pattern.size();
}

std::string_view last_component(std::string_view name) {
  // Either slash separates directories; a name that ends in one gives an empty component.
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string_view verdict_words(ArchiveVerdict verdict) {
  switch (verdict) {
    case ArchiveVerdict::kDamaged:
      return "damaged";
    case ArchiveVerdict::kEncrypted:
      return "encrypted";
    case ArchiveVerdict::kTooLarge:
      return "too large to list";
    case ArchiveVerdict::kListed:
    case ArchiveVerdict::kNotArchive:
      break;
  }
  return "no archive";
}

// The evidence of a match of the upload, an archive of `format` whose counted members are
// `wanted`, with the archive `found` at `path`.
std::string evidence_of(ArchiveFormat format, const MemberSet& wanted, const StoredListing& found,
                        const MemberSet& counted, const std::string& path) {
  // Starts with the upload's names and adds those only the other archive left out, so a name both
  // left out, in whatever case, is told once.
  std::vector<std::string> left_out = wanted.left_out;
  for (const std::string& name : counted.left_out) {
    if (std::none_of(left_out.begin(), left_out.end(),
                     [&name](const std::string& one) { return equal_ignoring_case(one, name); })) {
      left_out.push_back(name);
    }
  }
  // The bracket opened here stays open until the return, so the names left out stand inside it:
  // "(X against Y; A.TXT, B.TXT left out)".
  std::string text = "the same " + std::to_string(wanted.members.size()) + " member" +
                     (wanted.members.size() == 1 ? "" : "s") + " as " + path + ", repacked (" +
                     std::string(format_name(format)) + " against " +
                     std::string(format_name(found.format));
  if (!left_out.empty()) {
    text += "; ";
    for (std::size_t i = 0; i < left_out.size(); ++i) {
      if (i > 0) text += ", ";
      text += left_out[i];
    }
    text += " left out";
  }
  return text + ")";
}

}  // namespace

bool is_noise_member(const Policy& policy, std::string_view name) {
  // Directories are dropped first, so an advert counts as noise wherever it lies in the archive.
  const std::string_view last = last_component(name);
  for (std::string_view noise : kNoiseMembers) {
    if (equal_ignoring_case(last, noise)) return true;
  }
  for (const std::string& pattern : policy.archive_noise) {
    if (matches_wildcard(pattern, last)) return true;
  }
  return false;
}

MemberSet counted_members(const Policy& policy, const std::vector<ArchiveMember>& members) {
  MemberSet set;
  for (const ArchiveMember& member : members) {
    if (is_noise_member(policy, member.name)) {
      const std::string last(last_component(member.name));
      if (std::none_of(set.left_out.begin(), set.left_out.end(), [&last](const std::string& one) {
            return equal_ignoring_case(one, last);
          })) {
        set.left_out.push_back(last);
      }
      continue;
    }
    // Only size and CRC are kept, so renamed or moved members still compare equal. Equal pairs are
    // not merged: a content stored twice counts twice.
    set.members.emplace_back(member.size, member.crc32);
  }
  // Sorting makes the comparison independent of the order in which an archive stores its members.
  std::sort(set.members.begin(), set.members.end());
  return set;
}

SameMembersSearch::SameMembersSearch(FileServices& files,
                                     std::span<const UploadEntry* const> uploads,
                                     const Policy& policy, const IndexedSearch& search)
    : policy_(policy),
      results_(uploads.size()),
      walked_(walked_uploads(files, uploads, results_)),
      wanted_(uploads.size()) {
  for (std::size_t i = 0; i < walked_.size(); ++i) {
    WalkedUpload& one = walked_[i];
    if (!one.open) continue;
    // The upload is read whatever the time: the caller waits for its own answer only.
    UniqueFd file = open_descriptor(one.linux_path.c_str(),
                                    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    StoredListing listing;
    if (file.valid()) listing = read_listing(file.get(), limits_);
    // Closed until proven fit: each `continue` below leaves the upload out of the comparisons, and
    // only the end of the loop opens it again.
    one.open = false;
    if (listing.format == ArchiveFormat::kNone) continue;
    const std::string kind =
        "the upload is a " + std::string(format_name(listing.format)) + " archive";
    if (listing.verdict != ArchiveVerdict::kListed) {
      results_[i].note = kind + " " + std::string(verdict_words(listing.verdict)) +
                         ": its members are compared with no other archive";
      continue;
    }
    wanted_[i].format = listing.format;
    wanted_[i].counted = counted_members(policy, listing.members);
    // Such a set says nothing about the content, since any other archive of adverts alone would
    // equal it.
    if (wanted_[i].counted.members.empty()) {
      results_[i].note = kind +
                         " with no member left once the advert files are left out: it "
                         "matches no other archive";
      continue;
    }
    one.open = true;
    ++open_;
  }
  // Set only after the loop, so that the deadline bounds the reads of area archives and not those
  // of the uploads above.
  limits_.deadline = search.archive_deadline;
}

AreaVisit SameMembersSearch::visit() {
  // The callback holds `this`, so the search has to outlive the visit and stay where it is.
  return AreaVisit{walked_, [this](const WalkedFile& file) { return each(file); }};
}

bool SameMembersSearch::each(const WalkedFile& file) {
  ListingRead how;
  std::optional<StoredListing> read;
  const StoredListing* listing =
      listing_of(file.index, file.directory, file.name, file.facts, file.known, limits_, how, read);
  if (how == ListingRead::kLeft) {
    // Every archive left is counted but only the first three are named: five left give three names
    // and ", ...".
    if (left_++ < kLeftNamed) left_named_.push_back(file.path + std::string(file.name));
    return true;
  }
  if (listing == nullptr || listing->verdict != ArchiveVerdict::kListed) return true;
  // The members that count, into a buffer kept from one archive to the next.
  counted_.clear();
  for (const ArchiveMember& member : listing->members) {
    if (!is_noise_member(policy_, member.name)) counted_.emplace_back(member.size, member.crc32);
  }
  if (counted_.empty()) return true;
  // The upload's pairs were sorted in the same way; without this, equal sets in another order
  // would differ.
  std::sort(counted_.begin(), counted_.end());
  for (std::size_t index : file.uploads) {
    WalkedUpload& one = walked_[index];
    // The same device and inode mean the upload itself, met in an area or through another link,
    // which would otherwise be its own duplicate.
    if (!one.open ||
        (one.facts.device == file.facts.device && one.facts.inode == file.facts.inode)) {
      continue;
    }
    if (counted_ != wanted_[index].counted.members) continue;
    const std::string path = file.path + std::string(file.name);
    // The names left out are gathered only now, for the evidence; the loop above skips that work
    // for archives that match nothing.
    results_[index].duplicate =
        walked_match(file, evidence_of(wanted_[index].format, wanted_[index].counted, *listing,
                                       counted_members(policy_, listing->members), path));
    one.open = false;
    --open_;
  }
  // False once the last open upload has its duplicate, as no further file could change a result.
  return open_ > 0;
}

// Meant for one call after the walk, since the results are moved out at the end.
std::vector<SearchResult> SameMembersSearch::results(bool listed) {
  std::string left_note;
  if (left_ > 0) {
    left_note = std::to_string(left_) + " area file" + (left_ == 1 ? "" : "s") +
                " not yet in the index left unread for want of time (";
    for (std::size_t i = 0; i < left_named_.size(); ++i) {
      if (i > 0) left_note += ", ";
      left_note += left_named_[i];
    }
    left_note += left_ > left_named_.size() ? ", ...)" : ")";
    left_note += "; morvelix-index reads them";
  }
  for (std::size_t i = 0; i < walked_.size(); ++i) {
    results_[i].area_list_denied = !listed;
    // A duplicate found stands whatever was left unread; the note matters where an unread archive
    // might have been the match.
    if (!left_note.empty() && wanted_[i].format != ArchiveFormat::kNone && !results_[i].duplicate) {
      results_[i].note = left_note;
    }
  }
  return std::move(results_);
}

std::vector<SearchResult> find_same_members(FileServices& files,
                                            std::span<const UploadEntry* const> uploads,
                                            const UserCounters& counters, const Policy& policy,
                                            const IndexedSearch& search) {
  SameMembersSearch members(files, uploads, policy, search);
  RuleSearch* const searches[] = {&members};
  // The walk runs first, as the argument of results(), and what it returns becomes `listed`; by
  // then each() has filled in the duplicates and the files left.
  return members.results(walk_for(searches, files, counters, policy, search.index));
}

}  // namespace morvelix
