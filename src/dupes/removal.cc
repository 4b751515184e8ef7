// The removal: the upload is looked at first; the witness and, with a quarantine, the move
// come from inside the rewrite, just before the new listing goes in place (or, without a
// listing, before the upload is touched); only a rewritten (or absent) listing lets the
// upload go.
#include "dupes/removal.h"

#include <optional>

#include "platform/file_move.h"

namespace morvelix {

namespace {

// Whether the upload is one of `kept_files`, or its directory's listing or backup: a
// log entry naming another program's file (or the listing) as an upload must not make the
// program delete it.
bool is_kept_file(FileServices& files, const UploadEntry& upload, const FileIdentity& identity,
                  std::span<const std::string> kept_files) {
  for (const std::string& path :
       {listing_path(upload.upload_dir), backup_path(upload.upload_dir)}) {
    if (files.identify(path) == identity) return true;
  }
  for (const std::string& path : kept_files) {
    if (files.identify(path) == identity) return true;
  }
  return false;
}

Removal kept(RemovalOutcome outcome, std::string path, int error) {
  Removal removal;
  removal.outcome = outcome;
  removal.failed_path = std::move(path);
  removal.error = error;
  return removal;
}

}  // namespace

Removal remove_upload(FileServices& files, const UploadEntry& upload,
                      std::span<const std::string> kept_files, const RemovalWitness& witness,
                      const std::optional<QuarantineMove>& quarantine) {
  const bool regular_file = files.size_of(upload.full_path).has_value();
  std::optional<FileIdentity> identity = files.identify(upload.full_path);
  if (!regular_file || !identity) {
    return kept(RemovalOutcome::kUploadMissing, upload.full_path, files.last_error());
  }
  if (is_kept_file(files, upload, *identity, kept_files)) {
    return kept(RemovalOutcome::kHostFile, upload.full_path, 0);
  }

  Removal removal;
  bool witnessed = false;
  // The first change: false when the upload could not go to the quarantine.
  auto begin_changes = [&](const std::vector<ListingBlock>& blocks) {
    witnessed = true;
    if (witness) witness(blocks);
    if (!quarantine) return true;
    // The charge is the file about to go: its size now, not at the search.
    removal.size = files.size_of(upload.full_path).value_or(0);
    removal.error = move_file(quarantine->upload_path, quarantine->target);
    if (removal.error != 0) {
      removal.outcome = RemovalOutcome::kNotMoved;
      removal.failed_path = quarantine->upload_path;
      return false;
    }
    removal.quarantined = true;
    return true;
  };
  removal.listing = rewrite_listing(files, upload.upload_dir, upload.file_name, begin_changes);
  if (removal.outcome == RemovalOutcome::kNotMoved) return removal;
  if (removal.listing.result == ListingResult::kFailed) {
    // An upload already in the quarantine goes back, since its entry stays listed.
    if (removal.quarantined && move_file(quarantine->target, quarantine->upload_path) == 0) {
      removal.quarantined = false;
    }
    if (!removal.quarantined) {
      removal.outcome = RemovalOutcome::kListingKept;
      removal.failed_path = removal.listing.path;
      removal.error = removal.listing.error;
      return removal;
    }
  }
  if (!witnessed && !begin_changes({})) return removal;
  if (removal.quarantined) {
    removal.outcome = RemovalOutcome::kRemoved;
    return removal;
  }
  std::optional<std::int64_t> size = files.size_of(upload.full_path);
  if (!size || !files.remove(upload.full_path)) {
    removal.outcome = RemovalOutcome::kNotDeleted;
    removal.failed_path = upload.full_path;
    removal.error = files.last_error();
    return removal;
  }
  removal.outcome = RemovalOutcome::kRemoved;
  removal.size = *size;
  return removal;
}

std::string_view removal_outcome_name(RemovalOutcome outcome) {
  switch (outcome) {
    case RemovalOutcome::kRemoved:
      return "removed";
    case RemovalOutcome::kHostFile:
      return "host-file";
    case RemovalOutcome::kUploadMissing:
      return "upload-missing";
    case RemovalOutcome::kListingKept:
      return "listing-kept";
    case RemovalOutcome::kNotDeleted:
      return "not-deleted";
    case RemovalOutcome::kNotMoved:
      return "not-moved";
  }
  return "removed";
}

}  // namespace morvelix
