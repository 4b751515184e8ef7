// The listings of Linux directories the file services read through a run, each read once
// and used again for as long as it is still true. A cache is never the truth: a listing is
// used only while its directory has the modification time it was read at, and only when it
// was read more than a timestamp step after that time (a change in the same step as the
// listing leaves the time as it was). Changes made through the services forget it at once.
#ifndef MORVELIX_DATA_LISTING_CACHE_H_
#define MORVELIX_DATA_LISTING_CACHE_H_

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/directory_listing.h"
#include "data/file_identity.h"
#include "platform/worker_threads.h"

namespace morvelix {

FileIdentity identity_of(const struct stat& status);

// What tells whether a cached listing still holds: the directory and its modification time.
struct DirectoryStamp {
  FileIdentity identity;
  timespec modified;
};

DirectoryStamp stamp_of(const struct stat& status);

// A directory to list ahead: its Linux path (held by its owner meanwhile), its stamp taken
// before it is listed, and the listing with the time it was read.
struct Unlisted {
  const std::string* path;
  DirectoryStamp stamp;
  timespec listed_at{};
  std::optional<DirectoryListing> listing;
};

// Lists each of `directories`, a few at a time on threads of their own (as many as
// `starter` makes, the caller's among them).
void list_in_parallel(std::vector<Unlisted>& directories,
                      ThreadStarter& starter = system_threads());

class ListingCache {
 public:
  // The listing of the directory `directory`, whose stat gave `status`: the cached one when
  // it still holds, else read now. Null when it is no directory or cannot be read.
  const DirectoryListing* listing_of(const std::string& directory, const struct stat& status);

  // The listing of the directory `directory`, looked at afresh.
  const DirectoryListing* listing_of(const std::string& directory);

  // The cached listing of the directory `directory` when it still holds, looked at afresh
  // but never read: null when none is cached or it no longer holds.
  const DirectoryListing* cached_listing_of(const std::string& directory) const;

  // The cached listing of the directory stamped `stamp` when it still holds, else null.
  const DirectoryListing* still_true(const DirectoryStamp& stamp) const;

  // Caches `listing`, read at `listed_at` of the directory whose stat (taken before) gave
  // `stamp`; with no listing, forgets the directory. The listing cached, or null.
  const DirectoryListing* store(const DirectoryStamp& stamp, const timespec& listed_at,
                                std::optional<DirectoryListing> listing);

  // Forgets the listing of the directory that holds (or held) the Linux path `path`.
  void forget_directory_of(const std::string& path);

 private:
  // A listing, the directory's modification time when it was read, and whether it was
  // read more than a timestamp step after that time.
  struct Cached {
    timespec modified;
    bool settled;
    DirectoryListing listing;
  };
  struct IdentityHash {
    std::size_t operator()(const FileIdentity& identity) const;
  };
  std::unordered_map<FileIdentity, Cached, IdentityHash> cached_;
};

}  // namespace morvelix

#endif  // MORVELIX_DATA_LISTING_CACHE_H_
