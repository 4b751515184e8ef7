// A directory's listing, files.bbs: one line per file, the file's name in the first column,
// a description that goes on over further lines beginning with a blank, a tab, '+' or '|'.
// The listing is taken as bytes: a line ends at a line feed, a CR LF or a lone carriage
// return, and every kept line is written back with exactly its own bytes. The rewrite drops
// an upload's entries and keeps the listing as it was as files.bak; under the directory's
// lock, the listing is replaced in one atomic step, so files.bbs is always whole: the old
// listing or the new one.
#ifndef MORVELIX_DUPES_LISTING_H_
#define MORVELIX_DUPES_LISTING_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/file_services.h"
#include "dupes/listing_blocks.h"

namespace morvelix {

inline constexpr char kListingName[] = "files.bbs";
inline constexpr char kBackupName[] = "files.bak";

// How long a rewrite waits for another node's rewrite of the same directory's listing.
inline constexpr int kListingLockWaitMs = 60000;

// The listing and the backup of `directory` (a DOS path ending in a separator).
std::string listing_path(std::string_view directory);
std::string backup_path(std::string_view directory);

// True when `line` (without its line end) is the entry of `file_name`: it begins with the
// name (letters a to z equal to A to Z) followed by a blank, a tab or the end of the line.
bool is_listing_entry(std::string_view line, std::string_view file_name);

// True when `line` goes on the description of the line before it: it begins with a blank,
// a tab, '+' or '|'.
bool is_continuation_line(std::string_view line);

// A listing without the entries of one file.
struct KeptLines {
  std::string bytes;  // the kept lines, each with exactly its own bytes
  int dropped = 0;    // the lines dropped: the entries and the lines that go on them
};

// `listing` without the entries of `file_name` and the continuation lines right after each.
KeptLines drop_entries(std::string_view listing, std::string_view file_name);

// What became of a listing rewrite.
enum class ListingResult { kRewritten, kNoListing, kFailed };

// Called by a rewrite that has its new listing and backup ready, before it puts either in
// place, with the blocks of lines the listing is to lose; false abandons the rewrite.
using BeforeReplace = std::function<bool(const std::vector<ListingBlock>& blocks)>;

// The step at which a rewrite failed.
enum class ListingStep {
  kNone,
  kLock,          // the directory's lock was not had within kListingLockWaitMs
  kRead,          // the listing could not be read whole
  kWrite,         // the new listing or the backup could not be written and flushed
  kAttributes,    // the listing's owner, group or mode could not be given to them
  kReplace,       // they could not be put in place
  kKeptChanging,  // the listing changed under every attempt
  kHeldBack       // the caller's BeforeReplace abandoned it
};

// What a rewrite did; on failure the step, the DOS path it concerned and the errno met.
struct ListingRewrite {
  ListingResult result = ListingResult::kNoListing;
  ListingStep failed_step = ListingStep::kNone;
  std::string path;
  int error = 0;
  std::string before;  // the listing as it was (kRewritten)
  std::string after;   // the listing as it is now (kRewritten)
  int dropped = 0;
};

// Drops the entries of `file_name` from `upload_dir`'s files.bbs under the directory's lock,
// keeping the old listing as files.bak: the new listing and the backup get the listing's
// owner, group and mode, a listing that is a symbolic link is rewritten where it points,
// and a listing that changed while the new one was written is read again. kNoListing
// (nothing written) when there is no listing; kFailed (files.bbs as it was) otherwise,
// also when `before_replace` abandoned the rewrite. Temporary files a killed run left in
// the directory are removed under the lock.
ListingRewrite rewrite_listing(FileServices& files, std::string_view upload_dir,
                               std::string_view file_name,
                               const BeforeReplace& before_replace = {});

// The listing's new bytes for the bytes it holds.
using ListingEdit = std::function<std::string(std::string_view before)>;

// Replaces `upload_dir`'s files.bbs with what `edit` makes of it, as rewrite_listing does
// (the lock, the backup, the owner and mode, a symlink's target, a listing read again when
// it changed, `before_replace` last), with the same results; `dropped` is left 0.
ListingRewrite edit_listing(FileServices& files, std::string_view upload_dir,
                            const ListingEdit& edit, const BeforeReplace& before_replace = {});

// How many lines the rewrite would drop from `upload_dir`'s files.bbs for `file_name`:
// nothing when there is no listing. Reads only.
std::optional<int> count_listing_entries(FileServices& files, std::string_view upload_dir,
                                         std::string_view file_name);

// The name the sysop's messages give `step`: "lock", "read", "write", "attributes",
// "replace", "changing", "held-back".
std::string_view listing_step_name(ListingStep step);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_LISTING_H_
