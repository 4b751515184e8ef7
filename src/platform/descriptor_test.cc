/*
 * Runs the descriptor owner, the retrying open and the write loop against real pipes and
 * /dev/null, so that results and errno come from the kernel.
 */
#include "platform/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace morvelix {
namespace {

TEST(UniqueFd, ClosesOnceAndGivesUpOwnership) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  EXPECT_TRUE(writer.close());
  EXPECT_FALSE(writer.valid());
  EXPECT_FALSE(writer.close());  // nothing held any more
  const int kept = reader.release();
  EXPECT_FALSE(reader.valid());
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);  // still open after release
  ::close(kept);
}

TEST(OpenDescriptor, InvalidWithTheErrorOnFailure) {
  UniqueFd missing = open_descriptor("/nonexistent/morvelix", O_RDONLY);
  // errno is copied at once, before a later call can overwrite it.
  const int error = errno;
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(open_descriptor("/dev/null", O_WRONLY).valid());
}

TEST(WriteAll, WaitsForRoomOnANonBlockingDescriptor) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  // Far more than a pipe holds, so the writer must wait while the reader drains it.
  const std::string bytes(1 << 20, 'x');
  std::string received;
  // The non-blocking flag belongs to each pipe end separately, so clearing it on the read end lets
  // these reads wait for data while the writer still meets EAGAIN and has to poll.
  std::thread drain([&] {
    ::fcntl(reader.get(), F_SETFL, 0);
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  EXPECT_TRUE(write_all(writer.get(), bytes));
  // Closing the write end gives the drain its end of file; without it the read would block and the
  // join would never return.
  writer.reset();
  drain.join();
  EXPECT_EQ(received.size(), bytes.size());
}

TEST(WriteAll, FalseOnAnError) {
  EXPECT_FALSE(write_all(-1, "x"));
  UniqueFd read_only = open_descriptor("/dev/null", O_RDONLY);
  EXPECT_FALSE(write_all(read_only.get(), "x"));
  // Empty input succeeds even on a descriptor that refuses writes, since the loop ends before its
  // first write.
  EXPECT_TRUE(write_all(read_only.get(), ""));
}

}  // namespace
}  // namespace morvelix
