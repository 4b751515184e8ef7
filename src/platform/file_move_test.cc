/*
 * Moves real files with move_file and move_file_at and then looks at both directories, since an
 * error code alone would not show a lost original or a leftover temporary copy. Every test of the
 * fixture runs twice: once with the target in a second temporary directory, where a rename is
 * enough, and once on another filesystem, where the bytes must be copied. SetUp picks the target
 * directory from the parameter, and source, target and target_names build on it.
 */
#include "platform/file_move.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "doubles.h"
#include "other_filesystem.h"
#include "platform/descriptor.h"

namespace morvelix {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Moves within the temporary directory (a rename) and onto another filesystem (a copy).
class FileMoveTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The parameter is true for the run that has to cross filesystems.
    if (GetParam()) {
      other_ = std::make_unique<OtherFilesystem>(from_.path());
      // An empty path means no second filesystem is to be had here. The skip also returns from
      // SetUp, and the test body does not run, so nothing uses the unset target directory.
      if (other_->path().empty()) GTEST_SKIP() << OtherFilesystem::kSkipMessage;
      target_directory_ = other_->path();
    } else {
      target_directory_ = to_.path();
    }
  }

  std::string source() const { return (from_.path() / "UP" / "GAME.ZIP").string(); }
  std::string target() const { return (target_directory_ / "r-1.GAME.ZIP").string(); }
  // Directory iteration also gives names that start with a dot, so a hidden temporary copy left
  // behind shows up here. The order is unspecified and the names are not sorted, so a comparison
  // holds only while at most one is expected.
  std::vector<std::string> target_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target_directory_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir from_;
  TempDir to_;
  // Null in the run on one filesystem. Declared after from_, whose path it is built from, and so
  // destroyed before it.
  std::unique_ptr<OtherFilesystem> other_;
  fs::path target_directory_;
};

TEST_P(FileMoveTest, MovesTheBytesModeAndTime) {
  from_.write("UP/GAME.ZIP", std::string(200000, 'g') + "end");
  // chmod is not subject to the umask, so the mode is exactly 0640 whatever the environment.
  ASSERT_EQ(::chmod(source().c_str(), 0640), 0);
  // The first entry is the access time and the second the modification time, the one checked
  // below. Both lie far in the past, so a copy stamped with the current time would fail.
  const timespec old_times[2] = {{1000000, 0}, {2000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source().c_str(), old_times, 0), 0);

  EXPECT_EQ(move_file(source(), target()), 0);
  EXPECT_FALSE(fs::exists(source()));
  struct stat moved {};
  ASSERT_EQ(::stat(target().c_str(), &moved), 0);
  // 200000 times 'g' and the three bytes of "end".
  EXPECT_EQ(moved.st_size, 200003);
  EXPECT_EQ(moved.st_mode & 07777, 0640u);
  EXPECT_EQ(moved.st_mtim.tv_sec, 2000000);
  EXPECT_EQ(target_names(), std::vector<std::string>{"r-1.GAME.ZIP"});  // no temporary left

  // And back again.
  EXPECT_EQ(move_file(target(), source()), 0);
  EXPECT_EQ(from_.read("UP/GAME.ZIP"), std::string(200000, 'g') + "end");
  EXPECT_TRUE(target_names().empty());
}

TEST_P(FileMoveTest, NeverReplacesAFile) {
  from_.write("UP/GAME.ZIP", "upload");
  std::ofstream(target()) << "another";
  EXPECT_EQ(move_file(source(), target()), EEXIST);
  EXPECT_EQ(from_.read("UP/GAME.ZIP"), "upload");
  std::ifstream in(target());
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "another");
  EXPECT_EQ(target_names(), std::vector<std::string>{"r-1.GAME.ZIP"});
}

TEST_P(FileMoveTest, RefusesWhatIsNoRegularFile) {
  // Nothing has been made yet, not even the UP directory.
  EXPECT_EQ(move_file(source(), target()), ENOENT);
  fs::create_directories(source());
  EXPECT_EQ(move_file(source(), target()), EINVAL);
  // The directory is empty, so remove can free the name for the link. The link is refused for what
  // it is, whatever it points to.
  fs::remove(source());
  fs::create_symlink("/etc/hostname", source());
  EXPECT_EQ(move_file(source(), target()), EINVAL);
  EXPECT_TRUE(target_names().empty());
}

TEST_P(FileMoveTest, AMissingTargetDirectoryMovesNothing) {
  from_.write("UP/GAME.ZIP", "upload");
  EXPECT_EQ(move_file(source(), (target_directory_ / "gone" / "x").string()), ENOENT);
  EXPECT_EQ(from_.read("UP/GAME.ZIP"), "upload");
}

TEST_P(FileMoveTest, ByDescriptorTheDirectoriesOpenedAreTheOnesThatCount) {
  from_.write("UP/GAME.ZIP", "upload");
  UniqueFd up = open_descriptor((from_.path() / "UP").c_str(), O_RDONLY | O_DIRECTORY);
  UniqueFd target = open_descriptor(target_directory_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(up.valid() && target.valid());
  // The upload directory renamed away and a link put in its place: the move still leaves
  // the directory that was opened, and a link under the file's name is never followed.
  fs::rename(from_.path() / "UP", from_.path() / "MOVED");
  fs::create_directory_symlink(to_.path(), from_.path() / "UP");
  fs::create_symlink("/etc/hostname", from_.path() / "MOVED" / "LINK.ZIP");
  EXPECT_EQ(move_file_at(up.get(), "LINK.ZIP", target.get(), "r-1.LINK.ZIP"), EINVAL);
  // Each bad name is tried on both sides. The good move below still finds GAME.ZIP, which shows
  // that none of these calls moved it.
  for (const char* name : {"", ".", "..", "../GAME.ZIP", "SUB/GAME.ZIP"}) {
    EXPECT_EQ(move_file_at(up.get(), name, target.get(), "r-1.GAME.ZIP"), EINVAL) << name;
    EXPECT_EQ(move_file_at(up.get(), "GAME.ZIP", target.get(), name), EINVAL) << name;
  }
  EXPECT_EQ(move_file_at(up.get(), "GAME.ZIP", target.get(), "r-1.GAME.ZIP"), 0);
  EXPECT_EQ(target_names(), std::vector<std::string>{"r-1.GAME.ZIP"});
  // The descriptor still stands for the directory now called MOVED, so the file comes back there
  // and not through the link at UP.
  EXPECT_EQ(move_file_at(target.get(), "r-1.GAME.ZIP", up.get(), "GAME.ZIP"), 0);
  EXPECT_EQ(from_.read("MOVED/GAME.ZIP"), "upload");
  EXPECT_TRUE(target_names().empty());
}

INSTANTIATE_TEST_SUITE_P(Filesystems, FileMoveTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Other" : "Same";
                         });

}  // namespace
}  // namespace morvelix
