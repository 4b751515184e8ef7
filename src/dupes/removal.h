// The removal of one duplicate upload: its entries leave its directory's files.bbs (the
// listing as it was kept as files.bak) and the upload is deleted. Nothing is shown and
// nothing waits here; the run tells the caller around it.
#ifndef MORVELIX_DUPES_REMOVAL_H_
#define MORVELIX_DUPES_REMOVAL_H_

#include <span>
#include <string>

#include "data/file_services.h"
#include "dupes/listing.h"
#include "dupes/log_scan.h"

namespace morvelix {

// What became of the upload's file.
enum class UploadFate {
  kDeleted,     // it is gone
  kKept,        // it is one of the host's own files, the listing or the backup
  kNotDeleted,  // the delete failed
};

// What a removal did.
struct Removal {
  ListingResult listing = ListingResult::kNoListing;
  UploadFate upload = UploadFate::kNotDeleted;
};

// Removes `upload`: the listing rewrite, then the delete, whatever became of the listing.
// The upload is not deleted when it is, under whatever spelling, one of `kept_files` (the
// host's own files) or the listing or backup of its directory.
Removal remove_upload(FileServices& files, const UploadEntry& upload,
                      std::span<const std::string> kept_files = {});

}  // namespace morvelix

#endif  // MORVELIX_DUPES_REMOVAL_H_
