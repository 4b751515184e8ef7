// Reads in large blocks until the end of the file.
#include "data/whole_file.h"

#include <memory>

namespace morvelix {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

}  // namespace

std::optional<std::string> read_whole_file(FileServices& files, std::string_view path) {
  return read_whole_file_telling_why(files, path).bytes;
}

WholeFile read_whole_file_telling_why(FileServices& files, std::string_view path) {
  std::unique_ptr<Stream> stream = files.open(path, OpenMode::kBinaryRead);
  if (!stream) return {std::nullopt, files.last_error()};
  std::string bytes;
  // One buffer serves all the reads; only the `got` bytes of it are appended, since the rest may
  // be left from an earlier read.
  std::string block(kReadBlock, '\0');
  while (std::size_t got = stream->read(block.data(), block.size())) bytes.append(block, 0, got);
  // read() gives 0 both at the end and on error, so failed() decides. Bytes read before an error
  // are dropped, while an empty file gives an empty string.
  const bool failed = stream->failed();
  const int error = stream->error();
  stream->close();
  if (failed) return {std::nullopt, error};
  return {std::move(bytes), 0};
}

}  // namespace morvelix
