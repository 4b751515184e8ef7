// The removal: the listing is rewritten first, then the upload is deleted, whatever became
// of the listing.
#include "dupes/removal.h"

#include <optional>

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
                      std::span<const std::string> kept_files) {
  Removal removal;
  removal.listing = rewrite_listing(files, upload.upload_dir, upload.file_name);
  if (is_kept_file(files, upload, kept_files)) {
    removal.upload = UploadFate::kKept;
  } else {
    removal.upload =
        files.remove(upload.full_path) ? UploadFate::kDeleted : UploadFate::kNotDeleted;
  }
  return removal;
}

}  // namespace morvelix
