// The removal of one duplicate upload: its entries leave its directory's files.bbs (the
// listing as it was kept as files.bak) and the upload is deleted, or moved to the
// quarantine. Nothing is shown and nothing waits here; the run tells the caller around it.
//
// Write-ahead: a witness is told what the removal is about to change (the lines the listing
// loses) once everything is ready and before anything changes, so that a record of it can
// reach the disk first. The upload's move to the quarantine is the first change: when it
// fails, nothing has changed.
#ifndef MORVELIX_DUPES_REMOVAL_H_
#define MORVELIX_DUPES_REMOVAL_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/file_services.h"
#include "dupes/listing.h"
#include "dupes/listing_blocks.h"
#include "dupes/log_scan.h"

namespace morvelix {

// What became of the upload's file.
enum class UploadFate {
  kDeleted,      // it is gone
  kQuarantined,  // it is in the quarantine
  kKept,         // it is one of the host's own files, the listing or the backup
  kNotDeleted,   // the delete failed
  kNotMoved,     // the move to the quarantine failed: nothing was changed
};

// What a removal did.
struct Removal {
  ListingResult listing = ListingResult::kNoListing;
  UploadFate upload = UploadFate::kNotDeleted;
  int move_error = 0;  // the errno of a failed move
};

// Where the upload goes instead of being deleted.
struct QuarantineMove {
  std::string upload_path;  // the upload's Linux path
  std::string target;       // its Linux path in the quarantine, naming no file yet
};

// Told the lines the listing is to lose (none without a listing) before the removal
// changes anything.
using RemovalWitness = std::function<void(const std::vector<ListingBlock>& blocks)>;

// Removes `upload`: the listing rewrite, then the delete, whatever became of the listing;
// with `quarantine`, the move there first instead of the delete. The upload is neither
// deleted nor moved when it is, under whatever spelling, one of `kept_files` (the host's
// own files) or the listing or backup of its directory.
Removal remove_upload(FileServices& files, const UploadEntry& upload,
                      std::span<const std::string> kept_files = {},
                      const RemovalWitness& witness = {},
                      const std::optional<QuarantineMove>& quarantine = {});

}  // namespace morvelix

#endif  // MORVELIX_DUPES_REMOVAL_H_
