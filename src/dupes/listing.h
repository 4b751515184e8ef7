// A directory's listing, files.bbs: one line per file, the file's name in the first column.
// The rewrite drops an upload's entries and keeps the listing as it was as files.bak; the
// listing is replaced in one atomic step, so files.bbs is always whole: the old listing or
// the new one.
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

// The listing and the backup of `directory` (a DOS path ending in a separator).
std::string listing_path(std::string_view directory);
std::string backup_path(std::string_view directory);

// True when `line` (without its line end) is the entry of `file_name`: it begins with the
// name (letters a to z equal to A to Z) followed by a blank, a tab or the end of the line.
bool is_listing_entry(std::string_view line, std::string_view file_name);

// What became of a listing rewrite.
enum class ListingResult { kRewritten, kNoListing, kFailed };

// Called by a rewrite that has its new listing and backup ready, before it puts either in
// place, with the blocks of lines the listing is to lose; false abandons the rewrite.
using BeforeReplace = std::function<bool(const std::vector<ListingBlock>& blocks)>;

// Drops the entries of `file_name` from `upload_dir`'s files.bbs, keeping the old listing
// as files.bak: kNoListing (nothing written) when there is no listing, kFailed when the new
// listing or the backup could not be written or `before_replace` abandoned the rewrite
// (files.bbs is then as it was).
ListingResult rewrite_listing(FileServices& files, std::string_view upload_dir,
                              std::string_view file_name, const BeforeReplace& before_replace = {});

// How many entries of `file_name` `upload_dir`'s files.bbs holds, as the rewrite would
// judge its lines: nothing when there is no listing. Reads only.
std::optional<int> count_listing_entries(FileServices& files, std::string_view upload_dir,
                                         std::string_view file_name);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_LISTING_H_
