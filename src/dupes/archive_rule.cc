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
  return p == pattern.size();
}

std::string_view last_component(std::string_view name) {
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

// One upload that is an archive, and what the walk found for it.
struct Wanted {
  ArchiveFormat format = ArchiveFormat::kNone;
  MemberSet counted;
};

// The evidence of a match of `upload` with the archive `found` at `path`.
std::string evidence_of(const Wanted& upload, const StoredListing& found, const MemberSet& counted,
                        const std::string& path) {
  std::vector<std::string> left_out = upload.counted.left_out;
  for (const std::string& name : counted.left_out) {
    if (std::none_of(left_out.begin(), left_out.end(),
                     [&name](const std::string& one) { return equal_ignoring_case(one, name); })) {
      left_out.push_back(name);
    }
  }
  std::string text = "the same " + std::to_string(upload.counted.members.size()) + " member" +
                     (upload.counted.members.size() == 1 ? "" : "s") + " as " + path +
                     ", repacked (" + std::string(format_name(upload.format)) + " against " +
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
    set.members.emplace_back(member.size, member.crc32);
  }
  std::sort(set.members.begin(), set.members.end());
  return set;
}

std::vector<SearchResult> find_same_members(FileServices& files,
                                            std::span<const UploadEntry* const> uploads,
                                            const UserCounters& counters, const Policy& policy,
                                            const IndexedSearch& search) {
  std::vector<SearchResult> results(uploads.size());
  if (uploads.empty()) return results;
  std::vector<WalkedUpload> walked = walked_uploads(files, uploads, results);
  std::vector<Wanted> wanted(uploads.size());
  ArchiveLimits limits;
  std::size_t open = 0;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    WalkedUpload& one = walked[i];
    if (!one.open) continue;
    // The upload is read whatever the time: the caller waits for its own answer only.
    UniqueFd file = open_descriptor(one.linux_path.c_str(),
                                    O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    StoredListing listing;
    if (file.valid()) listing = read_listing(file.get(), limits);
    one.open = false;
    if (listing.format == ArchiveFormat::kNone) continue;
    const std::string kind =
        "the upload is a " + std::string(format_name(listing.format)) + " archive";
    if (listing.verdict != ArchiveVerdict::kListed) {
      results[i].note = kind + " " + std::string(verdict_words(listing.verdict)) +
                        ": its members are compared with no other archive";
      continue;
    }
    wanted[i].format = listing.format;
    wanted[i].counted = counted_members(policy, listing.members);
    if (wanted[i].counted.members.empty()) {
      results[i].note = kind +
                        " with no member left once the advert files are left out: it "
                        "matches no other archive";
      continue;
    }
    one.open = true;
    ++open;
  }
  if (open == 0) return results;
  limits.deadline = search.archive_deadline;
  std::size_t left = 0;
  std::vector<std::string> left_named;
  const bool listed =
      walk_areas(files, walked, counters, policy, search.index, [&](const WalkedFile& file) {
        ListingRead how;
        std::optional<StoredListing> listing =
            listing_of(search.index, file.directory, file.name, file.facts, limits, how);
        if (how == ListingRead::kLeft) {
          if (left++ < kLeftNamed) left_named.push_back(file.path + std::string(file.name));
          return true;
        }
        if (!listing || listing->verdict != ArchiveVerdict::kListed) return true;
        const MemberSet counted = counted_members(policy, listing->members);
        if (counted.members.empty()) return true;
        for (std::size_t index : file.uploads) {
          WalkedUpload& one = walked[index];
          if (!one.open ||
              (one.facts.device == file.facts.device && one.facts.inode == file.facts.inode)) {
            continue;
          }
          if (counted.members != wanted[index].counted.members) continue;
          const std::string path = file.path + std::string(file.name);
          results[index].duplicate =
              walked_match(file, evidence_of(wanted[index], *listing, counted, path));
          one.open = false;
          --open;
        }
        return open > 0;
      });
  std::string left_note;
  if (left > 0) {
    left_note = std::to_string(left) + " area file" + (left == 1 ? "" : "s") +
                " not yet in the index left unread for want of time (";
    for (std::size_t i = 0; i < left_named.size(); ++i) {
      if (i > 0) left_note += ", ";
      left_note += left_named[i];
    }
    left_note += left > left_named.size() ? ", ...)" : ")";
    left_note += "; morvelix-index reads them";
  }
  for (std::size_t i = 0; i < walked.size(); ++i) {
    results[i].area_list_denied = !listed;
    if (!left_note.empty() && wanted[i].format != ArchiveFormat::kNone && !results[i].duplicate) {
      results[i].note = left_note;
    }
  }
  return results;
}

}  // namespace morvelix
