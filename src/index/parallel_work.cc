// A shared counter hands out the items; a queue under one lock hands back those done.
#include "index/parallel_work.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace morvelix {

namespace {

constexpr std::size_t kMostReadingThreads = 8;

}  // namespace

std::size_t reading_threads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMostReadingThreads);
}

ParallelWork::ParallelWork(std::size_t count, std::size_t threads, Work work,
                           ThreadStarter& starter)
    : count_(count), work_(std::move(work)), threads_(starter) {
  if (count_ == 0) return;
  const std::size_t wanted = std::max<std::size_t>(1, std::min(threads, count_));
  threads_.start(0, wanted, [this](std::size_t thread) { run(thread); });
}

ParallelWork::~ParallelWork() {
  stopping_ = true;
  threads_.join();
}

void ParallelWork::run(std::size_t thread) {
  while (!stopping_) {
    const std::size_t item = next_++;
    if (item >= count_) return;
    work_(item, thread);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.push_back(item);
    }
    finished_.notify_one();
  }
}

std::optional<std::size_t> ParallelWork::next_done() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (given_ == count_) return std::nullopt;
  if (threads_.started() == 0) {
    // No thread could be made: the caller does the next item itself.
    const std::size_t item = next_++;
    ++given_;
    lock.unlock();
    work_(item, 0);
    return item;
  }
  finished_.wait(lock, [this] { return !done_.empty(); });
  const std::size_t item = done_.front();
  done_.pop_front();
  ++given_;
  return item;
}

}  // namespace morvelix
