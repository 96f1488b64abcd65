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

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The two pools of a command layer. A store body never queues behind a body
// that waits on the network, however many of those hang.
struct CommandPools {
  explicit CommandPools(std::size_t threads) : store(threads), network(threads) {}
  BlockingPool store;    // the store kind: under the store lock
  BlockingPool network;  // the state and own kinds: server requests and sign-ins
};

}  // namespace th::commands::detail
