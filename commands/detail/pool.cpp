// The blocking pool's threads and queue.
//
// A body goes to the thread that went idle last, not to the one idle longest
// (where one condition variable for all would wake them in turn). Store bodies
// run one at a time under the store lock, so most land on one thread, and
// what that thread's memory allocator keeps from the last answer serves the
// next: each thread's allocator holds its own memory, and a first answer of a
// few megabytes on a thread touches every one of its pages afresh.
//
// Kept by measurement (commands_bench, 100,000 rows, the month's 4.7 MB list
// ten times, machine load about 10 on 15 cores): taken in turn by the eight
// threads, every thread's first list paid 1,156 page faults and the bench's
// peak resident memory was 66 MB; on the thread idle last only the first list
// pays them, and the peak is 34 MB. Best list times over five runs: 19.3 to
// 22.6 ms before, 19.0 to 20.0 ms after; the slow ones before were lists on a
// thread that had not held one yet.
#include "commands/detail/pool.hpp"

#include <utility>

namespace th::commands::detail {

BlockingPool::BlockingPool(std::string_view name, std::size_t threads) {
  if (threads == 0) threads = 1;
  waiters_.reserve(threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    Waiter& waiter = *waiters_.emplace_back(std::make_unique<Waiter>());
    threads_.emplace_back(name, [this, &waiter] { run(waiter); });
  }
  // Every thread idle before the first body comes, so a thread still starting
  // never takes it from the one woken for it.
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] { return idle_.size() == threads; });
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Waiter* waiter : idle_) {
      waiter->woken = true;
      waiter->wake.notify_one();
    }
    idle_.clear();
  }
  for (records::OwnedThread& thread : threads_) thread.join();
}

void BlockingPool::submit(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  ++submitted_;
  if (!idle_.empty()) {
    Waiter* waiter = idle_.back();
    idle_.pop_back();
    waiter->woken = true;
    waiter->wake.notify_one();
  }
}

void BlockingPool::wait_for_backlog() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = submitted_;
  settled_.wait(lock, [&] { return finished_ >= ticket; });
}

// The lock is held from a body's end until the thread waits again, so a
// caller that saw the body finish submits the next one to this same thread.
void BlockingPool::run(Waiter& self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      self.woken = false;
      idle_.push_back(&self);
      settled_.notify_all();
      self.wake.wait(lock, [&] { return self.woken; });
    }
    // Queued calls are still answered when the pool stops, so no caller waits forever.
    if (queue_.empty()) {
      if (stopping_) return;
      continue;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // what the body held is let go before a waiter sees it finished
    lock.lock();
    ++finished_;
    settled_.notify_all();
  }
}

}  // namespace th::commands::detail
