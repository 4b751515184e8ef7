// Work on several threads for one caller: each of `count` items is done by `work` on one of
// the threads, and the caller takes the items one by one as they are done, in the order
// they finish, so that one thread (the caller's) can write every result.
//
// Principles of operation:
// - The threads take the next item in turn; `work` gets the item and the number of the
//   thread doing it (below threads()), so that each thread may keep buffers of its own.
// - An item's results are the caller's to keep (a slot of a vector, say): what `work`
//   wrote for an item is seen by the caller once next_done() gave it.
// - The record owns its threads: letting it go stops the handing out of items and waits
//   for the items in hand.
// - Threads the system cannot make are done without: when none could be made, next_done()
//   does each item on the caller's thread (as thread 0) in its turn.
#ifndef MORVELIX_INDEX_PARALLEL_WORK_H_
#define MORVELIX_INDEX_PARALLEL_WORK_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/worker_threads.h"

namespace morvelix {

// Threads worth starting for reading files: min(cores, 8), at least 1.
std::size_t reading_threads();

class ParallelWork {
 public:
  using Work = std::function<void(std::size_t item, std::size_t thread)>;

  // Starts doing the items 0 .. count - 1 on up to `threads` threads (no more than there
  // are items, at least one), as many as `starter` makes.
  ParallelWork(std::size_t count, std::size_t threads, Work work,
               ThreadStarter& starter = system_threads());
  ~ParallelWork();
  ParallelWork(const ParallelWork&) = delete;
  ParallelWork& operator=(const ParallelWork&) = delete;

  // The numbers `work` gets are below this: the threads started, or 1 for the caller's.
  std::size_t threads() const { return std::max<std::size_t>(1, threads_.started()); }

  // The next item done, waiting for it: nothing once every item was given.
  std::optional<std::size_t> next_done();

 private:
  void run(std::size_t thread);

  const std::size_t count_;
  const Work work_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<std::size_t> done_;
  std::size_t given_ = 0;
  WorkerThreads threads_;  // last: its threads use the members above
};

}  // namespace morvelix

#endif  // MORVELIX_INDEX_PARALLEL_WORK_H_
