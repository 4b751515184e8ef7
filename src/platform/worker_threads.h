// Threads started for one piece of work and joined before it is over. A system that cannot
// make another thread (the user's or a cgroup's limit on processes, no memory for a stack)
// makes fewer: the work goes on with those that started, and at worst on the calling thread
// alone, one item after the other.
//
// Principles of operation:
// - Work shared among threads takes its items from a shared counter, so that any number of
//   threads, one among them, does every item once and gives the same answers.
// - Starting a thread is a seam (ThreadStarter): the system's, and the tests' doubles that
//   refuse after a number of threads.
// - The system's starter is the one place that takes the library's word that a thread
//   cannot be made (std::system_error from std::thread); nothing else sees it.
#ifndef MORVELIX_PLATFORM_WORKER_THREADS_H_
#define MORVELIX_PLATFORM_WORKER_THREADS_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace morvelix {

class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  // A new thread running `body`, or nothing (and `body` never run) when none can be made.
  virtual std::optional<std::thread> start(std::function<void()> body) = 0;
};

// The system's threads. It holds no state.
ThreadStarter& system_threads();

// The threads of one piece of work, owned: letting it go waits for each to end.
class WorkerThreads {
 public:
  explicit WorkerThreads(ThreadStarter& starter = system_threads()) : starter_(starter) {}
  ~WorkerThreads() { join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts threads running body(number) for number = first, first + 1, ... until `count`
  // run or one cannot be made: how many started now. Each thread keeps a copy of `body`.
  std::size_t start(std::size_t first, std::size_t count,
                    const std::function<void(std::size_t)>& body);

  // How many threads run or ran (until join()).
  std::size_t started() const { return threads_.size(); }

  // Waits for every thread started to end.
  void join();

 private:
  ThreadStarter& starter_;
  std::vector<std::thread> threads_;
};

// Runs work(number) for number = 0 .. count - 1 side by side, 0 on the calling thread and
// each other on a thread of its own as far as the system makes them, and returns once all
// that ran have returned: how many ran (at least 1, none when `count` is 0). A number with no
// thread is not run, so `work` must share its items among the numbers that do.
std::size_t work_side_by_side(std::size_t count, const std::function<void(std::size_t)>& work,
                              ThreadStarter& starter = system_threads());

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_WORKER_THREADS_H_
