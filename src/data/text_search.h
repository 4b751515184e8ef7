// Searching a block of log text for a short needle at the speed the block is read: blocks of
// positions are first tested all at once for the needle's first two bytes and its last one,
// a test the compiler turns into vector compares; only a block that passes is searched
// position by position. A stream can run the same filter in the pass it makes over a block
// anyway, and hand the stretch it cleared to the search.
#ifndef MORVELIX_DATA_TEXT_SEARCH_H_
#define MORVELIX_DATA_TEXT_SEARCH_H_

#include <cstddef>
#include <string_view>

namespace morvelix {

// Start positions the filter tests together.
inline constexpr std::size_t kFilterBlock = 64;

// The filter's test of one start position: the needle's first two bytes and its last one
// stand there. For needles of two bytes or more.
struct NeedleFilter {
  explicit NeedleFilter(std::string_view needle)
      : first(static_cast<unsigned char>(needle[0])),
        second(static_cast<unsigned char>(needle[1])),
        final(static_cast<unsigned char>(needle[needle.size() - 1])),
        last(needle.size() - 1) {}
  // 1 when a match may begin at `at` of `bytes`, which hold at least `at + last + 1` bytes;
  // else 0. Written without a branch, for the vector code.
  unsigned char passes(const unsigned char* bytes, std::size_t at) const {
    return static_cast<unsigned char>((bytes[at] == first) & (bytes[at + 1] == second) &
                                      (bytes[at + last] == final));
  }

  unsigned char first;
  unsigned char second;
  unsigned char final;
  std::size_t last;  // the offset of the final byte in the needle
};

// Offsets [from, to) of a text at which `needle` is known to begin nowhere.
struct NeedleFree {
  std::string_view needle;
  std::size_t from = 0;
  std::size_t to = 0;

  // The same knowledge of the text that begins `offset` bytes into this one.
  NeedleFree from_offset(std::size_t offset) const {
    return {needle, from > offset ? from - offset : 0, to > offset ? to - offset : 0};
  }
};

// Where `needle` first occurs in `text`, bytes compared exactly: npos when it does not.
// An empty needle occurs at 0.
std::size_t find_text(std::string_view text, std::string_view needle);

// The same answer, the offsets that `known` clears passed over when it is knowledge of
// this very needle.
std::size_t find_text(std::string_view text, std::string_view needle, const NeedleFree& known);

}  // namespace morvelix

#endif  // MORVELIX_DATA_TEXT_SEARCH_H_
