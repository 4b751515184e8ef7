// The one folder of an encoded 7z header, decoded in memory: 7-Zip packs its header with
// LZMA (or leaves it as it is), so Copy, LZMA and LZMA2 are read, through liblzma's raw
// decoder; AES is a password's, any other coder is not read.
//
// The decoder's dictionary is the header's own size at most, whatever the folder declares:
// a dictionary as large as the output is all a decoder ever needs, so decoding a header
// costs at most twice its bound in memory.
#ifndef MORVELIX_ARCHIVE_SEVEN_ZIP_DECODER_H_
#define MORVELIX_ARCHIVE_SEVEN_ZIP_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/archive_source.h"
#include "archive/seven_zip_header.h"

namespace morvelix {

// The largest 7z header read, packed or not: a larger one is kTooLarge.
inline constexpr std::size_t kMaxSevenZipHeader = 4 << 20;

// Decodes `folder`, whose one packed stream is `packed_size` bytes at `offset` of
// `source`, into `out`, its CRC-32 checked where the folder has one: false, with the
// source's stop set (kEncrypted for AES, kTooLarge past kMaxSevenZipHeader, else kDamaged).
bool decode_header_folder(ArchiveSource& source, const SevenZipFolder& folder, std::uint64_t offset,
                          std::uint64_t packed_size, std::string& out);

}  // namespace morvelix

#endif  // MORVELIX_ARCHIVE_SEVEN_ZIP_DECODER_H_
