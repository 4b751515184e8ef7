// The strong hash of a file's bytes (XXH3, 128 bits), read from an open descriptor in
// blocks. It picks candidates only: a match is always proved byte for byte.
#ifndef MORVELIX_INDEX_CONTENT_HASH_H_
#define MORVELIX_INDEX_CONTENT_HASH_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

struct XXH3_state_s;

namespace morvelix {

inline constexpr std::size_t kContentHashSize = 16;
using ContentHash = std::array<unsigned char, kContentHashSize>;

// The hash of bytes given piece by piece, for a reader that does its own reads.
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  // Adds the next bytes.
  void add(std::string_view bytes);
  // The hash of every byte added: nothing when no state could be had.
  std::optional<ContentHash> digest() const;

 private:
  std::unique_ptr<XXH3_state_s, void (*)(XXH3_state_s*)> state_;
};

// The hash of the bytes read from `fd` from its start to its end (pread; the offset is
// left alone): nothing when a read fails.
std::optional<ContentHash> hash_descriptor(int fd);

// The hash of `bytes`, for tests and for members held in memory.
ContentHash hash_bytes(std::string_view bytes);

}  // namespace morvelix

#endif  // MORVELIX_INDEX_CONTENT_HASH_H_
