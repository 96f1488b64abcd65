// The blocking pool's threads and queue.
#include "commands/detail/pool.hpp"

#include <utility>

namespace th::commands::detail {

BlockingPool::BlockingPool(std::string_view name, std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back(name, [this] { run(); });
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (records::OwnedThread& thread : threads_) thread.join();
}

void BlockingPool::submit(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ++submitted_;
  }
  ready_.notify_one();
}

void BlockingPool::wait_for_backlog() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = submitted_;
  finished_one_.wait(lock, [&] { return finished_ >= ticket; });
}

void BlockingPool::run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Queued calls are still answered when the pool stops, so no caller waits forever.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    work = nullptr;  // what the body held is let go before a waiter sees it finished
    {
      std::lock_guard lock(mutex_);
      ++finished_;
    }
    finished_one_.notify_all();
  }
}

}  // namespace th::commands::detail
