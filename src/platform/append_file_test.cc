#include "platform/append_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/record_lock.h"

namespace morvelix {
namespace {

namespace fs = std::filesystem;

class AppendFileTest : public ::testing::Test {
 protected:
  AppendFileTest() {
    std::string pattern = (fs::temp_directory_path() / "morvelix-append-XXXXXX").string();
    directory_ = mkdtemp(pattern.data());
  }
  ~AppendFileTest() override { fs::remove_all(directory_); }

  std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  fs::path directory_;
};

TEST_F(AppendFileTest, CreatesTheFileAndAddsEachLineAtTheEnd) {
  const fs::path path = directory_ / "MORVELIX.LOG";
  {
    std::ofstream(path) << "{\"kept\":1}\n";
    auto file = open_append_file(path.string());
    EXPECT_EQ(file->append("{\"a\":1}\n", false), 0);
    EXPECT_EQ(file->append("{\"b\":2}\n", true), 0);
  }
  EXPECT_EQ(read(path), "{\"kept\":1}\n{\"a\":1}\n{\"b\":2}\n");

  const fs::path fresh = directory_ / "new.log";
  EXPECT_EQ(open_append_file(fresh.string())->append("x\n", true), 0);
  EXPECT_EQ(read(fresh), "x\n");
}

TEST_F(AppendFileTest, AFileThatCannotBeOpenedFailsEveryAppendWithItsError) {
  auto missing_directory = open_append_file((directory_ / "no" / "such.log").string());
  EXPECT_EQ(missing_directory->append("x\n", false), ENOENT);
  EXPECT_EQ(missing_directory->append("y\n", true), ENOENT);
  EXPECT_EQ(open_append_file(directory_.string())->append("x\n", false), EISDIR);
}

TEST_F(AppendFileTest, AFifoNobodyReadsFailsAtOnceInsteadOfHanging) {
  const fs::path fifo = directory_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open_append_file(fifo.string())->append("x\n", false), ENXIO);
}

// Only a regular file takes lines: a device (here one that is always full) or a directory
// fails every append, and nothing is written to it. A full disk: tests/mount_test.cc.
TEST_F(AppendFileTest, NoRegularFileIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(open_append_file("/dev/full")->append("x\n", false), EINVAL);
  EXPECT_EQ(open_append_file(directory_.string())->append("x\n", false), EISDIR);
}

// Each line is appended under the file's record lock: while another holds it (here a
// description of the test's own, as another node's would be), a writer in another process
// waits, and its line arrives whole once the lock is let go.
TEST_F(AppendFileTest, ALineWaitsForTheLockAnotherWriterHolds) {
  const fs::path path = directory_ / "locked.log";
  std::ofstream(path) << "{\"first\":1}\n";
  const int holder = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  int error = 0;
  RecordLock held = take_record_lock(holder, std::chrono::milliseconds(0), error);
  ASSERT_TRUE(held.held());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(open_append_file(path.string())->append("{\"second\":2}\n", true));
  ::usleep(400 * 1000);
  EXPECT_EQ(read(path), "{\"first\":1}\n");  // still waiting
  EXPECT_EQ(held.release(), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read(path), "{\"first\":1}\n{\"second\":2}\n");
  ::close(holder);
}

// Several processes appending to one file at once, as several nodes sharing one journal
// do: every line arrives whole, none is lost.
TEST_F(AppendFileTest, WritersAppendingAtOnceLoseNoLine) {
  constexpr int kWriters = 4;
  constexpr int kLinesEach = 400;
  const fs::path path = directory_ / "shared.log";
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto file = open_append_file(path.string());
      int failures = 0;
      for (int n = 0; n < kLinesEach; ++n) {
        // Lines of different lengths, some longer than a pipe's atomic size.
        std::string line = "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(n) +
                           ",\"pad\":\"" +
                           std::string(static_cast<std::size_t>(n * 13 % 5000), 'x') + "\"}\n";
        failures += file->append(line, n % 50 == 0) != 0;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(read(path));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.rfind("{\"writer\":", 0), 0u) << "a torn line: " << line.substr(0, 60);
    ASSERT_EQ(line.substr(line.size() - 2), "\"}");
    seen.insert(line.substr(0, line.find(",\"pad\"")));
  }
  EXPECT_EQ(count, kWriters * kLinesEach);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kLinesEach));
}

}  // namespace
}  // namespace morvelix
