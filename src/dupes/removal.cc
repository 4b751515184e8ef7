// The duplicate removal. The new listing and the backup are each written to a temporary file
// in the upload directory and flushed to disk before they are put in place by an atomic
// replace, all under the directory's lock, so files.bbs is never missing or half written.
#include "dupes/removal.h"

#include <array>
#include <optional>
#include <string>

#include "data/temporary_file.h"
#include "data/text_rules.h"

namespace morvelix {

namespace {

// How long a removal waits for another node's removal in the same directory.
constexpr int kListingLockWaitMs = 10000;
constexpr std::size_t kCopyBlockSize = 64 * 1024;

// Writes the lines of `listing` that are not entries of `file_name` to `out`, in text
// mode: false when a read or a write failed (a listing read only in part is no listing).
bool copy_kept_lines(Stream& listing, Stream& out, std::string_view file_name) {
  std::string_view line;
  while (listing.read_line(line)) {
    if (is_listing_entry(strip_line_end(line), file_name)) continue;
    if (!out.write(line)) return false;
  }
  return !listing.failed();
}

// Copies `from` to `to` byte for byte: false when a read or a write failed.
bool copy_bytes(Stream& from, Stream& to) {
  std::array<char, kCopyBlockSize> block;
  while (std::size_t got = from.read(block.data(), block.size())) {
    if (!to.write(std::string_view(block.data(), got))) return false;
  }
  return !from.failed();
}

// Whether the upload is one of `kept_files`, or its directory's listing or backup: a
// log entry naming another program's file (or the listing) as an upload must not make the
// program delete it.
bool is_kept_file(FileServices& files, const UploadEntry& upload,
                  std::span<const std::string> kept_files) {
  std::optional<FileIdentity> identity = files.identify(upload.full_path);
  if (!identity) return false;
  for (const std::string& name : {std::string(kListingName), std::string(kBackupName)}) {
    if (files.identify(upload.upload_dir + name) == identity) return true;
  }
  for (const std::string& path : kept_files) {
    if (files.identify(path) == identity) return true;
  }
  return false;
}

}  // namespace

bool is_listing_entry(std::string_view line, std::string_view file_name) {
  // An empty name would make every line that begins with a blank an entry.
  if (file_name.empty() || !starts_with_ignoring_case(line, file_name)) return false;
  if (line.size() == file_name.size()) return true;
  char next = line[file_name.size()];
  return next == ' ' || next == '\t';
}

ListingResult rewrite_listing(FileServices& files, std::string_view upload_dir,
                              std::string_view file_name) {
  // Another node may be rewriting the same listing; after the wait this one goes on alone.
  std::unique_ptr<Lock> lock = files.lock_directory(upload_dir, kListingLockWaitMs);
  const std::string listing_path = std::string(upload_dir) + kListingName;
  const std::string backup_path = std::string(upload_dir) + kBackupName;

  std::unique_ptr<Stream> listing = files.open(listing_path, OpenMode::kTextRead);
  if (!listing) return ListingResult::kNoListing;
  TemporaryFile new_listing(files);
  if (!new_listing.create(upload_dir, OpenMode::kTextWrite)) return ListingResult::kFailed;
  bool written = copy_kept_lines(*listing, new_listing.stream(), file_name);
  listing->close();
  if (!written || !new_listing.finish()) return ListingResult::kFailed;

  std::unique_ptr<Stream> old_bytes = files.open(listing_path, OpenMode::kBinaryRead);
  if (!old_bytes) return ListingResult::kFailed;
  TemporaryFile backup(files);
  if (!backup.create(upload_dir, OpenMode::kBinaryUpdate)) return ListingResult::kFailed;
  written = copy_bytes(*old_bytes, backup.stream());
  old_bytes->close();
  if (!written || !backup.finish() || !backup.put_in_place(backup_path)) {
    return ListingResult::kFailed;
  }
  if (!new_listing.put_in_place(listing_path)) return ListingResult::kFailed;
  return ListingResult::kRewritten;
}

void remove_duplicate(const UploadEntry& upload, StatusScreen& screen, Clock& clock,
                      FileServices& files, bool& dup_handled,
                      std::span<const std::string> kept_files) {
  screen.show_duplicate_notice();
  clock.pause(kPauseSeconds);
  dup_handled = true;
  // The counters are corrected already, so the upload goes whatever became of the listing.
  rewrite_listing(files, upload.upload_dir, upload.file_name);
  if (!is_kept_file(files, upload, kept_files)) files.remove(upload.full_path);
  screen.clear_notice();
}

}  // namespace morvelix
