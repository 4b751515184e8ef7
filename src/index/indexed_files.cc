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
  // Widened before the multiplication, so that a narrower time_t cannot overflow. 1.5 s gives
  // 1500000000.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The entry of a file whose stat now gives `facts`, read at `recorded_ns`: what `known`
// holds of it is kept only while it holds, the rest to be filled in.
IndexEntry renewed(const std::optional<IndexEntry>& known, const FileFacts& facts,
                   std::int64_t recorded_ns) {
  // Starts with neither hash nor listing. If the file changed, both stay empty, and a caller that
  // then sets one of them cannot pair it with the other from older content.
  IndexEntry entry{facts, recorded_ns, std::nullopt, std::nullopt};
  if (known && entry_holds(*known, facts)) {
    entry.hash = known->hash;
    entry.listing = known->listing;
  }
  return entry;
}

// Appends to `files` the next regular files `listing` of `directory` gives, until `most`
// are held.
ListedPart read_part(DirectoryStream& listing, std::size_t most, std::vector<ListedFile>& files) {
  // `most` is the size `files` may reach, counting what it held before the call. The stream keeps
  // its place, so a further call goes on where this one stopped.
  while (files.size() < most) {
    // The stream tells its end from a failure by errno alone.
    errno = 0;
    const char* entry = listing.next_name();
    // In both cases the files found so far stay in `files`; the caller decides what they are
    // worth.
    if (entry == nullptr) return errno == 0 ? ListedPart::kEnded : ListedPart::kUnreadable;
    // Leaves out "." and ".." and with them every hidden file.
    if (entry[0] == '\0' || entry[0] == '.') continue;
    struct stat status;
    // The name is resolved from the open directory, so renaming that directory meanwhile does no
    // harm. With no flags a link is followed: one to a regular file counts with its target's
    // facts, while a dangling one, or a file just deleted, is passed over.
    if (::fstatat(listing.descriptor(), entry, &status, 0) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    files.push_back(ListedFile{entry, facts_of(status), std::nullopt});
  }
  // Says only that `files` is full, not that another file follows; list_files looks further to
  // find out.
  return ListedPart::kMore;
}

}  // namespace

FileFacts facts_of(const struct stat& status) {
  // Size and mtime alone would miss a file replaced or rewritten with its old date; the inode
  // shows the first and the ctime the second.
  return FileFacts{.device = static_cast<std::uint64_t>(status.st_dev),
                   .inode = static_cast<std::uint64_t>(status.st_ino),
                   .size = static_cast<std::int64_t>(status.st_size),
                   .mtime_ns = nanoseconds(status.st_mtim),
                   .ctime_ns = nanoseconds(status.st_ctim)};
}

std::string joined(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // "/a" and "/a/" both give "/a/B" for B. An empty directory gives just the name, not a path from
  // the root.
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
    // False means the listing broke off, though `each` may have had files by then.
    if (entry == nullptr) return errno == 0;
    const std::string_view name(entry);
    if (name.empty() || name.front() == '.') continue;
    struct stat status;
    if (::fstatat(listing.descriptor(), entry, &status, 0) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    // Being stopped by the callback is no failure, hence true.
    if (!each(name, facts_of(status))) return true;
  }
}

TakenIn take_in(FileIndex& index, std::string_view directory, std::string_view name,
                const FileFacts& facts) {
  if (std::optional<IndexEntry> entry = index.find(directory, name)) {
    // Equal facts are enough here, without entry_holds, since no content is vouched for. A file
    // with other facts is recorded anew.
    if (entry->facts == facts) return TakenIn::kKnown;
  }
  return index.record(directory, name, facts, wall_clock_ns()) ? TakenIn::kRecorded
                                                               : TakenIn::kFailed;
}

ListedPart list_files(const std::string& directory, std::size_t most,
                      std::vector<ListedFile>& files) {
  files.clear();
  DirectoryStream listing(directory);
  if (!listing.valid()) return ListedPart::kUnreadable;
  const ListedPart part = read_part(listing, most, files);
  if (part != ListedPart::kMore) return part;
  // A directory of just `most` files ends at the next name.
  std::vector<ListedFile> next;
  // Tries for one more regular file and throws it away. With `most` at 100, a directory of exactly
  // 100 files gives kEnded here and one of 101 gives kMore; hidden names and subdirectories at the
  // end do not count as more.
  return read_part(listing, 1, next);
}

void add_index_entries(FileIndex*& index, const std::string& directory,
                       std::vector<ListedFile>& files) {
  if (index == nullptr || files.empty()) return;
  // The entries come by name; the files are matched to them through their names sorted.
  std::vector<std::size_t> by_name(files.size());
  for (std::size_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
  // Sorts positions, not the files, which keep the order of the listing for the caller. The merge
  // below needs this to be the order in which entries_in gives the names.
  std::sort(by_name.begin(), by_name.end(),
            [&files](std::size_t a, std::size_t b) { return files[a].name < files[b].name; });
  std::size_t next = 0;
  // Both sides only move forward. With files A, C, E and entries B, C, the entry B skips A and
  // matches nothing, C finds its file, and A and E stay without an entry.
  const bool read = index->entries_in(directory, [&](std::string_view name, IndexEntry&& entry) {
    while (next < by_name.size() && std::string_view(files[by_name[next]].name) < name) ++next;
    if (next < by_name.size() && files[by_name[next]].name == name) {
      files[by_name[next++]].known = std::move(entry);
    }
  });
  // A read that broke off may have filled in some files already. They are all cleared and the
  // caller's index pointer is set to null, so that it goes on as if there were no index.
  if (!read) {
    for (ListedFile& file : files) file.known.reset();
    index = nullptr;
  }
}

void take_in_changed(FileIndex& index, const std::string& directory,
                     std::vector<ListedFile>& files) {
  for (ListedFile& file : files) {
    // An entry with the same facts is left alone, and with it any hash and listing it has.
    if (file.known && file.known->facts == file.facts) continue;
    // Only the facts are stored; the hash and listing of the older content are given up. If the
    // put fails, `known` stays as it was.
    const IndexEntry entry{file.facts, wall_clock_ns(), std::nullopt, std::nullopt};
    if (index.put(directory, file.name, entry)) file.known = entry;
  }
}

bool list_indexed_files(const std::string& directory, FileIndex*& index, bool& take_in_new,
                        const std::function<bool(ListedFile& file)>& each) {
  DirectoryStream listing(directory);
  if (!listing.valid()) return false;
  std::vector<ListedFile> files;
  // Works in parts of kListedAtOnce files, which bounds the memory for a large directory and the
  // size of each transaction.
  for (ListedPart part = ListedPart::kMore; part == ListedPart::kMore;) {
    files.clear();
    part = read_part(listing, kListedAtOnce, files);
    // The files of this part are not handed on, but those of earlier parts already were.
    if (part == ListedPart::kUnreadable) return false;
    if (index != nullptr) {
      for (ListedFile& file : files) file.known = index->find(directory, file.name);
    }
    if (index != nullptr && take_in_new) {
      // One transaction for the whole part. If it cannot be begun or committed, the caller's flag
      // goes false and no later part tries again, while the listing itself continues.
      take_in_new = index->begin();
      if (take_in_new) {
        take_in_changed(*index, directory, files);
        take_in_new = index->commit();
      }
    }
    for (ListedFile& file : files) {
      if (!each(file)) return true;
    }
  }
  return true;
}

std::optional<ContentHash> hash_of(FileIndex* index, std::string_view directory,
                                   std::string_view name, const FileFacts& facts, bool& read) {
  std::optional<IndexEntry> known;
  // Looks the entry up for callers that do not hold it, then leaves the work to the other
  // overload.
  if (index != nullptr) known = index->find(directory, name);
  return hash_of(index, directory, name, facts, known, read);
}

std::optional<ContentHash> hash_of(FileIndex* index, std::string_view directory,
                                   std::string_view name, const FileFacts& facts,
                                   std::optional<IndexEntry>& known, bool& read) {
  // Stays false when the index answers or the file cannot be opened; it turns true once the
  // content was read, even if no hash came of it.
  read = false;
  if (index != nullptr && known && known->hash && entry_holds(*known, facts)) return known->hash;
  const std::string path = joined(directory, name);
  // Something other than a file may have taken the name since the listing. O_NONBLOCK keeps the
  // open from waiting on a pipe without a writer, O_NOCTTY keeps a terminal from becoming the
  // controlling one, and the fstat below turns both away.
  UniqueFd file = open_descriptor(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (!file.valid()) return std::nullopt;
  struct stat status;
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // Taken before the first byte is read, so a write during the hashing gets an mtime that is not
  // older than the entry and can be told from one that came before.
  const std::int64_t recorded_ns = wall_clock_ns();
  std::optional<ContentHash> hash = hash_descriptor(file.get());
  read = true;
  if (!hash) return std::nullopt;
  // The facts of the file read are the ones the hash belongs to, whatever the listing saw.
  if (index != nullptr) {
    IndexEntry entry = renewed(known, facts_of(status), recorded_ns);
    entry.hash = hash;
    // The hash is good for this call even if it cannot be stored; `known` then keeps its old
    // value.
    if (index->put(directory, name, entry)) known = std::move(entry);
  }
  return hash;
}

StoredListing read_listing(int fd, const ArchiveLimits& limits) {
  std::string first(kSniffBytes, '\0');
  std::size_t got = 0;
  // pread may give less than asked for, so it is repeated until the sniff bytes are complete. A
  // shorter file, or a failed read, leaves just what came.
  while (got < first.size()) {
    const ssize_t read = retry_on_interrupt([&] {
      return ::pread(fd, first.data() + got, first.size() - got, static_cast<off_t>(got));
    });
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  first.resize(got);
  return read_listing(fd, first, limits);
}

StoredListing read_listing(int fd, std::string_view first_bytes, const ArchiveLimits& limits) {
  StoredListing stored;
  // The default listing is still a result: once stored, it says the file was looked at and is no
  // archive, so it need not be opened again.
  if (sniff_archive(first_bytes) == ArchiveFormat::kNone) return stored;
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
  if (index != nullptr) known = index->find(directory, name);
  std::optional<StoredListing> read;
  const StoredListing* listing =
      listing_of(index, directory, name, facts, known, limits, how, read);
  if (listing == nullptr) return std::nullopt;
  // Copied out, because the pointer leads into `known` or `read`, which end with this function.
  return *listing;
}

const StoredListing* listing_of(FileIndex* index, std::string_view directory, std::string_view name,
                                const FileFacts& facts, std::optional<IndexEntry>& known,
                                const ArchiveLimits& limits, ListingRead& how,
                                std::optional<StoredListing>& read) {
  // The pointer returned leads into the caller's `known`, or into `read` further down, and lasts
  // only as long as that object is left unchanged.
  if (index != nullptr && known && known->listing && entry_holds(*known, facts)) {
    how = ListingRead::kFromIndex;
    return &*known->listing;
  }
  // Looked at only after the index, so stored listings are still given when the time is up.
  if (std::chrono::steady_clock::now() >= limits.deadline) {
    how = ListingRead::kLeft;
    return nullptr;
  }
  const std::string path = joined(directory, name);
  UniqueFd file =
      open_descriptor(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  struct stat status;
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    how = ListingRead::kFailed;
    return nullptr;
  }
  const std::int64_t recorded_ns = wall_clock_ns();
  StoredListing listing = read_listing(file.get(), limits);
  // A listing cut short by the time is the run's budget, not the archive's: not kept.
  if (listing.verdict == ArchiveVerdict::kTooLarge &&
      std::chrono::steady_clock::now() >= limits.deadline) {
    // Both conditions count: kTooLarge with time to spare is a verdict on the archive itself and
    // is stored like any other.
    how = ListingRead::kLeft;
    return nullptr;
  }
  how = ListingRead::kRead;
  if (index != nullptr) {
    IndexEntry entry = renewed(known, facts_of(status), recorded_ns);
    // Copied, not moved: if the put fails, the listing is still needed for `read` below.
    entry.listing = listing;
    if (index->put(directory, name, entry)) {
      known = std::move(entry);
      return &*known->listing;
    }
  }
  read = std::move(listing);
  return &*read;
}

std::optional<IndexEntry> read_entry(std::string_view directory, std::string_view name,
                                     const ArchiveLimits& limits, std::span<char> block) {
  const std::string path = joined(directory, name);
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // An archive reached through a link is hashed but not listed: the readers follow no link.
  bool is_link = false;
  UniqueFd file = open_descriptor(path.c_str(), kFlags | O_NOFOLLOW);
  // ELOOP is how O_NOFOLLOW refuses a link at the end of the path. Other failures are not tried
  // again and end in the check below.
  if (!file.valid() && errno == ELOOP) {
    is_link = true;
    file = open_descriptor(path.c_str(), kFlags);
  }
  struct stat status;
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  // Facts and time both come before the reading, for the same reason as in hash_of.
  IndexEntry entry{facts_of(status), wall_clock_ns(), std::nullopt, std::nullopt};
  ContentHasher hasher;
  std::string first;
  off_t offset = 0;
  for (;;) {
    // `block` must not be empty: a read of 0 bytes looks like the end of the file, and the hash
    // would be that of no content.
    const ssize_t got =
        retry_on_interrupt([&] { return ::pread(file.get(), block.data(), block.size(), offset); });
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    const std::string_view bytes(block.data(), static_cast<std::size_t>(got));
    // Gathers the start of the file while hashing, so it need not be read again for the sniffing.
    // A block smaller than kSniffBytes fills it over several rounds.
    if (first.size() < kSniffBytes) first.append(bytes.substr(0, kSniffBytes - first.size()));
    hasher.add(bytes);
    offset += got;
  }
  entry.hash = hasher.digest();
  if (!entry.hash) return std::nullopt;
  // A link gets an empty listing, not none, so its entry counts as complete. Otherwise the same
  // descriptor is used, so hash and listing belong to one file even if the name was given to
  // another meanwhile.
  entry.listing = is_link ? StoredListing{} : read_listing(file.get(), first, limits);
  return entry;
}

}  // namespace morvelix
