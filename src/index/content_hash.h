// The strong hash of a file's bytes (XXH3, 128 bits), read from an open descriptor in
// blocks. It picks candidates only: a match is always proved byte for byte.
#ifndef MORVELIX_INDEX_CONTENT_HASH_H_
#define MORVELIX_INDEX_CONTENT_HASH_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvelix {

inline constexpr std::size_t kContentHashSize = 16;
using ContentHash = std::array<unsigned char, kContentHashSize>;

// The hash of the bytes read from `fd` from its start to its end (pread; the offset is
// left alone): nothing when a read fails.
std::optional<ContentHash> hash_descriptor(int fd);

// The hash of `bytes`, for tests and for members held in memory.
ContentHash hash_bytes(std::string_view bytes);

}  // namespace morvelix

#endif  // MORVELIX_INDEX_CONTENT_HASH_H_
