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
  std::unique_ptr<Stream> first = files.open(a, OpenMode::kBinaryRead);
  if (!first) return false;
  std::unique_ptr<Stream> second = files.open(b, OpenMode::kBinaryRead);
  if (!second) return false;
  std::vector<char> first_block(kBlockSize);
  std::vector<char> second_block(kBlockSize);
  bool same = true;
  for (;;) {
    std::size_t got = read_block(*first, first_block.data(), kBlockSize);
    if (read_block(*second, second_block.data(), kBlockSize) != got ||
        std::string_view(first_block.data(), got) != std::string_view(second_block.data(), got)) {
      same = false;
      break;
    }
    if (got < kBlockSize) break;
  }
  same = same && !first->failed() && !second->failed();
  first->close();
  second->close();
  return same;
}

}  // namespace morvelix
