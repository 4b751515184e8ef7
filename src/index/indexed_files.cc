// Listing through the platform's directory stream with a stat of each name; hashing from
// one open descriptor, whose own stat is the one recorded with the hash.
#include "index/indexed_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/descriptor.h"
#include "platform/directory.h"

namespace morvelix {

namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The entry of a file whose stat now gives `facts`, read at `recorded_ns`: what `known`
// holds of it is kept only while it holds, the rest to be filled in.
IndexEntry renewed(const std::optional<IndexEntry>& known, const FileFacts& facts,
                   std::int64_t recorded_ns) {
  IndexEntry entry{facts, recorded_ns, std::nullopt, std::nullopt};
  if (known && entry_holds(*known, facts)) {
    entry.hash = known->hash;
    entry.listing = known->listing;
  }
  return entry;
}

}  // namespace

FileFacts facts_of(const struct stat& status) {
  return FileFacts{.device = static_cast<std::uint64_t>(status.st_dev),
                   .inode = static_cast<std::uint64_t>(status.st_ino),
                   .size = static_cast<std::int64_t>(status.st_size),
                   .mtime_ns = nanoseconds(status.st_mtim),
                   .ctime_ns = nanoseconds(status.st_ctim)};
}

std::string joined(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

bool list_regular_files(const std::string& directory,
                        const std::function<bool(std::string_view, const FileFacts&)>& each) {
  DirectoryStream listing(directory);
  if (!listing.valid()) return false;
  for (;;) {
    // The stream tells its end from a failure by errno alone.
    errno = 0;
    const char* entry = listing.next_name();
    if (entry == nullptr) return errno == 0;
    const std::string_view name(entry);
    if (name.empty() || name.front() == '.') continue;
    struct stat status;
    if (::stat(joined(directory, name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    if (!each(name, facts_of(status))) return true;
  }
}

TakenIn take_in(FileIndex& index, std::string_view directory, std::string_view name,
                const FileFacts& facts) {
  if (std::optional<IndexEntry> entry = index.find(directory, name)) {
    if (entry->facts == facts) return TakenIn::kKnown;
  }
  return index.record(directory, name, facts, wall_clock_ns()) ? TakenIn::kRecorded
                                                               : TakenIn::kFailed;
}

std::optional<ContentHash> hash_of(FileIndex* index, std::string_view directory,
                                   std::string_view name, const FileFacts& facts, bool& read) {
  read = false;
  std::optional<IndexEntry> known;
  if (index != nullptr) {
    known = index->find(directory, name);
    if (known && known->hash && entry_holds(*known, facts)) return known->hash;
  }
  const std::string path = joined(directory, name);
  UniqueFd file = open_descriptor(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (!file.valid()) return std::nullopt;
  struct stat status;
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const std::int64_t recorded_ns = wall_clock_ns();
  std::optional<ContentHash> hash = hash_descriptor(file.get());
  read = true;
  if (!hash) return std::nullopt;
  // The facts of the file read are the ones the hash belongs to, whatever the listing saw.
  if (index != nullptr) {
    IndexEntry entry = renewed(known, facts_of(status), recorded_ns);
    entry.hash = hash;
    index->put(directory, name, entry);
  }
  return hash;
}

StoredListing read_listing(int fd, const ArchiveLimits& limits) {
  std::string first(kSniffBytes, '\0');
  std::size_t got = 0;
  while (got < first.size()) {
    const ssize_t read = retry_on_interrupt([&] {
      return ::pread(fd, first.data() + got, first.size() - got, static_cast<off_t>(got));
    });
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  first.resize(got);
  StoredListing stored;
  if (sniff_archive(first) == ArchiveFormat::kNone) return stored;
  ArchiveListing listing = list_archive_members(fd, limits);
  stored.format = listing.format;
  stored.verdict = listing.verdict;
  stored.members = std::move(listing.members);
  return stored;
}

std::optional<StoredListing> listing_of(FileIndex* index, std::string_view directory,
                                        std::string_view name, const FileFacts& facts,
                                        const ArchiveLimits& limits, ListingRead& how) {
  std::optional<IndexEntry> known;
  if (index != nullptr) {
    known = index->find(directory, name);
    if (known && known->listing && entry_holds(*known, facts)) {
      how = ListingRead::kFromIndex;
      return known->listing;
    }
  }
  if (std::chrono::steady_clock::now() >= limits.deadline) {
    how = ListingRead::kLeft;
    return std::nullopt;
  }
  const std::string path = joined(directory, name);
  UniqueFd file =
      open_descriptor(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  struct stat status;
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    how = ListingRead::kFailed;
    return std::nullopt;
  }
  const std::int64_t recorded_ns = wall_clock_ns();
  StoredListing listing = read_listing(file.get(), limits);
  // A listing cut short by the time is the run's budget, not the archive's: not kept.
  if (listing.verdict == ArchiveVerdict::kTooLarge &&
      std::chrono::steady_clock::now() >= limits.deadline) {
    how = ListingRead::kLeft;
    return std::nullopt;
  }
  how = ListingRead::kRead;
  if (index != nullptr) {
    IndexEntry entry = renewed(known, facts_of(status), recorded_ns);
    entry.listing = listing;
    index->put(directory, name, entry);
  }
  return listing;
}

bool read_entry(FileIndex& index, std::string_view directory, std::string_view name,
                const ArchiveLimits& limits) {
  const std::string path = joined(directory, name);
  UniqueFd file = open_descriptor(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat status;
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  struct stat link;
  const bool is_link = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  IndexEntry entry{facts_of(status), wall_clock_ns(), std::nullopt, std::nullopt};
  entry.hash = hash_descriptor(file.get());
  if (!entry.hash) return false;
  // An archive reached through a link is not listed: the readers follow no link.
  entry.listing = is_link ? StoredListing{} : read_listing(file.get(), limits);
  return index.put(directory, name, entry);
}

}  // namespace morvelix
