// The threads stop being started at the first that cannot be made: the next would meet the
// same limit, and the numbers of those that run stay 0 .. n - 1 for the buffers kept by them.
#include "platform/worker_threads.h"

#include <system_error>
#include <utility>

namespace morvelix {

namespace {

class SystemThreads : public ThreadStarter {
 public:
  std::optional<std::thread> start(std::function<void()> body) override {
    try {
      return std::thread(std::move(body));
    } catch (const std::system_error&) {
      // EAGAIN: no thread can be made now. The caller goes on with those it has.
      return std::nullopt;
    }
  }
};

}  // namespace

ThreadStarter& system_threads() {
  static SystemThreads threads;
  return threads;
}

std::size_t WorkerThreads::start(std::size_t first, std::size_t count,
                                 const std::function<void(std::size_t)>& body) {
  threads_.reserve(threads_.size() + count);
  std::size_t made = 0;
  for (; made < count; ++made) {
    const std::size_t number = first + made;
    std::optional<std::thread> thread = starter_.start([body, number] { body(number); });
    if (!thread) break;
    threads_.push_back(std::move(*thread));
  }
  return made;
}

void WorkerThreads::join() {
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

std::size_t work_side_by_side(std::size_t count, const std::function<void(std::size_t)>& work,
                              ThreadStarter& starter) {
  if (count == 0) return 0;
  WorkerThreads threads(starter);
  const std::size_t others = threads.start(1, count - 1, work);
  work(0);
  threads.join();
  return others + 1;
}

}  // namespace morvelix
