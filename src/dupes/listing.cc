// The listing rewrite. The new listing and the backup are each written to a temporary file
// in the upload directory and flushed to disk before they are put in place by an atomic
// replace, all under the directory's lock, so files.bbs is never missing or half written.
#include "dupes/listing.h"

#include <array>
#include <memory>

#include "data/temporary_file.h"
#include "data/text_rules.h"
#include "data/whole_file.h"

namespace morvelix {

namespace {

// How long a rewrite waits for another node's rewrite in the same directory.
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

}  // namespace

std::string listing_path(std::string_view directory) {
  return std::string(directory) + kListingName;
}

std::string backup_path(std::string_view directory) { return std::string(directory) + kBackupName; }

bool is_listing_entry(std::string_view line, std::string_view file_name) {
  // An empty name would make every line that begins with a blank an entry.
  if (file_name.empty() || !starts_with_ignoring_case(line, file_name)) return false;
  if (line.size() == file_name.size()) return true;
  char next = line[file_name.size()];
  return next == ' ' || next == '\t';
}

ListingResult rewrite_listing(FileServices& files, std::string_view upload_dir,
                              std::string_view file_name, const BeforeReplace& before_replace) {
  // Another node may be rewriting the same listing; after the wait this one goes on alone.
  std::unique_ptr<Lock> lock = files.lock_directory(upload_dir, kListingLockWaitMs);
  const std::string listing = listing_path(upload_dir);
  const std::string backup = backup_path(upload_dir);

  std::unique_ptr<Stream> old_lines = files.open(listing, OpenMode::kTextRead);
  if (!old_lines) return ListingResult::kNoListing;
  TemporaryFile new_listing(files);
  if (!new_listing.create(upload_dir, OpenMode::kTextWrite)) return ListingResult::kFailed;
  bool written = copy_kept_lines(*old_lines, new_listing.stream(), file_name);
  old_lines->close();
  if (!written || !new_listing.finish()) return ListingResult::kFailed;

  std::unique_ptr<Stream> old_bytes = files.open(listing, OpenMode::kBinaryRead);
  if (!old_bytes) return ListingResult::kFailed;
  TemporaryFile old_listing(files);
  if (!old_listing.create(upload_dir, OpenMode::kBinaryUpdate)) return ListingResult::kFailed;
  written = copy_bytes(*old_bytes, old_listing.stream());
  old_bytes->close();
  if (!written || !old_listing.finish()) return ListingResult::kFailed;
  if (before_replace) {
    // The lines that go, by the bytes of the old listing and the new one, whatever rule
    // the copy applied.
    std::optional<std::string> before = read_whole_file(files, old_listing.path());
    std::optional<std::string> after = read_whole_file(files, new_listing.path());
    if (!before || !after || !before_replace(removed_blocks(*before, *after))) {
      return ListingResult::kFailed;
    }
  }
  if (!old_listing.put_in_place(backup)) return ListingResult::kFailed;
  if (!new_listing.put_in_place(listing)) return ListingResult::kFailed;
  return ListingResult::kRewritten;
}

std::optional<int> count_listing_entries(FileServices& files, std::string_view upload_dir,
                                         std::string_view file_name) {
  std::unique_ptr<Stream> lines = files.open(listing_path(upload_dir), OpenMode::kTextRead);
  if (!lines) return std::nullopt;
  int entries = 0;
  std::string_view line;
  while (lines->read_line(line)) {
    if (is_listing_entry(strip_line_end(line), file_name)) ++entries;
  }
  lines->close();
  return entries;
}

}  // namespace morvelix
