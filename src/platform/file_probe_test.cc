/*
 * Probes real entries of a temporary directory, and the null device, to check that probe_file
 * reads the head of a regular file, also through a symbolic link, and gives other kinds by name
 * with an empty head.
 */
#include "platform/file_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(FileProbeTest, TellsTheKindAndReadsOnlyARegularFile) {
  TempDir dir;
  dir.write("journal", "{\"event\":\"start\"}\n");
  fs::create_symlink(dir.path() / "journal", dir.path() / "link");
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  for (const char* name : {"journal", "link"}) {
    const FileProbe probe = probe_file((dir.path() / name).string(), 6);
    EXPECT_EQ(probe.error, 0) << name;
    EXPECT_TRUE(probe.regular) << name;
    // Six bytes were asked for, so the head stops inside the word "event".
    EXPECT_EQ(probe.head, "{\"even") << name;
  }
  // Asking for more than the file holds gives the whole file, with no padding up to 100.
  EXPECT_EQ(probe_file((dir.path() / "journal").string(), 100).head, "{\"event\":\"start\"}\n");

  // None of these is opened: a FIFO with no writer would otherwise be waited on.
  const std::pair<std::string, std::string_view> others[] = {
      {fifo, "a FIFO"}, {"/dev/null", "a device"}, {dir.path().string(), "a directory"}};
  // Not being a regular file is an answer and no failure, so error stays 0.
  for (const auto& [path, kind] : others) {
    const FileProbe probe = probe_file(path, 6);
    EXPECT_EQ(probe.error, 0) << path;
    EXPECT_FALSE(probe.regular) << path;
    EXPECT_EQ(probe.kind, kind) << path;
    EXPECT_EQ(probe.head, "") << path;
  }
  EXPECT_EQ(probe_file((dir.path() / "none").string(), 6).error, ENOENT);
}

}  // namespace
}  // namespace morvelix
