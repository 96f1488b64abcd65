// The blocking pool: a few threads that run command bodies handed to them, in arrival order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace th::commands::detail {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  // Runs what is already queued, then joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // `work` must not throw: the command edge catches before it gets here.
  void submit(std::function<void()> work);
  // Bodies queued or running right now.
  std::size_t pending();
  // Blocks until nothing is queued or running.
  void wait_until_idle();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The pools of a command layer. A store body never queues behind a body that
// waits on the network, however many of those hang. The synchronous commands
// share one thread, so they keep their call order and run one at a time, off
// the window's loop.
struct CommandPools {
  explicit CommandPools(std::size_t threads) : store(threads), network(threads), serial(1) {}
  BlockingPool store;    // the store kind: under the store lock
  BlockingPool network;  // the state and own kinds: server requests and sign-ins
  BlockingPool serial;   // the synchronous kind, in call order
};

}  // namespace th::commands::detail
