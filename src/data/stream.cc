// The open modes by their C names, and a stream's block reads or its plain read.
#include "data/stream.h"

namespace morvelix {

// The whole string must match: "rb+" is known, while "r+b" or an empty mode gives nothing.
std::optional<OpenMode> parse_open_mode(std::string_view mode) {
  if (mode == "r" || mode == "rt") return OpenMode::kTextRead;
  if (mode == "w" || mode == "wt") return OpenMode::kTextWrite;
  if (mode == "rb") return OpenMode::kBinaryRead;
  if (mode == "rb+") return OpenMode::kBinaryUpdate;
  return std::nullopt;
}

std::size_t read_keeping_line_ends(Stream& stream, char* buffer, std::size_t size) {
  // A null pointer means the stream has no block reads, and the plain read serves instead.
  if (BlockReads* reads = stream.block_reads()) {
    return reads->read_keeping_line_ends(buffer, size);
  }
  return stream.read(buffer, size);
}

std::size_t read_watching_for(Stream& stream, char* buffer, std::size_t size,
                              std::string_view needle, std::size_t& needle_free) {
  if (BlockReads* reads = stream.block_reads()) {
    return reads->read_watching_for(buffer, size, needle, needle_free);
  }
  // The plain read does not look for `needle`, so the count is set to zero and the caller's old
  // value cannot pass for a result.
  needle_free = 0;
  return stream.read(buffer, size);
}

}  // namespace morvelix
