// Reads both files in equal blocks, each filled as far as its file goes, so that short
// reads of either stream line up.
#include "data/file_compare.h"

#include <memory>
#include <string_view>
#include <vector>

#include "data/record_io.h"

namespace morvelix {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

bool same_content(FileServices& files, std::string_view a, std::string_view b) {
  return compare_content(files, a, b).same;
}

ContentComparison compare_content(FileServices& files, std::string_view a, std::string_view b) {
  ContentComparison comparison;
  // Returns a copy of the result with the failure filled in. `same` is still false here, as it is
  // set only at the very end, so a failure cannot pass for equality.
  auto unreadable = [&](std::string_view path, int error) {
    comparison.unreadable = std::string(path);
    comparison.error = error;
    return comparison;
  };
  std::unique_ptr<Stream> first = files.open(a, OpenMode::kBinaryRead);
  if (!first) return unreadable(a, files.last_error());
  std::unique_ptr<Stream> second = files.open(b, OpenMode::kBinaryRead);
  if (!second) return unreadable(b, files.last_error());
  std::vector<char> first_block(kBlockSize);
  std::vector<char> second_block(kBlockSize);
  bool same = true;
  for (;;) {
    std::size_t got = read_block(*first, first_block.data(), kBlockSize);
    const std::size_t other = read_block(*second, second_block.data(), kBlockSize);
    // Failures are looked for before the lengths: a read that broke off may come back short and
    // would otherwise pass for a difference or for the end.
    if (first->failed() || second->failed()) break;
    if (other != got ||
        std::string_view(first_block.data(), got) != std::string_view(second_block.data(), other)) {
      same = false;
      break;
    }
    // Both lengths are equal here, so one short block ends both files: 200 KiB takes three full
    // blocks and one of 8 KiB, exactly 64 KiB a second round of 0 bytes.
    if (got < kBlockSize) break;
  }
  if (first->failed()) return unreadable(a, first->error());
  if (second->failed()) return unreadable(b, second->error());
  first->close();
  second->close();
  comparison.same = same;
  return comparison;
}

}  // namespace morvelix
