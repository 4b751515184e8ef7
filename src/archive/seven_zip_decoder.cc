// Reads the packed stream block by block into liblzma's raw decoder, which writes into an
// output of exactly the folder's size; decoding ends when the output is full.
#include "archive/seven_zip_decoder.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "archive/byte_fields.h"

namespace morvelix {
namespace {

using namespace std::string_view_literals;

// The sv suffix keeps the literal's length, so this view holds one zero byte; made from a plain
// character pointer it would stop at that byte and be empty.
constexpr std::string_view kCopy = "\x00"sv;
constexpr std::string_view kLzma = "\x03\x01\x01"sv;
constexpr std::string_view kLzma2 = "\x21"sv;
constexpr std::size_t kReadBlock = 64 * 1024;
// LZMA never grows its input by much; a packed header longer than this is no header.
constexpr std::uint64_t kMaxPackedHeader = kMaxSevenZipHeader + kMaxSevenZipHeader / 16;

bool damaged(ArchiveSource& source, std::string why) {
  source.set_stop(ArchiveVerdict::kDamaged, "the 7z archive's header " + std::move(why));
  return false;
}

// The coder's ID in hexadecimal, with its name where it is one 7-Zip writes.
std::string coder_name(std::string_view method) {
  static constexpr struct {
    std::string_view id;
    const char* name;
  } kKnown[] = {{"\x03\x03\x01\x03"sv, "BCJ"}, {"\x03\x03\x01\x1B"sv, "BCJ2"},
                {"\x03\x04\x01"sv, "PPMd"},    {"\x04\x01\x08"sv, "Deflate"},
                {"\x04\x02\x02"sv, "BZip2"},   {"\x04\x01\x09"sv, "Deflate64"}};
  std::string hex;
  for (char byte : method) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[static_cast<unsigned char>(byte) >> 4];
    hex += kDigits[static_cast<unsigned char>(byte) & 0x0F];
  }
  for (const auto& known : kKnown) {
    if (known.id == method) return hex + " (" + known.name + ")";
  }
  return hex;
}

struct StreamEnd {
  void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

// Sets up `stream` for the LZMA or LZMA2 coder of `folder`, its dictionary cut to the
// folder's size.
bool start_decoder(ArchiveSource& source, const SevenZipFolder& folder, lzma_stream& stream) {
  lzma_filter filters[2] = {
      {folder.method == kLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
      {LZMA_VLI_UNKNOWN, nullptr}};
  // Given no allocator, liblzma allocates the options with malloc, hence std::free in the owner
  // below.
  if (lzma_properties_decode(&filters[0], nullptr,
                             reinterpret_cast<const std::uint8_t*>(folder.properties.data()),
                             folder.properties.size()) != LZMA_OK) {
    return damaged(source, "has coder properties that liblzma does not take");
  }
  std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
      static_cast<lzma_options_lzma*>(filters[0].options), &std::free);
  // Takes the smaller of the declared dictionary and the output, but no less than liblzma's
  // minimum of 4096 bytes: a declared 64 MiB becomes 100000 for an output of 100000 bytes, and
  // 4096 for one of 1000. The cast loses nothing, as dict_size is itself 32 bits wide.
  const std::uint64_t enough = std::max<std::uint64_t>(folder.unpack_size, LZMA_DICT_SIZE_MIN);
  options->dict_size =
      std::max(static_cast<std::uint32_t>(std::min<std::uint64_t>(options->dict_size, enough)),
               LZMA_DICT_SIZE_MIN);
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
    return damaged(source, "cannot be decoded: liblzma refuses its coder");
  }
  return true;
}

}  // namespace

bool decode_header_folder(ArchiveSource& source, const SevenZipFolder& folder, std::uint64_t offset,
                          std::uint64_t packed_size, std::string& out) {
  // Tested before the count of coders, since an AES coder may stand in a chain, which would
  // otherwise be reported as damage.
  if (folder.encrypted) {
    source.set_stop(ArchiveVerdict::kEncrypted, "the 7z archive's headers are encrypted");
    return false;
  }
  if (folder.coders != 1) {
    return damaged(source, "is packed by a chain of " + std::to_string(folder.coders) +
                               " coders, first " + coder_name(folder.method) + ", not read here");
  }
  const bool copy = folder.method == kCopy;
  if (!copy && folder.method != kLzma && folder.method != kLzma2) {
    return damaged(source,
                   "is packed by the coder " + coder_name(folder.method) + ", not read here");
  }
  // Both sizes come from the archive, so they are bounded before `out` is allocated. The packed
  // bound is 4194304 + 262144 = 4456448 bytes.
  if (folder.unpack_size > kMaxSevenZipHeader || packed_size > kMaxPackedHeader) {
    source.set_stop(ArchiveVerdict::kTooLarge,
                    "a 7z header of more than " + std::to_string(kMaxSevenZipHeader) + " bytes");
    return false;
  }
  // Subtracting once `offset` is known to lie within the file cannot wrap, as the sum of offset
  // and size could.
  if (offset > source.file_size() || packed_size > source.file_size() - offset) {
    return damaged(source, "runs past the archive's end");
  }
  out.assign(static_cast<std::size_t>(folder.unpack_size), '\0');
  if (copy) {
    if (packed_size < folder.unpack_size ||
        source.read_at(offset, out.data(), out.size()) != static_cast<std::int64_t>(out.size())) {
      // A stop already set on the source stays the reason; without one the header is reported as
      // short.
      return source.stop() ? false : damaged(source, "ends early");
    }
  } else {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (!start_decoder(source, folder, stream)) return false;
    // Owns the stream only once start_decoder has set it up. The deleter ends the decoder and
    // leaves the lzma_stream itself, a local variable, alone.
    std::unique_ptr<lzma_stream, StreamEnd> owner(&stream);
    std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, packed_size)),
                      '\0');
    std::uint64_t read = 0;
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = out.size();
    while (stream.avail_out > 0) {
      // Refilled only when liblzma has used the whole block, since next_in points into it.
      if (stream.avail_in == 0 && read < packed_size) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), packed_size - read));
        if (source.read_at(offset + read, block.data(), size) != static_cast<std::int64_t>(size)) {
          return source.stop() ? false : damaged(source, "ends early");
        }
        read += size;
        stream.next_in = reinterpret_cast<const std::uint8_t*>(block.data());
        stream.avail_in = size;
      }
      if (source.out_of_time()) return false;
      const std::size_t before = stream.avail_out + stream.avail_in;
      // LZMA_FINISH goes with the last block and the calls after it: 100000 packed bytes are fed
      // as 65536 with LZMA_RUN, then 34464 with LZMA_FINISH. liblzma accepts no new input after
      // that, and none comes, as `read` then equals packed_size.
      const lzma_ret status = lzma_code(&stream, read < packed_size ? LZMA_RUN : LZMA_FINISH);
      if (status == LZMA_STREAM_END) break;
      // Once all input is handed over, a call that neither takes nor gives a byte counts as broken
      // data; this also ends the loop for a packed_size of 0.
      if (status != LZMA_OK ||
          (read == packed_size && stream.avail_out + stream.avail_in == before)) {
        return damaged(source, "cannot be decoded: its packed bytes are broken");
      }
    }
    // Room is left when the stream's end came before unpack_size bytes; the zeros still in `out`
    // must not pass for header bytes.
    if (stream.avail_out != 0) return damaged(source, "decodes shorter than its size");
  }
  if (folder.unpack_crc && crc32_of(out) != *folder.unpack_crc) {
    return damaged(source, "fails its CRC-32 once decoded");
  }
  return true;
}

}  // namespace morvelix
