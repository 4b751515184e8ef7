// XXH3-128 through libxxhash's streaming state, so that a file of any size costs one block
// of memory.
#include "index/content_hash.h"

#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/descriptor.h"

namespace morvelix {

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

ContentHash to_bytes(XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  ContentHash bytes;
  for (std::size_t i = 0; i < kContentHashSize; ++i) {
    bytes[i] = canonical.digest[i];
  }
  return bytes;
}

struct StateFree {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

}  // namespace

std::optional<ContentHash> hash_descriptor(int fd) {
  std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
  if (!state || XXH3_128bits_reset(state.get()) == XXH_ERROR) return std::nullopt;
  std::vector<char> block(kBlockSize);
  off_t offset = 0;
  for (;;) {
    const ssize_t got =
        retry_on_interrupt([&] { return ::pread(fd, block.data(), block.size(), offset); });
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    XXH3_128bits_update(state.get(), block.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  return to_bytes(XXH3_128bits_digest(state.get()));
}

ContentHash hash_bytes(std::string_view bytes) {
  return to_bytes(XXH3_128bits(bytes.data(), bytes.size()));
}

}  // namespace morvelix
