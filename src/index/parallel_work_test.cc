/*
 * Runs ParallelWork on the system's threads and on a starter that makes only some of those asked
 * for. In the first two tests the work writes into one slot for each item, which the test reads
 * without a lock once next_done has given that item. Each ParallelWork lives in an inner block, so
 * its threads are joined before the checks that follow.
 */
#include "index/parallel_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "doubles.h"

namespace morvelix {
namespace {

TEST(ParallelWorkTest, EveryItemIsDoneOnceAndGivenOnceWithWhatItsThreadWrote) {
  // No items, fewer items than the 4 threads asked for, and far more: the bound on threads() below
  // comes to 1, 1, 3 and 4.
  for (const std::size_t count : {0u, 1u, 3u, 1000u}) {
    std::vector<std::size_t> squares(count);
    std::vector<int> thread_of(count, -1);
    std::set<std::size_t> given;
    {
      ParallelWork work(count, 4, [&](std::size_t item, std::size_t thread) {
        squares[item] = item * item;
        thread_of[item] = static_cast<int>(thread);
      });
      EXPECT_LE(work.threads(), std::max<std::size_t>(1, std::min<std::size_t>(4, count)));
      while (std::optional<std::size_t> item = work.next_done()) {
        EXPECT_TRUE(given.insert(*item).second) << "given twice: " << *item;
        EXPECT_EQ(squares[*item], *item * *item);
        EXPECT_GE(thread_of[*item], 0);
        EXPECT_LT(static_cast<std::size_t>(thread_of[*item]), work.threads());
      }
      // Every item has been given by now, so this returns at once instead of waiting for another
      // to finish.
      EXPECT_FALSE(work.next_done()) << "nothing after the last";
    }
    EXPECT_EQ(given.size(), count);
  }
}

TEST(ParallelWorkTest, ThreadsTheSystemCannotMakeAreDoneWithout) {
  // Four threads asked for; the system makes none, one or three. Every item is still done
  // once and given once, the caller's thread doing them itself when no thread started.
  constexpr std::size_t kItems = 500;
  for (const std::size_t allowed : {0u, 1u, 3u}) {
    SCOPED_TRACE(allowed);
    testing::RefusingThreads starter(allowed);
    std::vector<std::size_t> squares(kItems);
    std::vector<std::thread::id> ran_on(kItems);
    std::set<std::size_t> given;
    {
      ParallelWork work(
          kItems, 4,
          [&](std::size_t item, std::size_t thread) {
            // With no thread allowed the caller works as thread 0, so the bound is 1, not 0.
            EXPECT_LT(thread, std::max<std::size_t>(1, allowed));
            squares[item] = item * item;
            ran_on[item] = std::this_thread::get_id();
          },
          starter);
      EXPECT_EQ(work.threads(), std::max<std::size_t>(1, allowed));
      while (std::optional<std::size_t> item = work.next_done()) {
        EXPECT_TRUE(given.insert(*item).second) << "given twice: " << *item;
        EXPECT_EQ(squares[*item], *item * *item);
        if (allowed == 0) {
          EXPECT_EQ(ran_on[*item], std::this_thread::get_id());
        }
      }
    }
    EXPECT_EQ(given.size(), kItems);
    EXPECT_EQ(starter.made, allowed);
  }
}

TEST(ParallelWorkTest, LettingItGoEarlyWaitsForTheItemsInHandAndStartsNoMore) {
  std::atomic<std::size_t> started{0};
  {
    // Two threads at 1 ms an item would need at least 50 seconds for all of these.
    ParallelWork work(100000, 2, [&](std::size_t, std::size_t) {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(work.next_done());
  }
  // Read after the destructor has joined the threads, so the count no longer moves.
  EXPECT_LT(started, 1000u) << "the threads stopped taking items once it was let go";
}

}  // namespace
}  // namespace morvelix
