// The needle search of the log scan. The filter over a block is written as one pass of
// byte compares with no branch, so that it runs as vector code; the candidates it lets
// through are checked with memcmp.
#include "dupes/text_search.h"

#include <cstring>

#include "platform/wide_vectors.h"

namespace morvelix {

namespace {

// Start positions tested together by the filter.
constexpr std::size_t kFilterBlock = 64;

}  // namespace

MORVELIX_WIDE_VECTORS std::size_t find_text(std::string_view text, std::string_view needle) {
  if (needle.size() < 2) return text.find(needle);
  if (text.size() < needle.size()) return std::string_view::npos;
  const std::size_t last = needle.size() - 1;
  const std::size_t starts = text.size() - last;  // the positions a match can begin at
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto first = static_cast<unsigned char>(needle[0]);
  const auto second = static_cast<unsigned char>(needle[1]);
  const auto final = static_cast<unsigned char>(needle[last]);
  auto matches_at = [&](std::size_t at) {
    return bytes[at] == first && std::memcmp(bytes + at + 1, needle.data() + 1, last) == 0;
  };
  std::size_t at = 0;
  for (; at + kFilterBlock <= starts; at += kFilterBlock) {
    unsigned char candidates = 0;
    for (std::size_t i = at; i < at + kFilterBlock; ++i) {
      candidates |= static_cast<unsigned char>((bytes[i] == first) & (bytes[i + 1] == second) &
                                               (bytes[i + last] == final));
    }
    if (candidates == 0) continue;
    for (std::size_t i = at; i < at + kFilterBlock; ++i) {
      if (matches_at(i)) return i;
    }
  }
  for (; at < starts; ++at) {
    if (matches_at(at)) return at;
  }
  return std::string_view::npos;
}

}  // namespace morvelix
