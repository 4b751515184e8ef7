// The area search. FILES.RA is read afresh for every search of one or several uploads; each
// area that passes the tests is asked, through the file services and for all the uploads
// still unanswered at once, for the first regular file of each upload's base name under any
// extension, or under the stricter rules for all of them, which are then looked at upload
// by upload.
#include "dupes/area_search.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "data/file_compare.h"
#include "data/text_rules.h"

namespace morvelix {

namespace {

constexpr std::string_view kAnyExtension = ".*";

// A path the host writes ends in a separator already when its last byte is one.
bool ends_in_separator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

std::string with_separator(std::string path) {
  if (!ends_in_separator(path)) path.push_back('\\');
  return path;
}

// Whether `path` (ending in a separator) is the upload's directory: the same text ignoring
// case, or another spelling of it, which would find the upload itself.
bool is_upload_directory(FileServices& files, const std::string& path, const UploadEntry& upload,
                         const std::optional<FileIdentity>& upload_identity) {
  if (equal_ignoring_case(path, upload.upload_dir)) return true;
  return upload_identity && files.identify(path) == upload_identity;
}

// The file named `file_name` exactly (ignoring case) in `directory`, a DOS path ending in a
// separator.
std::optional<FoundFile> file_named(FileServices& files, const std::string& directory,
                                    std::string_view file_name) {
  for (FoundFile& file :
       files.find_all(directory + std::string(file_name) + std::string(kAnyExtension))) {
    if (equal_ignoring_case(file.name, file_name)) return std::move(file);
  }
  return std::nullopt;
}

// What one area holds for the upload under the rule.
struct AreaFind {
  std::optional<FoundFile> match;
  std::optional<FoundFile> differing;                       // the same base name but other bytes
  std::optional<std::pair<std::string, int>> read_failure;  // a path unread, and the errno
};

// The upload itself, reached through a link in an area (a symbolic or a hard one), is no
// duplicate of itself.
bool is_upload_itself(FileServices& files, const std::string& path, const FoundFile& file,
                      const std::optional<FileIdentity>& upload_file) {
  return upload_file && files.identify(path + file.name) == upload_file;
}

// One upload of a search, and what is known of it before the areas are walked.
struct Searched {
  const UploadEntry* upload = nullptr;
  std::int64_t size = 0;                  // its own size, for the rule of the same bytes
  std::optional<FileIdentity> directory;  // its directory on disk
  std::optional<FileIdentity> file;       // the upload itself on disk
};

// The file of the base name that is not the upload itself, `first` being what find-first
// gave for `pattern`.
std::optional<FoundFile> other_than_upload(FileServices& files, const std::string& path,
                                           const std::string& pattern, FoundFile first,
                                           const Searched& searched) {
  if (!is_upload_itself(files, path, first, searched.file)) return first;
  for (FoundFile& file : files.find_all(pattern)) {
    if (!is_upload_itself(files, path, file, searched.file)) return std::move(file);
  }
  return std::nullopt;
}

// What the area at `path` (ending in a separator) holds for `searched` under `rule`, of
// `found`: every file the upload's pattern finds there, in directory order, or under the
// base-name rule the first one.
AreaFind judge_area(FileServices& files, const std::string& path, const std::string& pattern,
                    std::span<NameFound> found, const Searched& searched, MatchRule rule) {
  const UploadEntry& upload = *searched.upload;
  AreaFind find;
  switch (rule) {
    case MatchRule::kBaseName:
      find.match = other_than_upload(files, path, pattern, std::move(found.front().file), searched);
      break;
    case MatchRule::kWholeName:
      for (NameFound& one : found) {
        if (!equal_ignoring_case(one.file.name, upload.file_name)) continue;
        if (!is_upload_itself(files, path, one.file, searched.file))
          find.match = std::move(one.file);
        break;
      }
      break;
    case MatchRule::kContent:
    case MatchRule::kArchive:
      break;  // not rules of the name
    case MatchRule::kSameBytes:
      for (NameFound& one : found) {
        FoundFile& file = one.file;
        if (is_upload_itself(files, path, file, searched.file)) continue;
        // Sizes first: a file of another size is read no further.
        if (file.size == searched.size) {
          const ContentComparison comparison =
              compare_content(files, upload.full_path, path + file.name);
          if (comparison.same) {
            find.match = std::move(file);
            break;
          }
          if (!comparison.unreadable.empty()) {
            if (!find.read_failure) find.read_failure = {comparison.unreadable, comparison.error};
            continue;
          }
        }
        if (!find.differing) find.differing = std::move(file);
      }
      break;
  }
  return find;
}

// Gives the paths of the areas `list` holds that the search will look in, in file order,
// one a call, into its argument: false when there is none left.
std::function<bool(std::string&)> searched_paths(FileServices& files, Stream& list,
                                                 const std::string& upload_dir,
                                                 std::int16_t security, const SkipList& skips) {
  return [&files, &list, &upload_dir, security, &skips](std::string& path) {
    while (std::optional<AreaRecord> area = read_area_record(list)) {
      if (area_exclusion(files, *area, security, skips, path) == AreaExclusion::kNone &&
          !equal_ignoring_case(path, upload_dir)) {
        return true;
      }
    }
    return false;
  };
}

DuplicateMatch make_match(AreaRecord area, std::string pattern, FoundFile file) {
  const std::int16_t kilobytes = counted_kilobytes(file.size);
  return DuplicateMatch{.area = std::move(area),
                        .pattern = std::move(pattern),
                        .file = std::move(file),
                        .kilobytes = kilobytes,
                        .evidence = {}};
}

}  // namespace

MatchRule name_rule(const Policy& policy) {
  for (MatchRule rule : policy.match) {
    if (rule == MatchRule::kBaseName || rule == MatchRule::kWholeName ||
        rule == MatchRule::kSameBytes) {
      return rule;
    }
  }
  return MatchRule::kBaseName;
}

SkipList::SkipList(FileServices& files, const Policy& policy) : written_(policy.skip_areas) {
  for (const std::string& path : policy.skip_areas) {
    paths_.push_back(with_separator(path));
    identities_.push_back(files.identify(paths_.back()));
  }
}

bool SkipList::covers(FileServices& files, const std::string& path) const {
  std::optional<FileIdentity> identity;
  bool identified = false;
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (equal_ignoring_case(path, paths_[i])) return true;
    if (!identities_[i]) continue;
    if (!identified) {
      identity = files.identify(path);
      identified = true;
    }
    if (identity == identities_[i]) return true;
  }
  return false;
}

std::vector<std::string> SkipList::naming_no_area(FileServices& files) const {
  std::vector<bool> named(paths_.size(), false);
  std::unique_ptr<Stream> list = open_area_list(files);
  if (!list) return {};
  std::string path;
  while (std::optional<AreaRecord> area = read_area_record(*list)) {
    // Asked as of a caller who may see every area, with each item alone.
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (named[i]) continue;
      SkipList one;
      one.paths_ = {paths_[i]};
      one.identities_ = {identities_[i]};
      named[i] = area_exclusion(files, *area, std::numeric_limits<std::int16_t>::max(), one,
                                path) == AreaExclusion::kSkipSetting;
    }
  }
  list->close();
  std::vector<std::string> unnamed;
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (!named[i]) unnamed.push_back(written_[i]);
  }
  return unnamed;
}

std::vector<std::string> skip_areas_naming_nothing(FileServices& files, const Policy& policy) {
  std::vector<std::string> lines;
  if (policy.skip_areas.empty()) return lines;
  for (const std::string& item : SkipList(files, policy).naming_no_area(files)) {
    lines.push_back(std::string(kSkipAreasVariable) + ": " + in_quotes(item) +
                    " names no area of " + kAreaListName + "; it skips nothing");
  }
  return lines;
}

AreaExclusion area_exclusion(FileServices& files, const AreaRecord& area, std::int16_t security,
                             const SkipList& skips, std::string& path) {
  if (area.area_security > security) return AreaExclusion::kCallerSecurity;
  if (is_blank_area(area)) return AreaExclusion::kBlankPath;
  path = with_separator(area.area_path);
  if (skips.covers(files, path)) return AreaExclusion::kSkipSetting;
  return AreaExclusion::kNone;
}

std::optional<std::string> area_is_searched(FileServices& files, const AreaRecord& area,
                                            const UploadEntry& upload, const UserCounters& counters,
                                            const Policy& policy) {
  std::string path;
  if (area_exclusion(files, area, counters.security, SkipList(files, policy), path) !=
          AreaExclusion::kNone ||
      is_upload_directory(files, path, upload, files.identify(upload.upload_dir))) {
    return std::nullopt;
  }
  return path;
}

std::vector<SearchResult> find_duplicates(FileServices& files,
                                          std::span<const UploadEntry* const> uploads,
                                          const UserCounters& counters, const Policy& policy) {
  std::vector<SearchResult> results(uploads.size());
  if (uploads.empty()) return results;
  std::unique_ptr<Stream> list = open_area_list(files);
  if (!list) {
    for (SearchResult& result : results) result.area_list_denied = true;
    return results;
  }
  const MatchRule rule = name_rule(policy);
  // Each upload is one name of the batch, active until its search ends.
  std::vector<Searched> searched(uploads.size());
  NameBatch batch;
  // The uploads by the text of their directory, which no area of the same text is searched
  // for.
  std::unordered_map<std::string, std::vector<std::uint32_t>, FoldedTextHash, FoldedTextEqual>
      by_directory;
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const UploadEntry& upload = *uploads[i];
    Searched& one = searched[i];
    one.upload = &upload;
    if (rule == MatchRule::kSameBytes) {
      std::optional<FoundFile> own = file_named(files, upload.upload_dir, upload.file_name);
      if (!own) results[i].upload_unreadable = true;
      if (own) one.size = own->size;
    }
    one.directory = files.identify(upload.upload_dir);
    one.file = files.identify(upload.full_path);
    // The name rule looks for NAME.* with the whole name, and takes only the name itself.
    const std::uint32_t index = batch.add(
        rule == MatchRule::kWholeName ? upload.file_name : upload.base_name, one.directory);
    if (results[i].upload_unreadable) batch.set_active(index, false);
    by_directory[upload.upload_dir].push_back(index);
  }
  const SkipList skips(files, policy);
  // Services that list ahead get every directory the walk will look in, once, first.
  if (lists_ahead(files)) {
    if (std::unique_ptr<Stream> ahead = open_area_list(files)) {
      list_ahead(files, searched_paths(files, *ahead, uploads.front()->upload_dir,
                                       counters.security, skips));
      ahead->close();
    }
  }
  const NameMatches matches =
      rule == MatchRule::kBaseName ? NameMatches::kFirst : NameMatches::kEvery;
  std::string path;
  std::vector<NameFound> found;
  std::vector<std::uint32_t> set_aside;
  while (!batch.active().empty()) {
    std::optional<AreaRecord> area = read_area_record(*list);
    if (!area) break;
    if (area_exclusion(files, *area, counters.security, skips, path) != AreaExclusion::kNone) {
      continue;
    }
    // Not searched for the uploads of this directory's text.
    set_aside.clear();
    if (auto same = by_directory.find(path); same != by_directory.end()) {
      for (std::uint32_t index : same->second) {
        if (batch.is_active(index)) set_aside.push_back(index);
        batch.set_active(index, false);
      }
    }
    found.clear();
    search_names(files, path, batch, matches, found);
    // The files of each upload side by side, each upload's in directory order.
    std::stable_sort(found.begin(), found.end(),
                     [](const NameFound& a, const NameFound& b) { return a.index < b.index; });
    for (auto begin = found.begin(); begin != found.end();) {
      const std::uint32_t index = begin->index;
      auto end = std::find_if(begin, found.end(),
                              [index](const NameFound& one) { return one.index != index; });
      std::string pattern = path + std::string(batch.name(index)) + std::string(kAnyExtension);
      AreaFind find =
          judge_area(files, path, pattern, std::span<NameFound>(begin, end), searched[index], rule);
      begin = end;
      SearchResult& result = results[index];
      if (find.match) {
        result.duplicate = make_match(*area, std::move(pattern), std::move(*find.match));
        result.differing.reset();
        batch.set_active(index, false);
      } else if (find.differing && !result.differing) {
        result.differing = make_match(*area, std::move(pattern), std::move(*find.differing));
      }
      if (!find.match && find.read_failure && !result.read_failure) {
        result.read_failure = std::move(find.read_failure);
      }
    }
    for (std::uint32_t index : set_aside) batch.set_active(index, true);
  }
  list->close();
  return results;
}

SearchResult find_duplicate(FileServices& files, const UploadEntry& upload,
                            const UserCounters& counters, const Policy& policy) {
  const UploadEntry* one[] = {&upload};
  return std::move(find_duplicates(files, one, counters, policy).front());
}

std::string found_path(const DuplicateMatch& match) {
  const std::size_t separator = match.pattern.find_last_of("\\/");
  return (separator == std::string::npos ? std::string() : match.pattern.substr(0, separator + 1)) +
         match.file.name;
}

}  // namespace morvelix
