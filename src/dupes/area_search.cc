// The area search. FILES.RA is read afresh for every upload; each area that passes the tests
// is asked, through the file services' find-first, for a regular file of the upload's base
// name under any extension; the stricter rules look further among those files.
#include "dupes/area_search.h"

#include <cstdint>
#include <functional>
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
  std::optional<FoundFile> differing;  // the same base name but other bytes
};

// The upload itself, reached through a link in an area (a symbolic or a hard one), is no
// duplicate of itself.
bool is_upload_itself(FileServices& files, const std::string& path, const FoundFile& file,
                      const std::optional<FileIdentity>& upload_file) {
  return upload_file && files.identify(path + file.name) == upload_file;
}

// Looks in the area at `path` (ending in a separator, its text not the upload directory's);
// `pattern` gets the pattern asked. `upload_size` is the upload's own size, for the rule of
// the same bytes; `upload_file` its identity on disk. Nothing when the area is the upload
// directory under another spelling (`upload_identity`), which would find the upload itself.
std::optional<AreaFind> look_in_area(FileServices& files, const std::string& path,
                                     const UploadEntry& upload, MatchRule rule,
                                     std::int64_t upload_size,
                                     const std::optional<FileIdentity>& upload_identity,
                                     const std::optional<FileIdentity>& upload_file,
                                     std::string& pattern) {
  AreaFind find;
  if (rule == MatchRule::kBaseName) {
    // The directory's identity and its find-first answer from one look at it.
    pattern = path + upload.base_name + std::string(kAnyExtension);
    DirectorySearch search = files.search_directory(pattern, upload_identity);
    if (upload_identity && search.directory == upload_identity) return std::nullopt;
    find.match = std::move(search.file);
  } else if (upload_identity && files.identify(path) == upload_identity) {
    return std::nullopt;
  }
  switch (rule) {
    case MatchRule::kBaseName:
      if (find.match && is_upload_itself(files, path, *find.match, upload_file)) {
        find.match.reset();
        for (FoundFile& file : files.find_all(pattern)) {
          if (is_upload_itself(files, path, file, upload_file)) continue;
          find.match = std::move(file);
          break;
        }
      }
      break;
    case MatchRule::kWholeName:
      pattern = path + upload.file_name + std::string(kAnyExtension);
      find.match = file_named(files, path, upload.file_name);
      if (find.match && is_upload_itself(files, path, *find.match, upload_file)) find.match.reset();
      break;
    case MatchRule::kSameBytes:
      pattern = path + upload.base_name + std::string(kAnyExtension);
      for (FoundFile& file : files.find_all(pattern)) {
        if (is_upload_itself(files, path, file, upload_file)) continue;
        // Sizes first: a file of another size is read no further.
        if (file.size == upload_size && same_content(files, upload.full_path, path + file.name)) {
          find.match = std::move(file);
          break;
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
                                                 const UploadEntry& upload, std::int16_t security,
                                                 const SkipList& skips) {
  return [&files, &list, &upload, security, &skips](std::string& path) {
    while (std::optional<AreaRecord> area = read_area_record(list)) {
      if (area_exclusion(files, *area, security, skips, path) == AreaExclusion::kNone &&
          !equal_ignoring_case(path, upload.upload_dir)) {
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
                        .kilobytes = kilobytes};
}

}  // namespace

SkipList::SkipList(FileServices& files, const Policy& policy) {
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

AreaExclusion area_exclusion(FileServices& files, const AreaRecord& area, std::int16_t security,
                             const SkipList& skips, std::string& path) {
  if (area.area_security > security) return AreaExclusion::kCallerSecurity;
  // The path must sort after " ", bytes unsigned: a first byte above blank, or a blank with
  // more after it.
  const std::string& text = area.area_path;
  if (text.empty()) return AreaExclusion::kBlankPath;
  auto first = static_cast<unsigned char>(text[0]);
  if (first < ' ' || (first == ' ' && text.size() == 1)) return AreaExclusion::kBlankPath;
  path = with_separator(text);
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

SearchResult find_duplicate(FileServices& files, const UploadEntry& upload,
                            const UserCounters& counters, const Policy& policy) {
  std::unique_ptr<Stream> list = open_area_list(files);
  SearchResult result;
  if (!list) {
    result.area_list_denied = true;
    return result;
  }
  std::int64_t upload_size = 0;
  if (policy.match == MatchRule::kSameBytes) {
    std::optional<FoundFile> own = file_named(files, upload.upload_dir, upload.file_name);
    if (!own) {
      list->close();
      result.upload_unreadable = true;
      return result;
    }
    upload_size = own->size;
  }
  const std::optional<FileIdentity> upload_identity = files.identify(upload.upload_dir);
  const std::optional<FileIdentity> upload_file = files.identify(upload.full_path);
  const SkipList skips(files, policy);
  // Services that list ahead get every directory the walk will look in, once, first.
  if (files.lists_ahead()) {
    if (std::unique_ptr<Stream> ahead = open_area_list(files)) {
      files.list_ahead(searched_paths(files, *ahead, upload, counters.security, skips));
      ahead->close();
    }
  }
  std::string path;
  while (std::optional<AreaRecord> area = read_area_record(*list)) {
    if (area_exclusion(files, *area, counters.security, skips, path) != AreaExclusion::kNone ||
        equal_ignoring_case(path, upload.upload_dir)) {
      continue;
    }
    std::string pattern;
    std::optional<AreaFind> found = look_in_area(files, path, upload, policy.match, upload_size,
                                                 upload_identity, upload_file, pattern);
    if (!found) continue;
    AreaFind& find = *found;
    if (find.match) {
      result.duplicate = make_match(std::move(*area), std::move(pattern), std::move(*find.match));
      result.differing.reset();
      break;
    }
    if (find.differing && !result.differing) {
      result.differing =
          make_match(std::move(*area), std::move(pattern), std::move(*find.differing));
    }
  }
  list->close();
  return result;
}

std::string found_path(const DuplicateMatch& match) {
  const std::size_t separator = match.pattern.find_last_of("\\/");
  return (separator == std::string::npos ? std::string() : match.pattern.substr(0, separator + 1)) +
         match.file.name;
}

}  // namespace morvelix
