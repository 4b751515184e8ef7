// The lines a removal takes out of a listing, in blocks with the kept lines around them, and
// the undo that puts them back: at their old place when the lines around a block still stand
// together there, else at the end. Listings are taken as bytes; a line ends after a line
// feed or after a carriage return that no line feed follows, and lines are compared
// without their line ends.
#ifndef MORVELIX_DUPES_LISTING_BLOCKS_H_
#define MORVELIX_DUPES_LISTING_BLOCKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelix {

// Lines that stood together in a listing, with the kept lines around them. Lines are the
// listing's bytes, line ends included.
struct ListingBlock {
  std::int64_t line_number = 0;         // of the first line, counted from 1
  std::optional<std::string> previous;  // the line before, or nothing at the top
  std::vector<std::string> lines;
  std::optional<std::string> next;  // the line after, or nothing at the end
};

// Builds the blocks of a listing's lines as they are walked in order, each kept or dropped.
class BlockCollector {
 public:
  void add(std::string_view line, bool dropped);
  const std::vector<ListingBlock>& blocks() const { return blocks_; }

 private:
  std::vector<ListingBlock> blocks_;
  std::optional<std::string> last_kept_;
  std::int64_t lines_ = 0;
  bool in_block_ = false;
};

// The lines of `listing`, each with its line end (the last may have none).
std::vector<std::string_view> split_listing_lines(std::string_view listing);

// The blocks of lines that `before` holds and `after` (the same listing with some lines
// taken out) does not.
std::vector<ListingBlock> removed_blocks(std::string_view before, std::string_view after);

struct PutBack {
  std::string listing;  // the listing with the blocks' lines back
  int lines_in_place = 0;
  int lines_at_end = 0;
  int lines_still_there = 0;  // lines of a block that stands as it stood: not doubled
};

// `listing` with the lines of `blocks` put back; a block whose lines still stand between its
// neighbours is left as it is. A listing whose last line has no line end gets one (CR LF)
// before lines are added after it.
PutBack put_back_blocks(std::string_view listing, const std::vector<ListingBlock>& blocks);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_LISTING_BLOCKS_H_
