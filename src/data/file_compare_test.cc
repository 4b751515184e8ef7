/*
 * Checks the comparison on real files in a temporary directory, read through the DOS file
 * services. The tables rewrite or pick pairs of files and compare the yes-or-no answer, or the
 * full result with its path and errno. Read errors come from a wrapper around the real services
 * whose predicate picks the call and the path that fail, so the same files can be compared with
 * and without the failure.
 */
#include "data/file_compare.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::FailingFileServices;
using testing::TempDir;

TEST(SameContent, EqualOnlyWhenEveryByteIs) {
  TempDir dir;
  auto files = make_dos_file_services({}, dir.path().string());
  // Past one read block, so that the blocks after the first are compared too.
  const std::string big(200 * 1024, 'b');
  std::string big_changed_late = big;
  // Offset 150 KiB lies in the third 64 KiB block (128 to 192 KiB), so the change is missed unless
  // the loop goes on past equal blocks.
  big_changed_late[150 * 1024] = 'c';
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"", "", true},
      {"bytes\r\n\x1a", "bytes\r\n\x1a", true},
      {"bytes\r\n", "bytes\n", false},
      {"bytes", "Bytes", false},
      {"bytes", "bytes!", false},
      {big, big, true},
      {big, big_changed_late, false},
      {big, big + "b", false},
  };
  for (const Case& c : cases) {
    // Both files are rewritten for each pair. The second is then asked for as b.zip, so the path
    // lookup has to ignore case.
    dir.write("A.ZIP", c.a);
    dir.write("B.ZIP", c.b);
    EXPECT_EQ(same_content(*files, "A.ZIP", "b.zip"), c.same) << c.a.size() << " " << c.b.size();
  }
}

TEST(SameContent, AFileThatCannotBeReadIsNeverTheSame) {
  TempDir dir;
  auto real = make_dos_file_services({}, dir.path().string());
  dir.write("A.ZIP", "same");
  dir.write("B.ZIP", "same");
  EXPECT_FALSE(same_content(*real, "A.ZIP", "MISSING.ZIP"));
  EXPECT_FALSE(same_content(*real, "MISSING.ZIP", "A.ZIP"));
  // The predicate picks reads of B.ZIP and nothing else, so opening it still works and the failure
  // shows up in the middle of the comparison.
  FailingFileServices failing(*real, [](std::string_view call, std::string_view path) {
    return call == "read" && path == "B.ZIP";
  });
  EXPECT_FALSE(same_content(failing, "A.ZIP", "B.ZIP"));
  // The real services find the same two files equal, which leaves the read error as the reason for
  // the false above.
  EXPECT_TRUE(same_content(*real, "A.ZIP", "B.ZIP"));
  // A read error is no end of file, even where both read as nothing.
  dir.write("A.ZIP", "");
  dir.write("B.ZIP", "");
  EXPECT_FALSE(same_content(failing, "A.ZIP", "B.ZIP"));
  EXPECT_TRUE(same_content(*real, "A.ZIP", "B.ZIP"));
}

TEST(CompareContent, TellsWhichFileCouldNotBeReadAndWhy) {
  TempDir dir;
  auto real = make_dos_file_services({}, dir.path().string());
  dir.write("A.ZIP", "same");
  dir.write("B.ZIP", "same");
  dir.write("C.ZIP", "other");
  FailingFileServices failing(*real, [](std::string_view call, std::string_view path) {
    return call == "read" && path == "B.ZIP";
  });
  struct Case {
    FileServices* files;
    const char* a;
    const char* b;
    bool same;
    std::string unreadable;
    int error;
  };
  // A missing file fails at the open and gives ENOENT, a failing read gives EIO from the stream.
  // Each kind is tried in both positions, as the result must name the path at fault and not just
  // the first or second file.
  const Case cases[] = {
      {real.get(), "A.ZIP", "B.ZIP", true, "", 0},
      {real.get(), "A.ZIP", "C.ZIP", false, "", 0},
      {real.get(), "A.ZIP", "MISSING.ZIP", false, "MISSING.ZIP", ENOENT},
      {real.get(), "MISSING.ZIP", "A.ZIP", false, "MISSING.ZIP", ENOENT},
      {&failing, "A.ZIP", "B.ZIP", false, "B.ZIP", EIO},
      {&failing, "B.ZIP", "A.ZIP", false, "B.ZIP", EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    const ContentComparison comparison = compare_content(*c.files, c.a, c.b);
    EXPECT_EQ(comparison.same, c.same);
    EXPECT_EQ(comparison.unreadable, c.unreadable);
    EXPECT_EQ(comparison.error, c.error);
  }
}

}  // namespace
}  // namespace morvelix
