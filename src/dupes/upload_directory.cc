// The upload directory's test: the listing first, which is one look, and only without one
// the areas of FILES.RA, each compared by identity.
#include "dupes/upload_directory.h"

#include "data/area_list.h"
#include "dupes/listing.h"

namespace morvelix {

std::optional<std::string> area_at(FileServices& files, const FileIdentity& directory) {
  std::unique_ptr<Stream> list = open_area_list(files);
  if (!list) return std::nullopt;
  while (std::optional<AreaRecord> area = read_area_record(*list)) {
    if (!area->area_path.empty() && files.identify(area->area_path) == directory) {
      return area->area_path;
    }
  }
  return std::nullopt;
}

bool is_upload_directory(FileServices& files, std::string_view upload_dir) {
  std::optional<FileIdentity> directory = files.identify(upload_dir);
  if (!directory) return false;
  std::string dir(upload_dir);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  if (files.size_of(listing_path(dir))) return true;
  return area_at(files, *directory).has_value();
}

}  // namespace morvelix
