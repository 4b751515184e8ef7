// The files of one directory as the index sees them: listed with their stat facts, taken in
// when the index lacks them or holds other facts, and hashed at first need, the hash taken
// from the index only while its entry holds.
#ifndef MORVELIX_INDEX_INDEXED_FILES_H_
#define MORVELIX_INDEX_INDEXED_FILES_H_

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/content_hash.h"
#include "index/file_index.h"

namespace morvelix {

FileFacts facts_of(const struct stat& status);

// Calls `each` with the name and facts of every regular file of the Linux directory
// `directory`, in directory order, until it gives false: names beginning with '.' are
// passed over and links followed, as find-first does. False when the directory cannot be
// read (errno tells why).
bool list_regular_files(const std::string& directory,
                        const std::function<bool(std::string_view name, const FileFacts&)>& each);

// One regular file of a directory as a listing found it, and the index's entry for its name
// (whether or not it still holds).
struct ListedFile {
  std::string name;
  FileFacts facts;
  std::optional<IndexEntry> known;
};

// How far the listing of a directory came.
enum class ListedPart { kEnded, kMore, kUnreadable };

// The regular files of the Linux directory `directory` into `files`, in directory order, as
// list_regular_files finds them, without their entries: kEnded when they are all there,
// kMore when the directory holds more than `most` (then `files` holds the first `most`),
// kUnreadable when it cannot be read. Uses nothing but the directory: any thread may call it.
ListedPart list_files(const std::string& directory, std::size_t most,
                      std::vector<ListedFile>& files);

// Sets the entry of each of `files`, every regular file of `directory`, from the index,
// read in one query; `index` is set to null when the query fails, so that the rest of the
// run does without it.
void add_index_entries(FileIndex*& index, const std::string& directory,
                       std::vector<ListedFile>& files);

// Records the facts of each of `files` whose entry is missing or holds others, each
// entry then set to what was recorded.
void take_in_changed(FileIndex& index, const std::string& directory,
                     std::vector<ListedFile>& files);

// How many files of one directory list_indexed_files holds at a time.
inline constexpr std::size_t kListedAtOnce = 4096;

// Calls `each` with every regular file of the Linux directory `directory`, in directory
// order, until it gives false, each with the entry `index` (null: none) holds for its
// name, looked up one by one. The names the index lacks, or holds with other facts, are
// taken in first, a transaction for each kListedAtOnce files, while `take_in_new` is set
// (it is cleared when a transaction cannot be made). False when the directory cannot be
// read.
bool list_indexed_files(const std::string& directory, FileIndex*& index, bool& take_in_new,
                        const std::function<bool(ListedFile& file)>& each);

// What taking one file in did.
enum class TakenIn { kKnown, kRecorded, kFailed };

// Records `facts` for `name` in `directory` unless the index holds them already.
TakenIn take_in(FileIndex& index, std::string_view directory, std::string_view name,
                const FileFacts& facts);

// The hash of the bytes of `name` in the Linux directory `directory`, whose stat gave
// `facts`: the index's (null: none) while its entry holds, else read now and recorded
// there (unless it is read-only). Nothing when the file cannot be read or is no longer a
// regular file; `read` is set when its bytes were read.
std::optional<ContentHash> hash_of(FileIndex* index, std::string_view directory,
                                   std::string_view name, const FileFacts& facts, bool& read);

// The same with the index's entry for the file, `known`, found already: it becomes the
// entry recorded when the file is read.
std::optional<ContentHash> hash_of(FileIndex* index, std::string_view directory,
                                   std::string_view name, const FileFacts& facts,
                                   std::optional<IndexEntry>& known, bool& read);

// What the listing of one file found.
enum class ListingRead {
  kFromIndex,  // the index's entry held
  kRead,       // the file was read now
  kLeft,       // not read: `deadline` had come, or came while it was read
  kFailed,     // the file cannot be opened (a link, or gone)
};

// The archive listing of `name` in the Linux directory `directory`, whose stat gave `facts`:
// the index's (null: none) while its entry holds, else read now with `limits` (never
// following a link, the format told by the first bytes) and recorded there. Nothing for
// kLeft and kFailed, which `how` tells.
std::optional<StoredListing> listing_of(FileIndex* index, std::string_view directory,
                                        std::string_view name, const FileFacts& facts,
                                        const ArchiveLimits& limits, ListingRead& how);

// The same with the index's entry for the file, `known`, found already (it becomes the
// entry recorded when the file is read): the listing as `known` holds it, or as `read`
// holds it when there is no index; null for kLeft and kFailed.
const StoredListing* listing_of(FileIndex* index, std::string_view directory, std::string_view name,
                                const FileFacts& facts, std::optional<IndexEntry>& known,
                                const ArchiveLimits& limits, ListingRead& how,
                                std::optional<StoredListing>& read);

// The listing of the file open on `fd`: its format told by its first bytes, then its
// members within `limits`.
StoredListing read_listing(int fd, const ArchiveLimits& limits);

// The same for a file whose first bytes (kSniffBytes, or all of a shorter file) were read
// already: a file of no archive format costs no further read.
StoredListing read_listing(int fd, std::string_view first_bytes, const ArchiveLimits& limits);

// The whole entry of `name` in `directory` (its facts, hash and listing) read from one
// descriptor, through `block` (any size but empty), recorded as read now: nothing when the
// file cannot be read or is no regular file.
std::optional<IndexEntry> read_entry(std::string_view directory, std::string_view name,
                                     const ArchiveLimits& limits, std::span<char> block);

// The Linux path of `name` in `directory`.
std::string joined(std::string_view directory, std::string_view name);

}  // namespace morvelix

#endif  // MORVELIX_INDEX_INDEXED_FILES_H_
