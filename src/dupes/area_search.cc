// The area search. FILES.RA is read afresh for every upload; each area that passes the tests
// is asked, through the file services' find-first, for a regular file of the upload's base
// name under any extension.
#include "dupes/area_search.h"

#include <cstdint>

#include "data/text_rules.h"

namespace morvelix {

namespace {

constexpr std::string_view kAnyExtension = ".*";

// A path the host writes ends in a separator already when its last byte is one.
bool ends_in_separator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// The tests of area_is_searched, with the upload directory's identity found once per search.
std::optional<std::string> passes_tests(FileServices& files, const AreaRecord& area,
                                        const UploadEntry& upload,
                                        const std::optional<FileIdentity>& upload_identity,
                                        const UserCounters& counters) {
  if (area.area_security > counters.security) return std::nullopt;
  // The path must sort after " ", bytes unsigned: a first byte above blank, or a blank with
  // more after it.
  const std::string& text = area.area_path;
  if (text.empty()) return std::nullopt;
  auto first = static_cast<unsigned char>(text[0]);
  if (first < ' ' || (first == ' ' && text.size() == 1)) return std::nullopt;
  std::string path = text;
  if (!ends_in_separator(path)) path.push_back('\\');
  if (equal_ignoring_case(path, upload.upload_dir)) return std::nullopt;
  // Another spelling of the upload directory would find the upload itself.
  if (upload_identity && files.identify(path) == upload_identity) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> area_is_searched(FileServices& files, const AreaRecord& area,
                                            const UploadEntry& upload,
                                            const UserCounters& counters) {
  return passes_tests(files, area, upload, files.identify(upload.upload_dir), counters);
}

SearchResult find_duplicate(FileServices& files, const UploadEntry& upload,
                            const UserCounters& counters) {
  std::unique_ptr<Stream> list = open_area_list(files);
  if (!list) return SearchResult{.area_list_denied = true, .duplicate = std::nullopt};
  const std::optional<FileIdentity> upload_identity = files.identify(upload.upload_dir);
  SearchResult result;
  while (std::optional<AreaRecord> area = read_area_record(*list)) {
    std::optional<std::string> path = passes_tests(files, *area, upload, upload_identity, counters);
    if (!path) continue;
    std::string pattern = *path + upload.base_name + std::string(kAnyExtension);
    std::optional<FoundFile> found = files.find_first(pattern);
    if (!found) continue;
    const std::int16_t kilobytes = counted_kilobytes(found->size);
    result.duplicate = DuplicateMatch{.area = std::move(*area),
                                      .pattern = std::move(pattern),
                                      .file = std::move(*found),
                                      .kilobytes = kilobytes};
    break;
  }
  list->close();
  return result;
}

}  // namespace morvelix
