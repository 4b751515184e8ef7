// The area search. FILES.RA is read afresh for every upload; each area that passes the tests
// is asked, through the file services' find-first, for a regular file of the upload's base
// name under any extension. Counters wrap as the host's 16-bit words do.
#include "dupes/area_search.h"

#include <cstdint>

#include "data/text_rules.h"

namespace morvelix {

namespace {

constexpr std::int64_t kBytesPerKilobyte = 1024;
constexpr std::string_view kAnyExtension = ".*";

// `a - b` and `a + b` in 16-bit arithmetic that wraps at 65536.
std::int16_t wrapping_sub(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
}
std::int16_t wrapping_add(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a + b));
}

// The found file's size as the host's find-first reports it: a signed 32-bit number (the
// low 32 bits of a larger size).
std::int32_t found_size(const FoundFile& file) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(file.size));
}

// A path the host writes ends in a separator already when its last byte is one.
bool ends_in_separator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// The tests of area_is_searched, with the upload directory's identity found once per search.
bool passes_tests(FileServices& files, const AreaRecord& area, const UploadEntry& upload,
                  const std::optional<FileIdentity>& upload_identity, const UserCounters& counters,
                  std::string& path) {
  if (area.area_security > counters.security) return false;
  // The path must sort after " ", bytes unsigned: a first byte above blank, or a blank with
  // more after it.
  const std::string& text = area.area_path;
  if (text.empty()) return false;
  auto first = static_cast<unsigned char>(text[0]);
  if (first < ' ' || (first == ' ' && text.size() == 1)) return false;
  path = text;
  if (!ends_in_separator(path)) path.push_back('\\');
  if (equal_ignoring_case(path, upload.upload_dir)) return false;
  // Another spelling of the upload directory would find the upload itself.
  if (upload_identity && files.identify(path) == upload_identity) return false;
  return true;
}

}  // namespace

bool area_is_searched(FileServices& files, const AreaRecord& area, const UploadEntry& upload,
                      const UserCounters& counters, std::string& path) {
  return passes_tests(files, area, upload, files.identify(upload.upload_dir), counters, path);
}

SearchResult find_duplicate(FileServices& files, const UploadEntry& upload, UserCounters& counters,
                            DuplicateMatch* match) {
  std::unique_ptr<Stream> list = open_area_list(files);
  if (!list) return SearchResult::kAreaListDenied;
  const std::optional<FileIdentity> upload_identity = files.identify(upload.upload_dir);
  SearchResult result = SearchResult::kUnique;
  std::string path;
  while (std::optional<AreaRecord> area = read_area_record(*list)) {
    if (!passes_tests(files, *area, upload, upload_identity, counters, path)) continue;
    std::string pattern = path + upload.base_name + std::string(kAnyExtension);
    std::optional<FoundFile> found = files.find_first(pattern);
    if (!found) continue;
    // K is the low 16 bits of the size in whole kilobytes.
    auto kilobytes = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(found_size(*found) / kBytesPerKilobyte));
    counters.uploads = wrapping_sub(counters.uploads, 1);
    counters.upload_kb = wrapping_sub(counters.upload_kb, kilobytes);
    counters.today_kb = wrapping_add(counters.today_kb, kilobytes);
    if (match) {
      match->area = std::move(*area);
      match->pattern = std::move(pattern);
      match->file = std::move(*found);
      match->kilobytes = kilobytes;
    }
    result = SearchResult::kDuplicate;
    break;
  }
  list->close();
  return result;
}

}  // namespace morvelix
