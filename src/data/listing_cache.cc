// The listing cache: listings by directory identity, each with the modification time its
// directory had when it was read.
#include "data/listing_cache.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "platform/directory.h"

namespace morvelix {

namespace {

// The coarsest step in which file systems keep a directory's modification time (FAT's).
constexpr long kTimestampStepSeconds = 2;
// Threads that list directories ahead, the calling one among them.
constexpr std::size_t kListingWorkers = 8;

}  // namespace

// Device and inode together name a directory, as inode numbers repeat across file systems; two
// paths to one directory thus share a cache entry.
FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

DirectoryStamp stamp_of(const struct stat& status) {
  return DirectoryStamp{identity_of(status), status.st_mtim};
}

// Fills in the elements without touching any cache, so the workers share only the counter and the
// vector, which must not be resized meanwhile.
void list_in_parallel(std::vector<Unlisted>& directories, ThreadStarter& starter) {
  std::atomic<std::size_t> next{0};
  auto work = [&](std::size_t) {
    // Each worker claims the next index atomically, so no element has two writers. With 3
    // directories, a worker that draws 3 or more stops.
    for (std::size_t at = next++; at < directories.size(); at = next++) {
      ::clock_gettime(CLOCK_REALTIME, &directories[at].listed_at);
      // The clock is read before the directory: a change made during a slow read then cannot fall
      // before `listed_at` and pass for part of a settled listing.
      directories[at].listing = DirectoryListing::read(*directories[at].path);
    }
  };
  // hardware_concurrency() may give 0 when the count is unknown, hence the floor of 1. On 4 cores,
  // 24 directories get 4 workers and 3 get 3.
  const std::size_t workers = std::min<std::size_t>(
      {kListingWorkers, std::max(1u, std::thread::hardware_concurrency()), directories.size()});
  work_side_by_side(workers, work, starter);
}

std::size_t ListingCache::IdentityHash::operator()(const FileIdentity& identity) const {
  constexpr std::uint64_t kMixer = 0x9E3779B97F4A7C15ULL;  // the golden ratio's bits
  return std::hash<std::uint64_t>{}(identity.inode * kMixer ^ identity.device);
}

// The pointer leads into the map: it survives rehashing, but not the erasure of its entry, and
// storing the directory again replaces what it points to.
const DirectoryListing* ListingCache::listing_of(const std::string& directory,
                                                 const struct stat& status) {
  if (!S_ISDIR(status.st_mode)) return nullptr;
  const DirectoryStamp stamp = stamp_of(status);
  if (const DirectoryListing* listing = still_true(stamp)) return listing;
  timespec listed_at{};
  ::clock_gettime(CLOCK_REALTIME, &listed_at);
  return store(stamp, listed_at, DirectoryListing::read(directory));
}

const DirectoryListing* ListingCache::listing_of(const std::string& directory) {
  struct stat status;
  if (::stat(directory.c_str(), &status) != 0) return nullptr;
  return listing_of(directory, status);
}

const DirectoryListing* ListingCache::cached_listing_of(const std::string& directory) const {
  struct stat status;
  if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
  return still_true(stamp_of(status));
}

const DirectoryListing* ListingCache::still_true(const DirectoryStamp& stamp) const {
  auto found = cached_.find(stamp.identity);
  if (found == cached_.end()) return nullptr;
  const Cached& cached = found->second;
  // Equality, not order, so a modification time set back also makes the listing stale.
  const bool unmodified = cached.modified.tv_sec == stamp.modified.tv_sec &&
                          cached.modified.tv_nsec == stamp.modified.tv_nsec;
  return unmodified && cached.settled ? &cached.listing : nullptr;
}

const DirectoryListing* ListingCache::store(const DirectoryStamp& stamp, const timespec& listed_at,
                                            std::optional<DirectoryListing> listing) {
  if (!listing) {
    cached_.erase(stamp.identity);
    return nullptr;
  }
  // Whole seconds are compared: modified at 100, a listing read at 102 is unsettled, one at 103
  // settled. An unsettled one is still returned here, but still_true refuses it, so the next
  // listing_of reads again.
  auto [cached, inserted] = cached_.insert_or_assign(
      stamp.identity,
      Cached{stamp.modified, listed_at.tv_sec - stamp.modified.tv_sec > kTimestampStepSeconds,
             std::move(*listing)});
  return &cached->second.listing;
}

void ListingCache::forget_directory_of(const std::string& path) {
  if (cached_.empty()) return;
  struct stat status;
  // Only the parent is looked up, so `path` itself may already be gone.
  if (::stat(linux_parent_directory(path).c_str(), &status) == 0) {
    cached_.erase(identity_of(status));
  }
}

}  // namespace morvelix
