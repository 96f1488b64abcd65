// The blocking pool: a few threads that run command bodies handed to them, in arrival order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "records/base/owned_thread.hpp"

namespace th::commands::detail {

class BlockingPool {
 public:
  // Its threads are named `name`.
  BlockingPool(std::string_view name, std::size_t threads);
  // Runs what is already queued, then joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // `work` must not throw: the command edge catches before it gets here.
  void submit(std::function<void()> work);
  // Blocks until as many bodies have run as were submitted before this call:
  // on a pool of one thread, exactly those. Later ones are not waited for.
  void wait_for_backlog();

 private:
  // An idle thread's wake-up call.
  struct Waiter {
    std::condition_variable wake;
    bool woken = false;
  };
  void run(Waiter& self);

  std::mutex mutex_;
  std::condition_variable settled_;  // a body finished or a thread went idle
  std::deque<std::function<void()>> queue_;
  // The idle threads, the one that went idle last at the back: it takes the
  // next body (see run).
  std::vector<Waiter*> idle_;
  std::uint64_t submitted_ = 0;
  std::uint64_t finished_ = 0;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Waiter>> waiters_;
  std::vector<records::OwnedThread> threads_;
};

// The pools of a command layer. A store body never queues behind a body that
// waits on the network, however many of those hang. The serial commands
// share one thread, so they keep their call order and run one at a time, off
// the window's loop.
struct CommandPools {
  explicit CommandPools(std::size_t threads)
      : store("th-store-pool", threads), network("th-net-pool", threads), serial("th-serial", 1) {}
  BlockingPool store;    // the store kind: under the store lock
  BlockingPool network;  // the state and own kinds: server requests and sign-ins
  BlockingPool serial;   // the serial kind, in call order
  // Calls queued or running on the serial lane, and the long commands (those
  // with progress) among them; each leaves the count before it is answered.
  std::atomic<std::size_t> on_serial{0};
  std::atomic<std::size_t> long_on_serial{0};
};

}  // namespace th::commands::detail
