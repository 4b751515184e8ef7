// Builds the index of the file areas through the index's own interface, as a sysop's build
// before the rules are switched on would: for each area directory named on standard input
// (one Linux path a line), one transaction that takes in every regular file and hashes it.
// Prints the files taken in, the bytes hashed and the files that could not be read.
//
//   morvelix-bench-index INDEX_PATH < AREA_DIRECTORIES
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "index/file_index.h"
#include "index/indexed_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s INDEX_PATH < AREA_DIRECTORIES\n", argv[0]);
    return 2;
  }
  morvelix::IndexState state{};
  std::string why;
  std::string error;
  auto index =
      morvelix::FileIndex::open(argv[1], morvelix::IndexAccess::kReadWrite, state, why, error);
  if (!index) {
    std::fprintf(stderr, "morvelix-bench-index: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failed = 0;
  std::string directory;
  while (std::getline(std::cin, directory)) {
    if (!index->begin()) {
      std::fprintf(stderr, "morvelix-bench-index: %s\n", index->last_error().c_str());
      return 1;
    }
    const bool listed = morvelix::list_regular_files(
        directory, [&](std::string_view name, const morvelix::FileFacts& facts) {
          if (morvelix::take_in(*index, directory, name, facts) == morvelix::TakenIn::kFailed) {
            ++failed;
            return true;
          }
          bool read = false;
          if (!morvelix::hash_of(index.get(), directory, name, facts, read)) ++failed;
          ++files;
          if (read) bytes += static_cast<std::uint64_t>(facts.size);
          return true;
        });
    if (!listed) ++failed;
    if (!index->commit()) {
      std::fprintf(stderr, "morvelix-bench-index: %s\n", index->last_error().c_str());
      return 1;
    }
  }
  std::printf("%llu files, %llu bytes hashed, %llu failed\n",
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(failed));
  return failed == 0 ? 0 : 1;
}
