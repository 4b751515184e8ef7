/*
 * Checks that a numbered body is run by as many threads as the system will make, down to the
 * calling thread alone. Each test hands work_side_by_side or WorkerThreads a RefusingThreads
 * double, built with the number of threads it may make, and then reads its made and refused
 * counts. The bodies report through variables captured by reference, so their results are read
 * only when the workers are done: after work_side_by_side returns, or after the WorkerThreads
 * object has left its scope.
 */
#include "platform/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::RefusingThreads;

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

TEST(WorkerThreadsTest, WorkSideBySideDoesEveryItemOnceWithTheThreadsTheSystemMakes) {
  // Eight numbers asked for; the system makes none, one, three or all of the seven others.
  constexpr std::size_t kNumbers = 8;
  constexpr std::size_t kItems = 5000;
  struct Case {
    std::size_t allowed;
    std::size_t ran;
    std::size_t refused;
  };
  // The calling thread takes a number too, so ran is one more than the threads made: with 3
  // allowed, numbers 0 to 3 run and the fourth request is the one refused.
  const Case cases[] = {{0, 1, 1}, {1, 2, 1}, {3, 4, 1}, {kNoLimit, 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowed);
    RefusingThreads starter(c.allowed);
    std::vector<std::uint64_t> squares(kItems);
    std::vector<int> done(kItems, 0);
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::set<std::size_t> numbers;
    const std::size_t ran = work_side_by_side(
        kNumbers,
        [&](std::size_t number) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            numbers.insert(number);
          }
          // Each increment of next hands out an index once, so no two workers touch the same
          // element and the vectors need no lock.
          for (std::size_t item = next++; item < kItems; item = next++) {
            squares[item] = std::uint64_t{item} * item;
            ++done[item];
          }
        },
        starter);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(starter.made, c.ran - 1);
    EXPECT_EQ(starter.refused, c.refused) << "no thread is asked for after one is refused";
    std::set<std::size_t> expected_numbers;
    for (std::size_t number = 0; number < c.ran; ++number) expected_numbers.insert(number);
    EXPECT_EQ(numbers, expected_numbers) << "the numbers that ran are the first ones";
    for (std::size_t item = 0; item < kItems; ++item) {
      ASSERT_EQ(done[item], 1) << item;
      ASSERT_EQ(squares[item], std::uint64_t{item} * item) << item;
    }
  }
}

TEST(WorkerThreadsTest, NoNumberOrOneRunsOnTheCallingThreadAlone) {
  RefusingThreads starter(kNoLimit);
  int calls = 0;
  EXPECT_EQ(work_side_by_side(
                0, [&](std::size_t) { ++calls; }, starter),
            0u);
  EXPECT_EQ(calls, 0);
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  EXPECT_EQ(work_side_by_side(
                1, [&](std::size_t) { ran_on = std::this_thread::get_id(); }, starter),
            1u);
  EXPECT_EQ(ran_on, caller);
  // Neither call asked for a thread, though the double would have made any number.
  EXPECT_EQ(starter.made + starter.refused, 0u);
}

TEST(WorkerThreadsTest, StartedThreadsKeepTheirBodyAndAreJoinedWhenLetGo) {
  std::atomic<std::size_t> sum{0};
  std::atomic<int> ended{0};
  {
    RefusingThreads starter(2);
    // Declared after starter, so its threads are joined while starter still exists.
    WorkerThreads threads(starter);
    // The body is a temporary: each thread runs its own copy after start() returned.
    EXPECT_EQ(threads.start(5, 4,
                            [&sum, &ended](std::size_t number) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                              sum += number;
                              ++ended;
                            }),
              2u);
    EXPECT_EQ(threads.started(), 2u);
    EXPECT_EQ(starter.refused, 1u);
  }
  EXPECT_EQ(ended, 2) << "both threads ended before it was let go";
  // Four threads were asked for from number 5; the two that were made got 5 and 6.
  EXPECT_EQ(sum, 5u + 6u) << "numbered from the first";
}

}  // namespace
}  // namespace morvelix
