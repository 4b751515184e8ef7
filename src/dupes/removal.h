// The removal of one duplicate upload: its entries leave its directory's files.bbs (the
// listing as it was kept as files.bak) and the upload is deleted, or moved to the
// quarantine. An upload counts as removed only when both happened; it is then charged back
// by its own size, read just before it goes. Nothing is shown and nothing waits here: the
// run tells the caller around it and hands on what the removal reports.
//
// Write-ahead: a witness is told what the removal is about to change (the lines the listing
// loses) once everything is ready and before anything changes, so that a record of it
// reaches the disk first; a witness that could not put its record there keeps the upload,
// and nothing changes. The upload's move to the quarantine is the first change: when it
// fails, nothing has changed.
#ifndef MORVELIX_DUPES_REMOVAL_H_
#define MORVELIX_DUPES_REMOVAL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_services.h"
#include "dupes/listing.h"
#include "dupes/listing_blocks.h"
#include "dupes/log_scan.h"

namespace morvelix {

// What became of the upload.
enum class RemovalOutcome {
  kRemoved,             // out of the listing and deleted or quarantined: to be charged back
  kHostFile,            // it is one of the host's own files, the listing or the backup: kept
  kUploadMissing,       // nothing to remove: no regular file at its path
  kNotUploadDirectory,  // its directory is no file area and holds no listing: skipped
  kListingKept,         // the listing could not be rewritten, so the upload was kept
  kNotDeleted,          // out of the listing, but the delete failed: kept, not charged
  kNotMoved,            // the move to the quarantine failed: nothing was changed
  kNotJournalled,       // its record could not be put on the disk: nothing was changed
};

// What a removal did, and for a kept upload where it stopped.
struct Removal {
  RemovalOutcome outcome = RemovalOutcome::kUploadMissing;
  bool quarantined = false;       // removed by the move to the quarantine
  ListingRewrite listing;         // the rewrite (kNoListing when it did not run)
  std::string failed_path;        // the DOS path a failed step concerned
  std::string failed_linux_path;  // the Linux path it names ("" when no drive maps it)
  int error = 0;                  // the errno it met
  std::int64_t size = 0;          // the upload's own size, for kRemoved
};

// Where the upload goes instead of being deleted.
struct QuarantineMove {
  std::string upload_linux_path;  // the upload's Linux path
  std::string target_linux_path;  // its Linux path in the quarantine, naming no file yet
};

// How long the move waits for the quarantine's lock, which another node's clean-up of
// its stale copies may hold.
inline constexpr int kQuarantineLockWaitMs = 60000;

// Told the lines the listing is to lose (none without a listing) before the removal
// changes anything: false when its record may not be on the disk, which keeps the upload.
using RemovalWitness = std::function<bool(const std::vector<ListingBlock>& blocks)>;

// Removes `upload`: the listing rewrite, then the delete; with `quarantine`, the move there
// instead, as the first change. The upload is kept, and its listing left alone, when it is
// not there or is, under whatever spelling, one of `kept_files` (the host's own files) or
// the listing or backup of its directory, and when its directory is no upload directory
// (dupes/upload_directory.h); it is kept when the listing cannot be rewritten (no listing
// at all is no hindrance) and when `witness` answers false.
Removal remove_upload(FileServices& files, const UploadEntry& upload,
                      std::span<const std::string> kept_files = {},
                      const RemovalWitness& witness = {},
                      const std::optional<QuarantineMove>& quarantine = {});

// The name the journal and the sysop's messages give `outcome`: "removed", "host-file",
// "upload-missing", "not-an-upload-directory", "listing-kept", "not-deleted", "not-moved",
// "not-journalled".
std::string_view removal_outcome_name(RemovalOutcome outcome);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_REMOVAL_H_
