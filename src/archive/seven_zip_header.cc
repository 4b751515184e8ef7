// The streams' record of a 7z header: the packed streams (where they are and how long),
// the folders (each a chain of coders, bound to each other, whose last output is the
// folder's bytes) with their sizes and CRC-32s, and the files' streams cut from them.
#include "archive/seven_zip_header.h"

#include <utility>

#include "archive/byte_fields.h"

namespace morvelix {
namespace {

// 7-Zip writes a handful of coders to a folder; it reads no more than these.
constexpr std::uint64_t kMaxCoders = 64;
// read_folder marks streams as bits of a 64-bit integer, so this bound cannot grow without wider
// masks.
constexpr std::uint64_t kMaxCoderStreams = 64;

// Reads `count` CRC-32s, each with a flag of whether it is there, into `out` (when not
// null).
bool read_digests(HeaderCursor& in, std::uint64_t count,
                  std::vector<std::optional<std::uint32_t>>* out) {
  // A nonzero first byte means that all CRC-32s are there and no bit field follows. With a zero
  // byte and a count of 10, two bytes of flags come next, then four bytes for each bit set.
  std::uint8_t all_defined = 0;
  std::string_view defined;
  if (!in.read_byte(all_defined) || (all_defined == 0 && !in.take_bits(count, defined))) {
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    std::optional<std::uint32_t> crc;
    if (all_defined != 0 || bit_of(defined, i)) {
      std::string_view bytes;
      if (!in.take(4, bytes)) return false;
      crc = get_u32(bytes, 0);
    }
    // A missing CRC-32 is kept as an empty optional, so that positions in `out` match the items.
    // With a null `out` the bytes are still consumed, which leaves the cursor at the next ID.
    if (out != nullptr) out->push_back(crc);
  }
  return true;
}

bool read_pack_info(HeaderCursor& in, SevenZipStreams& streams) {
  // Each packed stream needs at least one byte for its size, which bounds the count by the bytes
  // left. No item bound is needed, since nothing is stored per stream.
  if (!in.read_number(streams.pack_position) ||
      !in.read_count(streams.pack_streams, 1, SIZE_MAX, "packed streams")) {
    return false;
  }
  bool sized = false;
  for (std::uint64_t id = 0;;) {
    if (!in.read_number(id)) return false;
    if (id == kSzEnd) break;
    if (id == kSzSize) {
      for (std::uint64_t i = 0; i < streams.pack_streams; ++i) {
        std::uint64_t size = 0;
        if (!in.read_number(size)) return false;
        if (i == 0) streams.first_pack_size = size;
        // Tested before the addition, so pack_total cannot wrap.
        if (size > UINT64_MAX - streams.pack_total)
          return in.damaged("has packed streams too long");
        streams.pack_total += size;
      }
      sized = true;
    } else if (id == kSzCrc) {
      if (!read_digests(in, streams.pack_streams, nullptr)) return false;
    } else {
      std::string_view skipped;
      if (!in.take_sized(skipped)) return false;
    }
  }
  if (!sized && streams.pack_streams > 0) return in.damaged("has packed streams of no size");
  // Makes the sum of position and total representable, so that a caller may add the two and
  // compare the result with the file's size.
  if (streams.pack_position > UINT64_MAX - streams.pack_total) {
    return in.damaged("has packed streams too long");
  }
  return true;
}

bool read_folder(HeaderCursor& in, SevenZipFolder& folder) {
  if (!in.read_number(folder.coders)) return false;
  if (folder.coders == 0 || folder.coders > kMaxCoders) {
    return in.damaged("has a folder of " + std::to_string(folder.coders) + " coders");
  }
  std::uint64_t in_streams = 0;
  for (std::uint64_t i = 0; i < folder.coders; ++i) {
    std::uint8_t flags = 0;
    std::string_view method;
    // The low four bits of the flags are the ID's length, 0x10 announces stream counts and 0x20
    // properties. So 0x23 is a three-byte ID with properties, and one input and one output by
    // default.
    if (!in.read_byte(flags) || !in.take(flags & 0x0F, method)) return false;
    if ((flags & 0x80) != 0) return in.damaged("has a coder with alternatives");
    std::uint64_t ins = 1;
    std::uint64_t outs = 1;
    if ((flags & 0x10) != 0 && (!in.read_number(ins) || !in.read_number(outs))) return false;
    if (ins > kMaxCoderStreams || outs > kMaxCoderStreams) {
      return in.damaged("has a coder of too many streams");
    }
    std::string_view properties;
    if ((flags & 0x20) != 0 && !in.take_sized(properties)) return false;
    if (method == kSevenZipAes) folder.encrypted = true;
    // Only the first coder is kept, while the AES test above looks at each one. Both views point
    // into the header's bytes, which must outlive the folder.
    if (i == 0) {
      folder.method = method;
      folder.properties = properties;
    }
    in_streams += ins;
    folder.out_streams += outs;
  }
  // The folder has out_streams - 1 bind pairs, each using up one input. Refusing zero outputs and
  // too few inputs here keeps that subtraction and the one for packed_streams from wrapping.
  if (folder.out_streams == 0 || folder.out_streams > kMaxCoderStreams ||
      in_streams > kMaxCoderStreams || in_streams < folder.out_streams - 1) {
    return in.damaged("has a folder whose coders do not fit together");
  }
  // Each bind pair feeds one coder's output into another's input; the one output left
  // free is the folder's, the inputs left free are its packed streams.
  std::uint64_t bound_in = 0;
  std::uint64_t bound_out = 0;
  for (std::uint64_t pair = 0; pair + 1 < folder.out_streams; ++pair) {
    std::uint64_t in_index = 0;
    std::uint64_t out_index = 0;
    if (!in.read_number(in_index) || !in.read_number(out_index)) return false;
    // The range tests come first because they keep the shifts below 64; the bit tests refuse an
    // input or output bound twice.
    if (in_index >= in_streams || out_index >= folder.out_streams ||
        (bound_in >> in_index & 1) != 0 || (bound_out >> out_index & 1) != 0) {
      return in.damaged("has a folder whose coders do not fit together");
    }
    // The pairs bind out_streams - 1 distinct outputs, so one bit in range stays clear and the
    // search for main_out stops there. With two outputs and output 0 bound, main_out becomes 1.
    bound_in |= std::uint64_t{1} << in_index;
    bound_out |= std::uint64_t{1} << out_index;
  }
  while ((bound_out >> folder.main_out & 1) != 0) ++folder.main_out;
  // Seven inputs and four outputs, for example, leave 7 - 3 = 4 packed streams.
  folder.packed_streams = in_streams - (folder.out_streams - 1);
  if (folder.packed_streams == 0) return in.damaged("has a folder that reads no packed stream");
  // A single packed stream can only go to the one free input, so no index is stored for it.
  // Several are listed, and marking each in bound_in refuses a repeated one; their order is not
  // kept.
  if (folder.packed_streams > 1) {
    for (std::uint64_t i = 0; i < folder.packed_streams; ++i) {
      std::uint64_t index = 0;
      if (!in.read_number(index)) return false;
      if (index >= in_streams || (bound_in >> index & 1) != 0) {
        return in.damaged("has a folder whose coders do not fit together");
      }
      bound_in |= std::uint64_t{1} << index;
    }
  }
  return true;
}

bool read_unpack_info(HeaderCursor& in, std::size_t max_items, SevenZipStreams& streams) {
  std::uint64_t id = 0;
  std::uint64_t count = 0;
  std::uint8_t external = 0;
  if (!in.read_number(id)) return false;
  if (id != kSzFolder) return in.damaged("has no folders where they belong");
  // The shortest folder is two bytes, a coder count and a flags byte. This and max_items bound the
  // resize below.
  if (!in.read_count(count, 2, max_items, "folders") || !in.read_byte(external)) return false;
  if (external != 0) return in.damaged("keeps its folders elsewhere");
  streams.folders.resize(count);
  for (SevenZipFolder& folder : streams.folders) {
    if (!read_folder(in, folder)) return false;
  }
  if (!in.read_number(id)) return false;
  if (id != kSzCodersUnpackSize) return in.damaged("has no folder sizes where they belong");
  // The sizes follow all the folders, one for each output, so each must be read to stay in step
  // although only main_out's is kept.
  for (SevenZipFolder& folder : streams.folders) {
    for (std::uint64_t out = 0; out < folder.out_streams; ++out) {
      std::uint64_t size = 0;
      if (!in.read_number(size)) return false;
      if (out == folder.main_out) folder.unpack_size = size;
    }
  }
  for (;;) {
    if (!in.read_number(id)) return false;
    if (id == kSzEnd) return true;
    if (id == kSzCrc) {
      std::vector<std::optional<std::uint32_t>> crcs;
      if (!read_digests(in, count, &crcs)) return false;
      for (std::size_t i = 0; i < crcs.size(); ++i) streams.folders[i].unpack_crc = crcs[i];
    } else {
      std::string_view skipped;
      if (!in.take_sized(skipped)) return false;
    }
  }
}

// The files' streams: how many each folder holds, the sizes of all but the last of each
// (the last is what the folder's size leaves), and the CRC-32s the folders' own do not
// give. Without the record, each folder is one stream.
bool read_substreams(HeaderCursor& in, std::size_t max_items, bool present,
                     SevenZipStreams& streams) {
  // From here on `id` is the last ID read whose data is not yet consumed; the steps below rely on
  // it. With no record it stays kSzEnd, and each folder keeps its default of one stream.
  std::uint64_t id = kSzEnd;
  while (present) {
    if (!in.read_number(id)) return false;
    if (id == kSzNumUnpackStream) {
      for (SevenZipFolder& folder : streams.folders) {
        if (!in.read_count(folder.unpack_streams, 0, max_items, "streams")) return false;
      }
    } else if (id == kSzCrc || id == kSzSize || id == kSzEnd) {
      break;
    } else {
      std::string_view skipped;
      if (!in.take_sized(skipped)) return false;
    }
  }
  std::uint64_t total = 0;
  std::uint64_t unknown_crcs = 0;
  for (const SevenZipFolder& folder : streams.folders) {
    total += folder.unpack_streams;
    // Checked after each folder, so the reserve below asks for at most max_items entries.
    if (total > max_items) {
      return in.fail(ArchiveVerdict::kTooLarge,
                     "more than " + std::to_string(max_items) + " streams in a 7z archive");
    }
    // Counts the CRC-32s the record has to supply: a folder of one stream with its own CRC-32 adds
    // none, a folder of three streams adds three.
    if (folder.unpack_streams != 1 || !folder.unpack_crc) unknown_crcs += folder.unpack_streams;
  }
  streams.streams.reserve(total);
  for (std::size_t f = 0; f < streams.folders.size(); ++f) {
    const SevenZipFolder& folder = streams.folders[f];
    if (folder.unpack_streams == 0) continue;
    if (folder.unpack_streams > 1 && id != kSzSize) {
      return in.damaged("has a folder of several streams of no size");
    }
    std::uint64_t sum = 0;
    for (std::uint64_t j = 1; j < folder.unpack_streams; ++j) {
      std::uint64_t size = 0;
      if (!in.read_number(size)) return false;
      // `sum` never exceeds unpack_size, so the subtraction cannot wrap. In a folder of 100 bytes,
      // stored sizes of 30 and 50 leave 20 for the last stream.
      if (size > folder.unpack_size - sum)
        return in.damaged("has streams longer than their folder");
      sum += size;
      streams.streams.push_back({f, size, std::nullopt});
    }
    streams.streams.push_back({f, folder.unpack_size - sum,
                               folder.unpack_streams == 1 ? folder.unpack_crc : std::nullopt});
  }
  // Only when the sizes were consumed is a new ID due; otherwise `id` still holds the one that
  // ended the first loop.
  if (id == kSzSize && !in.read_number(id)) return false;
  while (present && id != kSzEnd) {
    if (id == kSzCrc) {
      std::vector<std::optional<std::uint32_t>> crcs;
      if (!read_digests(in, unknown_crcs, &crcs)) return false;
      std::size_t next = 0;
      for (SevenZipStream& stream : streams.streams) {
        const SevenZipFolder& folder = streams.folders[stream.folder];
        // This must stay the same condition as the one that counted unknown_crcs, or `next` would
        // run past `crcs` or give streams the wrong CRC-32.
        if (folder.unpack_streams != 1 || !folder.unpack_crc) stream.crc = crcs[next++];
      }
    } else {
      std::string_view skipped;
      if (!in.take_sized(skipped)) return false;
    }
    if (!in.read_number(id)) return false;
  }
  return true;
}

}  // namespace

bool HeaderCursor::read_byte(std::uint8_t& value) {
  std::string_view byte;
  if (!take(1, byte)) return false;
  value = static_cast<std::uint8_t>(byte[0]);
  return true;
}

// Each leading one bit of the first byte adds a following byte, and the bits under the first zero
// become the top of the value. For 0x81 0x02, the second byte gives 2 and the remaining 1 is
// shifted by 8, making 258. A first byte of 0xFF takes eight bytes and adds no bits itself.
bool HeaderCursor::read_number(std::uint64_t& value) {
  std::uint8_t first = 0;
  if (!read_byte(first)) return false;
  value = 0;
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> i);
    if ((first & mask) == 0) {
      value |= static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i);
      return true;
    }
    std::uint8_t next = 0;
    if (!read_byte(next)) return false;
    value |= static_cast<std::uint64_t>(next) << (8 * i);
  }
  return true;
}

bool HeaderCursor::read_count(std::uint64_t& count, std::size_t min_bytes, std::size_t max_items,
                              std::string_view what) {
  if (!read_number(count)) return false;
  // Dividing the bytes left avoids the overflow that multiplying a huge count could cause.
  if (min_bytes > 0 && count > remaining() / min_bytes) {
    return damaged("claims more " + std::string(what) + " than its header holds");
  }
  if (count > max_items) {
    return fail(ArchiveVerdict::kTooLarge, "more than " + std::to_string(max_items) + " " +
                                               std::string(what) + " in a 7z archive");
  }
  return true;
}

bool HeaderCursor::take(std::uint64_t size, std::string_view& out) {
  if (stop_) return false;
  // Keeps at_ within the bytes, so remaining() cannot wrap, and makes the casts below lossless.
  // `out` is a view, not a copy.
  if (size > remaining()) return damaged("ends inside its header");
  out = bytes_.substr(at_, static_cast<std::size_t>(size));
  at_ += static_cast<std::size_t>(size);
  return true;
}

bool HeaderCursor::take_bits(std::uint64_t bits, std::string_view& out) {
  // Rounds up without adding 7 first, which would wrap for a count near 2^64 and ask for too few
  // bytes. Ten bits take two bytes.
  return take(bits / 8 + (bits % 8 != 0 ? 1 : 0), out);
}

bool HeaderCursor::take_sized(std::string_view& out) {
  std::uint64_t size = 0;
  return read_number(size) && take(size, out);
}

bool HeaderCursor::damaged(std::string why) {
  return fail(ArchiveVerdict::kDamaged, "the 7z archive " + std::move(why));
}

bool HeaderCursor::fail(ArchiveVerdict verdict, std::string why) {
  if (!stop_) stop_ = ListingStop{verdict, std::move(why)};
  return false;
}

bool bit_of(std::string_view bits, std::uint64_t index) {
  // Index 10 is byte 1 with mask 0x80 >> 2 = 0x20.
  return (static_cast<unsigned char>(bits[static_cast<std::size_t>(index / 8)]) &
          (0x80 >> (index % 8))) != 0;
}

bool read_streams_info(HeaderCursor& in, std::size_t max_items, SevenZipStreams& streams) {
  std::uint64_t id = 0;
  if (!in.read_number(id)) return false;
  if (id == kSzPackInfo) {
    if (!read_pack_info(in, streams) || !in.read_number(id)) return false;
  }
  if (id == kSzUnpackInfo) {
    if (!read_unpack_info(in, max_items, streams) || !in.read_number(id)) return false;
  }
  const bool substreams = id == kSzSubStreamsInfo;
  // Called even without the record, because it also creates the one stream of each folder. A new
  // ID is read afterwards only if the record was there; otherwise the ID in hand must already be
  // the end.
  if (!read_substreams(in, max_items, substreams, streams)) return false;
  if (substreams && !in.read_number(id)) return false;
  if (id != kSzEnd) return in.damaged("has a streams' record out of order");
  std::uint64_t packed = 0;
  for (const SevenZipFolder& folder : streams.folders) packed += folder.packed_streams;
  // Also refuses folders without any packed streams' record, since each folder uses at least one.
  if (packed != streams.pack_streams) {
    return in.damaged("has another count of packed streams than its folders use");
  }
  return true;
}

bool skip_properties(HeaderCursor& in) {
  for (std::uint64_t id = 0;;) {
    // Each round consumes at least one byte or fails, so the loop ends on any input.
    if (!in.read_number(id)) return false;
    if (id == kSzEnd) return true;
    std::string_view skipped;
    if (!in.take_sized(skipped)) return false;
  }
}

}  // namespace morvelix
