// The removal: the upload is looked at first; the witness and, with a quarantine, the move
// come from inside the rewrite, just before the new listing goes in place (or, without a
// listing, before the upload is touched); only a rewritten (or absent) listing lets the
// upload go.
#include "dupes/removal.h"

#include <cerrno>
#include <optional>

#include "dupes/upload_directory.h"
#include "platform/directory.h"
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

// `removal` stopped at `outcome`, the DOS path `path` with its Linux path and `error`.
Removal& stopped_at(FileServices& files, Removal& removal, RemovalOutcome outcome,
                    const std::string& path, int error) {
  removal.outcome = outcome;
  removal.failed_path = path;
  removal.failed_linux_path = path.empty() ? "" : files.linux_path_of(path).value_or("");
  removal.error = error;
  return removal;
}

Removal kept(FileServices& files, RemovalOutcome outcome, const std::string& path, int error) {
  Removal removal;
  return stopped_at(files, removal, outcome, path, error);
}

// The move into the quarantine, under its lock: 0 or the errno of the failure.
int move_to_quarantine(FileServices& files, const QuarantineMove& move) {
  std::unique_ptr<Lock> lock =
      files.lock_directory(linux_parent_directory(move.target_linux_path), kQuarantineLockWaitMs);
  if (!lock) return files.last_error() != 0 ? files.last_error() : ETIMEDOUT;
  return move_file(move.upload_linux_path, move.target_linux_path);
}

}  // namespace

Removal remove_upload(FileServices& files, const UploadEntry& upload,
                      std::span<const std::string> kept_files, const RemovalWitness& witness,
                      const std::optional<QuarantineMove>& quarantine) {
  const bool regular_file = files.size_of(upload.full_path).has_value();
  std::optional<FileIdentity> identity = files.identify(upload.full_path);
  if (!regular_file || !identity) {
    return kept(files, RemovalOutcome::kUploadMissing, upload.full_path, files.last_error());
  }
  if (is_kept_file(files, upload, *identity, kept_files)) {
    return kept(files, RemovalOutcome::kHostFile, upload.full_path, 0);
  }
  if (!is_upload_directory(files, upload.upload_dir)) {
    return kept(files, RemovalOutcome::kNotUploadDirectory, upload.upload_dir, 0);
  }

  Removal removal;
  bool witnessed = false;
  bool stopped = false;  // by begin_changes, before any change
  auto stop = [&](RemovalOutcome outcome, int error) {
    stopped_at(files, removal, outcome, upload.full_path, error);
    stopped = true;
    return false;
  };
  // The first change: false when the upload could not go to the quarantine, or its record
  // not to the disk.
  auto begin_changes = [&](const std::vector<ListingBlock>& blocks) {
    witnessed = true;
    if (witness && !witness(blocks)) return stop(RemovalOutcome::kNotJournalled, 0);
    if (!quarantine) return true;
    // The charge is the file about to go: its size now, not at the search.
    const std::optional<std::int64_t> size = files.size_of(upload.full_path);
    if (!size) return stop(RemovalOutcome::kUploadMissing, files.last_error());
    if (const int error = move_to_quarantine(files, *quarantine); error != 0) {
      stop(RemovalOutcome::kNotMoved, error);
      removal.failed_linux_path = quarantine->upload_linux_path;
      return false;
    }
    removal.size = *size;
    removal.quarantined = true;
    return true;
  };
  removal.listing = rewrite_listing(files, upload.upload_dir, upload.file_name, begin_changes);
  if (stopped) return removal;
  if (removal.listing.result == ListingResult::kFailed) {
    // An upload already in the quarantine goes back, since its entry stays listed.
    if (removal.quarantined &&
        move_file(quarantine->target_linux_path, quarantine->upload_linux_path) == 0) {
      removal.quarantined = false;
    }
    if (!removal.quarantined) {
      removal.size = 0;
      return stopped_at(files, removal, RemovalOutcome::kListingKept, removal.listing.path,
                        removal.listing.error);
    }
  }
  if (!witnessed && !begin_changes({})) return removal;
  if (removal.quarantined) {
    removal.outcome = RemovalOutcome::kRemoved;
    return removal;
  }
  std::optional<std::int64_t> size = files.size_of(upload.full_path);
  if (!size || !files.remove(upload.full_path)) {
    return stopped_at(files, removal, RemovalOutcome::kNotDeleted, upload.full_path,
                      files.last_error());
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
    case RemovalOutcome::kNotUploadDirectory:
      return "not-an-upload-directory";
    case RemovalOutcome::kListingKept:
      return "listing-kept";
    case RemovalOutcome::kNotDeleted:
      return "not-deleted";
    case RemovalOutcome::kNotMoved:
      return "not-moved";
    case RemovalOutcome::kNotJournalled:
      return "not-journalled";
  }
  return "removed";
}

}  // namespace morvelix
