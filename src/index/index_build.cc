// Two passes over the areas: the first lists them (the totals for the progress line), the
// second reads what the index lacks, one transaction an area so that a kill loses at most
// the area it was in. Gone files are dropped by a walk of every entry afterwards.
#include "index/index_build.h"

#include <sys/stat.h>

#include "index/indexed_files.h"

namespace morvelix {

namespace {

constexpr std::size_t kDifferingNamed = 20;

// Whether the entry holds the hash and listing a build gives every file.
bool complete(const std::optional<IndexEntry>& entry, const FileFacts& facts) {
  return entry && entry->hash && entry->listing && entry_holds(*entry, facts);
}

}  // namespace

bool build_index(FileIndex& index, const std::vector<std::string>& directories,
                 const std::function<void(const BuildProgress&)>& report) {
  BuildProgress progress;
  for (const std::string& directory : directories) {
    list_regular_files(directory, [&](std::string_view, const FileFacts& facts) {
      ++progress.total_files;
      progress.total_bytes += static_cast<std::uint64_t>(facts.size);
      return true;
    });
  }
  report(progress);
  const ArchiveLimits limits;
  bool written = true;
  auto last = std::chrono::steady_clock::now();
  for (const std::string& directory : directories) {
    if (!index.begin()) return false;
    list_regular_files(directory, [&](std::string_view name, const FileFacts& facts) {
      ++progress.files;
      progress.bytes += static_cast<std::uint64_t>(facts.size);
      if (complete(index.find(directory, name), facts)) return true;
      if (!read_entry(index, directory, name, limits)) {
        ++progress.failed;
      } else {
        ++progress.read;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now - last >= std::chrono::milliseconds(250)) {
        last = now;
        report(progress);
      }
      return true;
    });
    written = index.commit() && written;
  }
  // Entries whose file is gone, or no longer in an area looked at, are dropped.
  std::vector<std::pair<std::string, std::string>> gone;
  index.each_entry([&](std::string_view directory, std::string_view name, const IndexEntry&) {
    struct stat status;
    if (::stat(joined(directory, name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      gone.emplace_back(directory, name);
    }
    return true;
  });
  if (!gone.empty() && index.begin()) {
    for (const auto& [directory, name] : gone) written = index.forget(directory, name) && written;
    written = index.commit() && written;
    progress.dropped = gone.size();
  }
  report(progress);
  return written;
}

IndexCoverage index_coverage(FileIndex& index, const std::vector<std::string>& directories) {
  IndexCoverage coverage;
  for (const std::string& directory : directories) {
    list_regular_files(directory, [&](std::string_view name, const FileFacts& facts) {
      ++coverage.files;
      const std::optional<IndexEntry> entry = index.find(directory, name);
      if (!entry) return true;
      if (!entry_holds(*entry, facts)) {
        ++coverage.stale;
        return true;
      }
      if (entry->hash && entry->listing) {
        ++coverage.indexed;
      } else {
        ++coverage.partial;
      }
      if (entry->listing && entry->listing->format != ArchiveFormat::kNone) {
        ++coverage.archives;
        if (entry->listing->verdict == ArchiveVerdict::kListed) ++coverage.archives_listed;
      }
      return true;
    });
  }
  return coverage;
}

bool check_index(FileIndex& index, IndexCheck& check) {
  return index.each_entry(
      [&](std::string_view directory, std::string_view name, const IndexEntry& entry) {
        ++check.entries;
        const std::string path = joined(directory, name);
        struct stat status;
        bool differs = true;
        if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
          ++check.missing;
        } else if (facts_of(status) != entry.facts) {
          ++check.changed;
        } else {
          ++check.holding;
          differs = false;
        }
        if (differs && check.differing.size() < kDifferingNamed) check.differing.push_back(path);
        return true;
      });
}

}  // namespace morvelix
