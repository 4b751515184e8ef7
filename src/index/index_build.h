// Building and refreshing the index for the sysop (morvelix-index): every regular file of
// every area of FILES.RA taken in, hashed and, when it is an archive, listed, unless its
// entry holds already; entries whose file is gone dropped. And the check of every entry
// against the disk.
#ifndef MORVELIX_INDEX_INDEX_BUILD_H_
#define MORVELIX_INDEX_INDEX_BUILD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "index/file_index.h"

namespace morvelix {

// How far a build has come.
struct BuildProgress {
  std::uint64_t files = 0;  // files looked at
  std::uint64_t bytes = 0;  // bytes of the files read
  std::uint64_t read = 0;   // files read now (the others held in the index)
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;  // of every file of the areas
  std::uint64_t dropped = 0;      // entries whose file is gone
  std::uint64_t failed = 0;       // files that could not be read
};

// Brings `index` up to date with the regular files of the Linux directories `directories`
// (the areas), calling `report` now and then and at the end: false when the index could not
// be written.
bool build_index(FileIndex& index, const std::vector<std::string>& directories,
                 const std::function<void(const BuildProgress&)>& report);

// What the check of the index against the disk found.
struct IndexCheck {
  std::uint64_t entries = 0;
  std::uint64_t holding = 0;           // the file's stat is the entry's
  std::uint64_t changed = 0;           // the file is there with other facts
  std::uint64_t missing = 0;           // no regular file of that name is there
  std::vector<std::string> differing;  // the Linux paths of the first changed or missing
};

// How much of the areas an index covers: their regular files; those whose entry holds with
// everything a build gives (the hash, and the listing); those whose entry holds but lacks one
// of them (a door run reads only what its decisions need); those whose entry does not hold
// (the file changed since, or was written in the same second as its entry); and, of the
// entries that hold, the archives and those of them whose members are listed.
struct IndexCoverage {
  std::uint64_t files = 0;
  std::uint64_t indexed = 0;
  std::uint64_t partial = 0;
  std::uint64_t stale = 0;
  std::uint64_t archives = 0;
  std::uint64_t archives_listed = 0;
  bool operator==(const IndexCoverage&) const = default;
};

// The coverage of the Linux directories `directories` by `index`; it changes nothing.
IndexCoverage index_coverage(FileIndex& index, const std::vector<std::string>& directories);

// Compares every entry of `index` with the disk: false when the index cannot be read.
bool check_index(FileIndex& index, IndexCheck& check);

}  // namespace morvelix

#endif  // MORVELIX_INDEX_INDEX_BUILD_H_
