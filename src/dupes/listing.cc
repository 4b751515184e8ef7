// The listing rewrite. The listing is read whole as bytes; the new listing and the backup
// are each written to a temporary file beside it, given the listing's owner and mode and
// flushed to disk, and put in place by an atomic replace once the listing is seen to be as
// it was read, all under the directory's lock, so files.bbs is never missing, half
// written or without a line the host appended meanwhile.
#include "dupes/listing.h"

#include <memory>
#include <optional>

#include "data/temporary_file.h"
#include "data/text_rules.h"
#include "data/whole_file.h"
#include "dupes/listing_blocks.h"

namespace morvelix {

namespace {

// How many times a listing that changed under the rewrite is read again.
constexpr int kRewriteAttempts = 5;

// A failed rewrite at `step` on `path`.
ListingRewrite failure(ListingStep step, std::string path, int error) {
  ListingRewrite rewrite;
  rewrite.result = ListingResult::kFailed;
  rewrite.failed_step = step;
  rewrite.path = std::move(path);
  rewrite.error = error;
  return rewrite;
}

// A temporary file in `directory` holding `bytes`, with the attributes of `model`, flushed
// to disk; nothing, with `failed` set, when a step failed.
std::unique_ptr<TemporaryFile> write_temporary(FileServices& files, std::string_view directory,
                                               std::string_view bytes, const std::string& model,
                                               std::optional<ListingRewrite>& failed) {
  auto file = std::make_unique<TemporaryFile>(files);
  if (!file->create(directory, OpenMode::kBinaryUpdate)) {
    failed = failure(ListingStep::kWrite, std::string(directory), files.last_error());
    return nullptr;
  }
  const int write_error = file->stream().write(bytes) ? 0 : file->stream().error();
  if (write_error != 0 || !file->finish()) {
    failed =
        failure(ListingStep::kWrite, file->path(), write_error != 0 ? write_error : file->error());
    return nullptr;
  }
  if (!files.copy_attributes(model, file->path())) {
    failed = failure(ListingStep::kAttributes, file->path(), files.last_error());
    return nullptr;
  }
  return file;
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

bool is_continuation_line(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '+' ||
                           line.front() == '|');
}

KeptLines drop_entries(std::string_view listing, std::string_view file_name) {
  KeptLines kept;
  kept.bytes.reserve(listing.size());
  bool in_dropped_entry = false;
  for (std::string_view line : split_listing_lines(listing)) {
    const std::string_view text = strip_line_end(line);
    in_dropped_entry =
        is_listing_entry(text, file_name) || (in_dropped_entry && is_continuation_line(text));
    if (in_dropped_entry) {
      ++kept.dropped;
    } else {
      kept.bytes += line;
    }
  }
  return kept;
}

ListingRewrite rewrite_listing(FileServices& files, std::string_view upload_dir,
                               std::string_view file_name, const BeforeReplace& before_replace) {
  int dropped = 0;
  ListingRewrite rewrite = edit_listing(
      files, upload_dir,
      [&](std::string_view before) {
        KeptLines kept = drop_entries(before, file_name);
        dropped = kept.dropped;
        return std::move(kept.bytes);
      },
      before_replace);
  rewrite.dropped = dropped;
  return rewrite;
}

ListingRewrite edit_listing(FileServices& files, std::string_view upload_dir,
                            const ListingEdit& edit, const BeforeReplace& before_replace) {
  const std::string listing = listing_path(upload_dir);
  const std::string backup = backup_path(upload_dir);
  // The lock holds other nodes' rewrites off; none goes on without it.
  std::unique_ptr<Lock> lock = files.lock_directory(upload_dir, kListingLockWaitMs);
  if (!lock) return failure(ListingStep::kLock, std::string(upload_dir), files.last_error());
  files.remove_stale_temporaries(upload_dir);

  WholeFile read = read_whole_file_telling_why(files, listing);
  if (!read.bytes) {
    if (!files.identify(listing)) return ListingRewrite{};
    return failure(ListingStep::kRead, listing, read.error);
  }
  std::optional<std::string> before = std::move(read.bytes);
  for (int attempt = 0; attempt < kRewriteAttempts; ++attempt) {
    std::string after = edit(*before);
    std::optional<ListingRewrite> failed;
    std::unique_ptr<TemporaryFile> new_listing =
        write_temporary(files, upload_dir, after, listing, failed);
    if (!new_listing) return *failed;
    std::unique_ptr<TemporaryFile> old_listing =
        write_temporary(files, upload_dir, *before, listing, failed);
    if (!old_listing) return *failed;

    // The host appends to its listing without the lock: one that changed meanwhile is
    // rewritten from what it holds now.
    WholeFile now = read_whole_file_telling_why(files, listing);
    if (!now.bytes) return failure(ListingStep::kRead, listing, now.error);
    if (*now.bytes != *before) {
      before = std::move(now.bytes);
      continue;
    }
    // Everything is ready and nothing has changed yet.
    if (before_replace && !before_replace(removed_blocks(*before, after))) {
      return failure(ListingStep::kHeldBack, listing, 0);
    }
    if (!old_listing->put_in_place(backup)) {
      return failure(ListingStep::kReplace, backup, files.last_error());
    }
    if (!new_listing->put_in_place(listing)) {
      return failure(ListingStep::kReplace, listing, files.last_error());
    }
    ListingRewrite rewrite;
    rewrite.result = ListingResult::kRewritten;
    rewrite.after = std::move(after);
    rewrite.before = std::move(*before);
    return rewrite;
  }
  return failure(ListingStep::kKeptChanging, listing, 0);
}

std::optional<int> count_listing_entries(FileServices& files, std::string_view upload_dir,
                                         std::string_view file_name) {
  std::optional<std::string> listing = read_whole_file(files, listing_path(upload_dir));
  if (!listing) return std::nullopt;
  return drop_entries(*listing, file_name).dropped;
}

std::string_view listing_step_name(ListingStep step) {
  switch (step) {
    case ListingStep::kNone:
      return "none";
    case ListingStep::kLock:
      return "lock";
    case ListingStep::kRead:
      return "read";
    case ListingStep::kWrite:
      return "write";
    case ListingStep::kAttributes:
      return "attributes";
    case ListingStep::kReplace:
      return "replace";
    case ListingStep::kKeptChanging:
      return "changing";
    case ListingStep::kHeldBack:
      return "held-back";
  }
  return "none";
}

}  // namespace morvelix
