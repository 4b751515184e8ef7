// The duplicate removal: tells the caller, pauses, drops the upload's entry from its
// directory's files.bbs (the listing as it was kept as files.bak) and deletes the upload.
// The listing is replaced in one atomic step, so files.bbs is always whole: the old
// listing or the new one.
#ifndef MORVELIX_DUPES_REMOVAL_H_
#define MORVELIX_DUPES_REMOVAL_H_

#include <span>
#include <string>
#include <string_view>

#include "data/file_services.h"
#include "dupes/log_scan.h"
#include "platform/clock.h"
#include "terminal/status_screen.h"

namespace morvelix {

inline constexpr char kListingName[] = "files.bbs";
inline constexpr char kBackupName[] = "files.bak";

// True when `line` (without its line end) is the entry of `file_name`: it begins with the
// name (letters a to z equal to A to Z) followed by a blank, a tab or the end of the line.
bool is_listing_entry(std::string_view line, std::string_view file_name);

// What became of a listing rewrite.
enum class ListingResult { kRewritten, kNoListing, kFailed };

// Drops the entries of `file_name` from `upload_dir`'s files.bbs, keeping the old listing
// as files.bak: kNoListing (nothing written) when there is no listing, kFailed when the new
// listing or the backup could not be written (files.bbs is then as it was).
ListingResult rewrite_listing(FileServices& files, std::string_view upload_dir,
                              std::string_view file_name);

// The whole removal of `upload`: notice, pause, dup_handled, listing, delete, notice
// cleared. The upload is not deleted when it is, under whatever spelling, one of
// `kept_files` (the host's own files) or the listing or backup of its directory.
void remove_duplicate(const UploadEntry& upload, StatusScreen& screen, Clock& clock,
                      FileServices& files, bool& dup_handled,
                      std::span<const std::string> kept_files = {});

}  // namespace morvelix

#endif  // MORVELIX_DUPES_REMOVAL_H_
