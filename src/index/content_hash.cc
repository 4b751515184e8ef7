// XXH3-128 through libxxhash's streaming state, so that a file of any size costs one block
// of memory.
#include "index/content_hash.h"

#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <vector>

#include "platform/descriptor.h"

namespace morvelix {

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

// The canonical form is big-endian, so the bytes are the same on every machine and can be stored.
ContentHash to_bytes(XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  ContentHash bytes;
  for (std::size_t i = 0; i < kContentHashSize; ++i) {
    bytes[i] = canonical.digest[i];
  }
  return bytes;
}

void free_state(XXH3_state_t* state) { XXH3_freeState(state); }

}  // namespace

ContentHasher::ContentHasher() : state_(XXH3_createState(), free_state) {
  // A state that cannot be reset is dropped, so a null state_ stands for either failure: add()
  // then does nothing and digest() gives nothing.
  if (state_ && XXH3_128bits_reset(state_.get()) == XXH_ERROR) state_.reset();
}

ContentHasher::~ContentHasher() = default;

void ContentHasher::add(std::string_view bytes) {
  if (state_) XXH3_128bits_update(state_.get(), bytes.data(), bytes.size());
}

std::optional<ContentHash> ContentHasher::digest() const {
  if (!state_) return std::nullopt;
  return to_bytes(XXH3_128bits_digest(state_.get()));
}

std::optional<ContentHash> hash_descriptor(int fd) {
  ContentHasher hasher;
  std::vector<char> block(kBlockSize);
  off_t offset = 0;
  for (;;) {
    // A short read is not the end: the offset moves by what came, and only 0 stops the loop. 600
    // KiB can come as 256, 256 and 88, then 0.
    const ssize_t got =
        retry_on_interrupt([&] { return ::pread(fd, block.data(), block.size(), offset); });
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    hasher.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
  return hasher.digest();
}

// The one-shot call gives the same hash as the streaming state, so the result compares with
// hash_descriptor()'s.
ContentHash hash_bytes(std::string_view bytes) {
  return to_bytes(XXH3_128bits(bytes.data(), bytes.size()));
}

}  // namespace morvelix
