// The records of a 7z header, read from its bytes in memory: a cursor over property IDs,
// 7z's variable-length numbers and bit fields, and the streams' record (packed streams,
// folders of coders, and the unpacked streams with their sizes and CRC-32s).
//
// Every count read is checked against the bytes left and against a bound on items before
// anything is kept for it; a folder keeps no coder but what a reader needs (the first
// coder, whether any coder is AES, its sizes), so a header's records stay small.
#ifndef MORVELIX_ARCHIVE_SEVEN_ZIP_HEADER_H_
#define MORVELIX_ARCHIVE_SEVEN_ZIP_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_members.h"
#include "archive/archive_source.h"

namespace morvelix {

// The property IDs of a 7z header that the readers look for.
enum SevenZipId : std::uint64_t {
  kSzEnd = 0x00,
  kSzHeader = 0x01,
  kSzArchiveProperties = 0x02,
  kSzAdditionalStreamsInfo = 0x03,
  kSzMainStreamsInfo = 0x04,
  kSzFilesInfo = 0x05,
  kSzPackInfo = 0x06,
  kSzUnpackInfo = 0x07,
  kSzSubStreamsInfo = 0x08,
  kSzSize = 0x09,
  kSzCrc = 0x0A,
  kSzFolder = 0x0B,
  kSzCodersUnpackSize = 0x0C,
  kSzNumUnpackStream = 0x0D,
  kSzEmptyStream = 0x0E,
  kSzEmptyFile = 0x0F,
  kSzAnti = 0x10,
  kSzName = 0x11,
  kSzAttributes = 0x15,
  kSzEncodedHeader = 0x17,
};

// The AES coder's ID: a folder that holds it needs a password.
inline constexpr std::string_view kSevenZipAes = "\x06\xF1\x07\x01";

// Reads a header's bytes front to back; the first failure is kept and every later read
// fails.
class HeaderCursor {
 public:
  explicit HeaderCursor(std::string_view bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - at_; }
  bool read_byte(std::uint8_t& value);
  // A 7z number: the first byte's high bits tell how many bytes follow, little-endian.
  bool read_number(std::uint64_t& value);
  // A number that counts items of at least `min_bytes` bytes each (0: none) and at most
  // `max_items` of them: kDamaged when the bytes left cannot hold them, kTooLarge past the
  // bound.
  bool read_count(std::uint64_t& count, std::size_t min_bytes, std::size_t max_items,
                  std::string_view what);
  // The next `size` bytes.
  bool take(std::uint64_t size, std::string_view& out);
  // A bit field of `bits` bits, highest bit first.
  bool take_bits(std::uint64_t bits, std::string_view& out);
  // An ID's data as 7z records it: its size, then that many bytes.
  bool take_sized(std::string_view& out);

  // Keeps the reason, "the 7z archive " + `why`: false.
  bool damaged(std::string why);
  bool fail(ArchiveVerdict verdict, std::string why);
  bool failed() const { return stop_.has_value(); }
  const std::optional<ListingStop>& stop() const { return stop_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  std::optional<ListingStop> stop_;
};

// Bit `index` of a field read by take_bits, which holds it.
bool bit_of(std::string_view bits, std::uint64_t index);

struct SevenZipFolder {
  std::string_view method;      // the first coder's ID
  std::string_view properties;  // and its properties
  std::uint64_t coders = 0;
  bool encrypted = false;         // an AES coder is one of them
  std::uint64_t out_streams = 0;  // of all its coders
  std::uint64_t main_out = 0;     // the one bound to no coder: the folder's bytes
  std::uint64_t packed_streams = 0;
  std::uint64_t unpack_size = 0;
  std::optional<std::uint32_t> unpack_crc;
  std::uint64_t unpack_streams = 1;  // the files' streams it holds
};

// One file's stream of bytes, in the order files take them.
struct SevenZipStream {
  std::size_t folder = 0;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
};

struct SevenZipStreams {
  std::uint64_t pack_position = 0;  // of the first packed stream, after the start header
  std::uint64_t pack_streams = 0;
  std::uint64_t first_pack_size = 0;
  std::uint64_t pack_total = 0;  // the packed streams' sizes, summed
  std::vector<SevenZipFolder> folders;
  std::vector<SevenZipStream> streams;
};

// Reads a streams' record, the ID that names it already read, up to and with its end:
// at most `max_items` folders and streams. False, with the cursor's stop set, when broken.
bool read_streams_info(HeaderCursor& in, std::size_t max_items, SevenZipStreams& streams);

// Skips ID-and-data pairs up to and with the end ID (the archive's properties).
bool skip_properties(HeaderCursor& in);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_SEVEN_ZIP_HEADER_H_
