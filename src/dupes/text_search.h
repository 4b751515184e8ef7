// Searching a block of log text for a short needle at the speed the block is read: blocks of
// positions are first tested all at once for the needle's first two bytes and its last one,
// a test the compiler turns into vector compares; only a block that passes is searched
// position by position.
#ifndef MORVELIX_DUPES_TEXT_SEARCH_H_
#define MORVELIX_DUPES_TEXT_SEARCH_H_

#include <cstddef>
#include <string_view>

namespace morvelix {

// Where `needle` first occurs in `text`, bytes compared exactly: npos when it does not.
// An empty needle occurs at 0.
std::size_t find_text(std::string_view text, std::string_view needle);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_TEXT_SEARCH_H_
