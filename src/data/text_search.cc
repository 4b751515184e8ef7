// The needle search of the log scan. The filter over a block is written as one pass of
// byte compares with no branch, so that it runs as vector code; the candidates it lets
// through are checked with memcmp.
#include "data/text_search.h"

#include <algorithm>
#include <cstring>

#include "platform/wide_vectors.h"

namespace morvelix {

MORVELIX_WIDE_VECTORS std::size_t find_text(std::string_view text, std::string_view needle) {
  if (needle.size() < 2) return text.find(needle);
  if (text.size() < needle.size()) return std::string_view::npos;
  const NeedleFilter filter(needle);
  const std::size_t starts = text.size() - filter.last;  // the positions a match can begin at
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  auto matches_at = [&](std::size_t at) {
    return bytes[at] == filter.first &&
           std::memcmp(bytes + at + 1, needle.data() + 1, filter.last) == 0;
  };
  std::size_t at = 0;
  for (; at + kFilterBlock <= starts; at += kFilterBlock) {
    unsigned char candidates = 0;
    for (std::size_t i = at; i < at + kFilterBlock; ++i) candidates |= filter.passes(bytes, i);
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

std::size_t find_text(std::string_view text, std::string_view needle, const NeedleFree& known) {
  const std::size_t to = std::min(known.to, text.size());
  const std::size_t from = std::min(known.from, to);
  if (from == to || needle.empty() || known.needle != needle) return find_text(text, needle);
  // A match that begins before the cleared stretch may run into it.
  const std::size_t before = find_text(text.substr(0, from + needle.size() - 1), needle);
  if (before != std::string_view::npos) return before;
  const std::size_t after = find_text(text.substr(to), needle);
  return after == std::string_view::npos ? after : to + after;
}

}  // namespace morvelix
