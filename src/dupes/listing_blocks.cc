// Blocks found by walking the old listing against the new one, which keeps the old order;
// put back by looking for the block's neighbours standing side by side.
#include "dupes/listing_blocks.h"

namespace morvelix {

namespace {

// Strips every trailing CR and LF, so a line that is nothing but a line end compares as empty.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// A neighbour is still recognised when the listing was saved with other line ends, or when it is
// now a last line with none.
bool same_line(std::string_view a, std::string_view b) {
  return without_line_end(a) == without_line_end(b);
}

bool ends_line(std::string_view line) {
  return !line.empty() && (line.back() == '\n' || line.back() == '\r');
}

// Where in `lines` a block with these neighbours stood: the index its first line goes to,
// or nothing when the neighbours no longer stand together.
std::optional<std::size_t> old_place(const std::vector<std::string>& lines,
                                     const ListingBlock& block) {
  // The range takes in lines.size(), the place after the last line: a block without a next line
  // fits only there, and in an empty listing index 0 fits a block with no neighbours. Of several
  // fitting places the first wins.
  for (std::size_t at = 0; at <= lines.size(); ++at) {
    const bool previous_fits =
        block.previous ? at > 0 && same_line(lines[at - 1], *block.previous) : at == 0;
    const bool next_fits =
        block.next ? at < lines.size() && same_line(lines[at], *block.next) : at == lines.size();
    if (previous_fits && next_fits) return at;
  }
  return std::nullopt;
}

// Whether the block's lines still stand in `lines` between its neighbours: a removal that
// ended before its listing was replaced.
bool still_there(const std::vector<std::string>& lines, const ListingBlock& block) {
  const std::size_t count = block.lines.size();
  // Adding on the left keeps the unsigned arithmetic from wrapping when the block is longer than
  // the listing; the loop then does not run.
  for (std::size_t at = 0; at + count <= lines.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; same && i < count; ++i) same = same_line(lines[at + i], block.lines[i]);
    if (!same) continue;
    const bool previous_fits =
        block.previous ? at > 0 && same_line(lines[at - 1], *block.previous) : at == 0;
    const std::size_t after = at + count;
    const bool next_fits = block.next ? after < lines.size() && same_line(lines[after], *block.next)
                                      : after == lines.size();
    if (previous_fits && next_fits) return true;
  }
  return false;
}

}  // namespace

// The views point into `listing`, so its bytes must outlive them.
std::vector<std::string_view> split_listing_lines(std::string_view listing) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < listing.size(); ++at) {
    // In "\r\r\n" the first CR ends a line by itself while the second waits for its LF, giving
    // "\r" and "\r\n".
    const bool lone_cr =
        listing[at] == '\r' && (at + 1 == listing.size() || listing[at + 1] != '\n');
    if (listing[at] == '\n' || lone_cr) {
      lines.push_back(listing.substr(start, at + 1 - start));
      start = at + 1;
    }
  }
  if (start < listing.size()) lines.push_back(listing.substr(start));
  return lines;
}

void BlockCollector::add(std::string_view line, bool dropped) {
  ++lines_;
  if (!dropped) {
    // The first kept line closes the open block. A block still open when the walk ends has no
    // `next`, which old_place takes to mean the end of the listing.
    if (in_block_) blocks_.back().next = std::string(line);
    in_block_ = false;
    last_kept_ = std::string(line);
    return;
  }
  if (!in_block_) {
    ListingBlock block;
    block.line_number = lines_;
    block.previous = last_kept_;
    blocks_.push_back(std::move(block));
    in_block_ = true;
  }
  blocks_.back().lines.emplace_back(line);
}

std::vector<ListingBlock> removed_blocks(std::string_view before, std::string_view after) {
  const std::vector<std::string_view> kept = split_listing_lines(after);
  BlockCollector collector;
  std::size_t next_kept = 0;
  for (std::string_view line : split_listing_lines(before)) {
    const bool stays = next_kept < kept.size() && same_line(line, kept[next_kept]);
    if (stays) ++next_kept;
    collector.add(line, !stays);
  }
  return collector.blocks();
}

PutBack put_back_blocks(std::string_view listing, const std::vector<ListingBlock>& blocks) {
  std::vector<std::string> lines;
  for (std::string_view line : split_listing_lines(listing)) lines.emplace_back(line);
  PutBack result;
  for (const ListingBlock& block : blocks) {
    const int count = static_cast<int>(block.lines.size());
    // Asked before old_place, which wants the neighbours side by side: a block still between them
    // would otherwise be added a second time.
    if (still_there(lines, block)) {
      result.lines_still_there += count;
      continue;
    }
    std::optional<std::size_t> at = old_place(lines, block);
    if (!at) {
      at = lines.size();
      result.lines_at_end += count;
    } else {
      result.lines_in_place += count;
    }
    // Without a line end here the block's first line would run on from this one and the two would
    // become a single entry.
    if (*at > 0 && !ends_line(lines[*at - 1])) lines[*at - 1] += "\r\n";
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*at), block.lines.begin(),
                 block.lines.end());
  }
  for (const std::string& line : lines) result.listing += line;
  return result;
}

}  // namespace morvelix
