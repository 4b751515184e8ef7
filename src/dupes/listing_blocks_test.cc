/*
 * Checks the round trip of a removal: a listing is split into lines, the lines missing from its
 * new version are gathered into blocks, and the blocks are put back into a listing that may have
 * changed since. The first two tests look at the splitting and the blocks by themselves. The
 * parameterised one feeds the output of removed_blocks straight into put_back_blocks, so its cases
 * depend on both, and compares the restored bytes and two of the line counts.
 */
#include "dupes/listing_blocks.h"

#include <gtest/gtest.h>

namespace morvelix {
namespace {

using Lines = std::vector<std::string>;

TEST(ListingBlocksTest, SplitsAtEveryLineEndKeepingIt) {
  EXPECT_EQ(split_listing_lines("A\r\nB\nC\rD\r\r\nE"),
            (std::vector<std::string_view>{"A\r\n", "B\n", "C\r", "D\r", "\r\n", "E"}));
  EXPECT_TRUE(split_listing_lines("").empty());
}

TEST(ListingBlocksTest, RemovedLinesComeInBlocksWithTheirNeighbours) {
  const std::string before =
      "HEAD.ZIP  first\r\nGAME.ZIP  A game\r\n +more\r\nKEEP.ZIP  kept\r\nGAME.ZIP again\r\n";
  const std::string after = "HEAD.ZIP  first\r\nKEEP.ZIP  kept\r\n";
  std::vector<ListingBlock> blocks = removed_blocks(before, after);
  ASSERT_EQ(blocks.size(), 2u);
  // The entry and its continuation line are dropped in a row and share a block; KEEP.ZIP closes
  // it, so the later GAME.ZIP line opens a second.
  EXPECT_EQ(blocks[0].line_number, 2);
  EXPECT_EQ(blocks[0].previous, "HEAD.ZIP  first\r\n");
  EXPECT_EQ(blocks[0].lines, (Lines{"GAME.ZIP  A game\r\n", " +more\r\n"}));
  EXPECT_EQ(blocks[0].next, "KEEP.ZIP  kept\r\n");
  // Counted in `before`, dropped lines included.
  EXPECT_EQ(blocks[1].line_number, 5);
  EXPECT_EQ(blocks[1].previous, "KEEP.ZIP  kept\r\n");
  EXPECT_EQ(blocks[1].lines, Lines{"GAME.ZIP again\r\n"});
  EXPECT_EQ(blocks[1].next, std::nullopt);

  EXPECT_TRUE(removed_blocks(before, before).empty());
  // With no line kept, the one block has neither neighbour.
  std::vector<ListingBlock> all = removed_blocks("ONLY.ZIP\r\n", "");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].previous, std::nullopt);
  EXPECT_EQ(all[0].next, std::nullopt);
}

struct PutBackCase {
  const char* name;
  std::string before;  // the listing the lines were taken from
  std::string after;   // what it holds when the lines go back
  std::string restored;
  int in_place;
  int at_end;
};

// GoogleTest finds this overload by the argument's type and shows a case by its name.
void PrintTo(const PutBackCase& c, std::ostream* out) { *out << c.name; }

class PutBackTest : public ::testing::TestWithParam<PutBackCase> {};

TEST_P(PutBackTest, PutsTheLinesBack) {
  const PutBackCase& c = GetParam();
  const std::string removed_from = "HEAD.ZIP  h\r\nGAME.ZIP  g \xc4\x1a\r\nTAIL.ZIP  t\r\n";
  // An empty `before` picks the shared listing with its middle line removed, a block with both
  // neighbours. Any other `before` is emptied whole, which gives a block with none.
  std::vector<ListingBlock> blocks =
      removed_blocks(c.before.empty() ? removed_from : c.before,
                     c.before.empty() ? "HEAD.ZIP  h\r\nTAIL.ZIP  t\r\n" : "");
  PutBack back = put_back_blocks(c.after, blocks);
  EXPECT_EQ(back.listing, c.restored);
  EXPECT_EQ(back.lines_in_place, c.in_place);
  EXPECT_EQ(back.lines_at_end, c.at_end);
}

// In NeighboursApart, HEAD.ZIP is at index 0 and TAIL.ZIP at 2, so no index has one before it and
// the other after it, and the block goes to index 3, the end. In TheOnlyLineBesideANewOne, index 0
// fails for want of the end and index 1 for want of the top, so the line counts as added at the
// end. StillThere leaves both counts 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutBackTest,
    ::testing::Values(
        PutBackCase{"NeighboursStill", "", "HEAD.ZIP  h\r\nTAIL.ZIP  t\r\n",
                    "HEAD.ZIP  h\r\nGAME.ZIP  g \xc4\x1a\r\nTAIL.ZIP  t\r\n", 1, 0},
        PutBackCase{"NeighboursWithLinesAddedElsewhere", "",
                    "NEW.ZIP  n\r\nHEAD.ZIP  h\r\nTAIL.ZIP  t\r\nLATE.ZIP  l\r\n",
                    "NEW.ZIP  n\r\nHEAD.ZIP  h\r\nGAME.ZIP  g \xc4\x1a\r\nTAIL.ZIP  t\r\n"
                    "LATE.ZIP  l\r\n",
                    1, 0},
        PutBackCase{"NeighboursWithOtherLineEnds", "", "HEAD.ZIP  h\nTAIL.ZIP  t\n",
                    "HEAD.ZIP  h\nGAME.ZIP  g \xc4\x1a\r\nTAIL.ZIP  t\n", 1, 0},
        PutBackCase{"ANeighbourGone", "", "HEAD.ZIP  h\r\nOTHER.ZIP  o\r\n",
                    "HEAD.ZIP  h\r\nOTHER.ZIP  o\r\nGAME.ZIP  g \xc4\x1a\r\n", 0, 1},
        PutBackCase{"NeighboursApart", "", "HEAD.ZIP  h\r\nX\r\nTAIL.ZIP  t\r\n",
                    "HEAD.ZIP  h\r\nX\r\nTAIL.ZIP  t\r\nGAME.ZIP  g \xc4\x1a\r\n", 0, 1},
        PutBackCase{"EndWithoutLineEnd", "", "HEAD.ZIP  h\r\nOTHER.ZIP",
                    "HEAD.ZIP  h\r\nOTHER.ZIP\r\nGAME.ZIP  g \xc4\x1a\r\n", 0, 1},
        PutBackCase{"StillThere", "", "HEAD.ZIP  h\r\nGAME.ZIP  g \xc4\x1a\r\nTAIL.ZIP  t\r\n",
                    "HEAD.ZIP  h\r\nGAME.ZIP  g \xc4\x1a\r\nTAIL.ZIP  t\r\n", 0, 0},
        PutBackCase{"TheOnlyLineIntoAnEmptyListing", "GAME.ZIP  g\r\n", "", "GAME.ZIP  g\r\n", 1,
                    0},
        PutBackCase{"TheOnlyLineBesideANewOne", "GAME.ZIP  g\r\n", "NEW.ZIP\r\n",
                    "NEW.ZIP\r\nGAME.ZIP  g\r\n", 0, 1}));

}  // namespace
}  // namespace morvelix
