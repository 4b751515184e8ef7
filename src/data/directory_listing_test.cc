#include "data/directory_listing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "doubles.h"

namespace morvelix {
namespace {

using morvelix::testing::TempDir;

// Every name `listing` gives for NAME.* with `name`, in the order given.
std::vector<std::string> matches(const DirectoryListing& listing, std::string_view name) {
  std::vector<std::string> found;
  listing.for_each_match(name, [&](std::string_view entry) {
    found.emplace_back(entry);
    return false;
  });
  return found;
}

using Names = std::vector<std::string>;

// The listing of `names` as given (a few of them, searched without a table) and, with
// `padded`, followed by more names than are ever searched without one, none of which any
// case of the tests here matches.
DirectoryListing listing_of(std::vector<std::string_view> names, bool padded) {
  static const std::vector<std::string> padding = [] {
    std::vector<std::string> pads;
    for (int i = 0; i < 40; ++i) pads.push_back("PAD" + std::to_string(i) + ".X");
    return pads;
  }();
  if (padded) names.insert(names.end(), padding.begin(), padding.end());
  return DirectoryListing::of(names);
}

TEST(DirectoryListingTest, MatchesNameDotAnythingIgnoringCaseInListingOrder) {
  const std::vector<std::string_view> names = {
      "GAME.ZIP",  "game.arj", "GAMES.ZIP",   "GAME",        "Game.Tar.Gz", "GAME.", "MY.GAME.ZIP",
      ".GAME.ZIP", "GAM",      "g\xE9me.zip", "G\xC9ME.ARJ", "README",      "A..B"};
  struct Case {
    std::string_view name;
    Names found;
  };
  const Case cases[] = {
      {"GAME", {"GAME.ZIP", "game.arj", "GAME", "Game.Tar.Gz", "GAME."}},
      {"game", {"GAME.ZIP", "game.arj", "GAME", "Game.Tar.Gz", "GAME."}},
      {"GAME.TAR", {"Game.Tar.Gz"}},
      {"game.tar.gz", {"Game.Tar.Gz"}},
      {"GAME.ZIP", {"GAME.ZIP"}},
      {"GAM", {"GAM"}},  // a prefix that ends before no dot is no key
      {"GAMES", {"GAMES.ZIP"}},
      {"MY", {"MY.GAME.ZIP"}},
      {"MY.GAME", {"MY.GAME.ZIP"}},
      {".GAME", {}},                 // hidden names are never listed
      {"g\xE9me", {"g\xE9me.zip"}},  // only a to z fold
      {"A", {"A..B"}},
      {"A.", {"A..B"}},
      {"A..B", {"A..B"}},
      {"README", {"README"}},
      {"", {}},
      {"NOTHING", {}},
  };
  for (bool padded : {false, true}) {
    const DirectoryListing listing = listing_of(names, padded);
    for (const Case& c : cases) EXPECT_EQ(matches(listing, c.name), c.found) << c.name << padded;
    // Every case twice over, looked up together, gives the same; past the first match of
    // one, its lookup goes on while the others' have ended.
    constexpr std::size_t kCases = std::size(cases);
    std::vector<Names> together(2 * kCases);
    listing.for_each_match_of_many(
        together.size(), [&](std::size_t i) { return cases[i % kCases].name; },
        [&](std::size_t i) { return folded_hash(cases[i % kCases].name); },
        [&](std::size_t i, std::string_view entry) {
          together[i].emplace_back(entry);
          return i < kCases && together[i].size() == 1;
        });
    for (std::size_t i = 0; i < together.size(); ++i) {
      const Names& all = cases[i % kCases].found;
      const Names expected = i < kCases && !all.empty() ? Names{all.front()} : all;
      EXPECT_EQ(together[i], expected) << cases[i % kCases].name << padded;
    }
  }
}

TEST(DirectoryListingTest, NamesTheEntryOfAPathComponentExactSpellingFirst) {
  const std::vector<std::string_view> names = {"files",   "FILES.BAK", "Files", "FILES",
                                               "area",    "AREA.1",    "Up",    "g\xE9me",
                                               "G\xC9ME", ".hidden",   "A..B"};
  struct Case {
    std::string_view name;
    std::optional<std::string_view> entry;
  };
  const Case cases[] = {
      {"FILES", "FILES"},  // spelled so: taken before "files", listed earlier
      {"files", "files"},  // spelled so
      {"fILES", "files"},  // else the first in listing order, ignoring case
      {"AREA", "area"},    // never a name that only begins with it
      {"AREA.1", "AREA.1"},   {"up", "Up"},
      {"G\xE9ME", "g\xE9me"},                             // only a to z fold
      {"g\xC9me", "G\xC9ME"}, {".hidden", std::nullopt},  // hidden names are never listed
      {"a..b", "A..B"},       {"FILES.", std::nullopt},
      {"", std::nullopt},     {"MISSING", std::nullopt},
  };
  for (bool padded : {false, true}) {
    const DirectoryListing listing = listing_of(names, padded);
    for (const Case& c : cases) EXPECT_EQ(listing.entry_named(c.name), c.entry) << c.name << padded;
  }
}

TEST(DirectoryListingTest, KeepsListingOrderThroughAFullTable) {
  // Enough names sharing keys that probe sequences run long and cross the table's end.
  std::vector<std::string> stored;
  for (int i = 0; i < 3000; ++i) {
    stored.push_back((i % 3 == 0 ? "same." : "other") + std::to_string(i) + ".zip");
  }
  const std::vector<std::string_view> names(stored.begin(), stored.end());
  const DirectoryListing listing = DirectoryListing::of(names);
  Names expected;
  for (const std::string& name : stored) {
    if (name.starts_with("same.")) expected.push_back(name);
  }
  EXPECT_EQ(matches(listing, "SAME"), expected);
  EXPECT_EQ(matches(listing, "other2999"), Names{"other2999.zip"});
  EXPECT_EQ(matches(listing, "same.2997.ZIP"), Names{"same.2997.zip"});
}

TEST(DirectoryListingTest, StopsAtTheFirstNameTaken) {
  const DirectoryListing listing = DirectoryListing::of({"A.1", "A.2", "A.3"});
  std::vector<std::string> offered;
  listing.for_each_match("a", [&](std::string_view entry) {
    offered.emplace_back(entry);
    return entry == "A.2";
  });
  EXPECT_EQ(offered, (Names{"A.1", "A.2"}));
}

TEST(DirectoryListingTest, ReadsADirectoryOrNothing) {
  TempDir temp;
  temp.write("GAME.ZIP", "");
  temp.write(".HIDDEN.ZIP", "");
  temp.write("SUB/GAME.ARJ", "");
  const std::optional<DirectoryListing> listing = DirectoryListing::read(temp.path().string());
  ASSERT_TRUE(listing);
  EXPECT_EQ(matches(*listing, "GAME"), Names{"GAME.ZIP"});
  EXPECT_EQ(matches(*listing, "SUB"), Names{"SUB"});  // the kind is for the caller to see
  EXPECT_EQ(matches(*listing, ".HIDDEN"), Names{});
  EXPECT_FALSE(DirectoryListing::read((temp.path() / "MISSING").string()));
}

}  // namespace
}  // namespace morvelix
