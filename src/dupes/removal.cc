// The removal: the witness, then the move to the quarantine, the listing rewrite and the
// delete. The witness is told from inside the rewrite, just before the new listing goes in
// place, or, when the rewrite never gets that far, before the upload is touched.
#include "dupes/removal.h"

#include <optional>

#include "platform/file_move.h"

namespace morvelix {

namespace {

// Whether the upload is one of `kept_files`, or its directory's listing or backup: a
// log entry naming another program's file (or the listing) as an upload must not make the
// program delete it.
bool is_kept_file(FileServices& files, const UploadEntry& upload,
                  std::span<const std::string> kept_files) {
  std::optional<FileIdentity> identity = files.identify(upload.full_path);
  if (!identity) return false;
  for (const std::string& path :
       {listing_path(upload.upload_dir), backup_path(upload.upload_dir)}) {
    if (files.identify(path) == identity) return true;
  }
  for (const std::string& path : kept_files) {
    if (files.identify(path) == identity) return true;
  }
  return false;
}

}  // namespace

Removal remove_upload(FileServices& files, const UploadEntry& upload,
                      std::span<const std::string> kept_files, const RemovalWitness& witness,
                      const std::optional<QuarantineMove>& quarantine) {
  Removal removal;
  const bool kept = is_kept_file(files, upload, kept_files);
  bool witnessed = false;
  // The first change: false when the upload could not go to the quarantine.
  auto begin_changes = [&](const std::vector<ListingBlock>& blocks) {
    witnessed = true;
    if (witness) witness(blocks);
    if (!quarantine || kept) return true;
    removal.move_error = move_file(quarantine->upload_path, quarantine->target);
    removal.upload = removal.move_error == 0 ? UploadFate::kQuarantined : UploadFate::kNotMoved;
    return removal.move_error == 0;
  };
  removal.listing = rewrite_listing(files, upload.upload_dir, upload.file_name, begin_changes);
  if (!witnessed && !begin_changes({})) return removal;
  if (removal.upload == UploadFate::kNotMoved) return removal;
  if (kept) {
    removal.upload = UploadFate::kKept;
  } else if (!quarantine) {
    removal.upload =
        files.remove(upload.full_path) ? UploadFate::kDeleted : UploadFate::kNotDeleted;
  }
  return removal;
}

}  // namespace morvelix
