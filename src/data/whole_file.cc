// Reads in large blocks until the end of the file.
#include "data/whole_file.h"

#include <memory>

namespace morvelix {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

}  // namespace

std::optional<std::string> read_whole_file(FileServices& files, std::string_view path) {
  std::unique_ptr<Stream> stream = files.open(path, OpenMode::kBinaryRead);
  if (!stream) return std::nullopt;
  std::string bytes;
  std::string block(kReadBlock, '\0');
  while (std::size_t got = stream->read(block.data(), block.size())) bytes.append(block, 0, got);
  const bool failed = stream->failed();
  stream->close();
  if (failed) return std::nullopt;
  return bytes;
}

}  // namespace morvelix
