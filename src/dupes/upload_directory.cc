// The upload directory's test: its own listing first, which costs one look, then the areas.
#include "dupes/upload_directory.h"

#include "data/area_list.h"
#include "dupes/listing.h"

namespace morvelix {

bool is_upload_directory(FileServices& files, std::string_view directory) {
  const std::optional<FileIdentity> identity = files.identify(directory);
  if (!identity) return false;
  if (files.size_of(listing_path(directory))) return true;
  std::unique_ptr<Stream> list = open_area_list(files);
  if (!list) return false;
  while (std::optional<AreaRecord> area = read_area_record(*list)) {
    if (!area->area_path.empty() && files.identify(area->area_path) == identity) return true;
  }
  return false;
}

}  // namespace morvelix
