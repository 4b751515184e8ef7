#include "data/listing_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::RefusingThreads;
using testing::TempDir;

// Every name of `listing` with each of its keys, in directory order; "<unread>" for none.
std::vector<std::string> names_and_keys(const std::optional<DirectoryListing>& listing) {
  if (!listing) return {"<unread>"};
  std::vector<std::string> seen;
  listing->for_each_key([&](std::string_view entry, std::string_view key) {
    seen.push_back(std::string(entry) + " " + std::string(key));
  });
  return seen;
}

TEST(ListInParallelTest, ThreadsTheSystemCannotMakeLeaveTheSameListings) {
  // Directories of a few names and of many, and one that is gone by the time it is listed.
  TempDir temp;
  std::vector<std::string> paths;
  for (int i = 0; i < 24; ++i) {
    const std::string directory = "area" + std::to_string(i);
    for (int file = 0; file < (i % 3 == 0 ? 40 : 3); ++file) {
      temp.write(directory + "/GAME" + std::to_string(file) + ".ZIP", "x");
    }
    paths.push_back((temp.path() / directory).string());
  }
  paths.push_back((temp.path() / "gone").string());
  // The system makes none of the threads asked for, one, or as many as asked for.
  for (const std::size_t allowed : {0u, 1u, 64u}) {
    SCOPED_TRACE(allowed);
    RefusingThreads starter(allowed);
    std::vector<Unlisted> directories;
    for (const std::string& path : paths) directories.push_back(Unlisted{&path, {}, {}, {}});
    list_in_parallel(directories, starter);
    for (const Unlisted& directory : directories) {
      EXPECT_EQ(names_and_keys(directory.listing),
                names_and_keys(DirectoryListing::read(*directory.path)))
          << *directory.path;
      if (directory.listing) {
        EXPECT_NE(directory.listed_at.tv_sec, 0) << *directory.path;
      }
    }
    EXPECT_LE(starter.made, allowed);
    if (std::thread::hardware_concurrency() > 1) {
      EXPECT_GT(starter.made + starter.refused, 0u) << "threads were asked of the starter";
    }
  }
}

}  // namespace
}  // namespace morvelix
