// Listing with fstatat on the directory's descriptor, so that a name is never resolved
// from the root again; hashing from a descriptor opened without following a link at the
// last step twice (the stat of the open file is the one recorded).
#include "index/indexed_files.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "platform/descriptor.h"

namespace morvelix {

namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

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
  UniqueFd descriptor =
      open_descriptor(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (!descriptor.valid()) return false;
  const int fd = descriptor.get();
  std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(descriptor.release()));
  if (!listing) {
    ::close(fd);
    return false;
  }
  for (;;) {
    // readdir tells its end from a failure by errno alone.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) return errno == 0;
    const std::string_view name(entry->d_name);
    if (name.empty() || name.front() == '.') continue;
    struct stat status;
    if (::fstatat(fd, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) continue;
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
  if (index != nullptr) {
    std::optional<IndexEntry> entry = index->find(directory, name);
    if (entry && entry->hash && entry_holds(*entry, facts)) return entry->hash;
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
  if (index != nullptr) index->record_hash(directory, name, facts_of(status), recorded_ns, *hash);
  return hash;
}

}  // namespace morvelix
