// A thread its owner joins, carrying a name that ps, gdb and /proc show, and a set of such threads.
//
// Every long-lived thread of the program is one of these: the owner that
// starts it stops and joins it before the things the thread uses go, so no
// thread outlives what it holds. The thread names itself before the body's
// first line, so the body never runs under its starter's name, and the
// starter names it too, so the name shows once the constructor returns.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace th::records {

// Linux keeps 15 bytes of a thread's name; longer names are cut there.
inline constexpr std::size_t kThreadNameLimit = 15;

// Name a thread, or the calling one; do nothing where the platform has no thread names.
void set_thread_name(std::thread::native_handle_type thread, std::string_view name);
void set_current_thread_name(std::string_view name);

class OwnedThread {
 public:
  OwnedThread() = default;
  // Starts `body` on a new thread named `name`. A body that takes a
  // std::stop_token is handed the thread's own, which the destructor requests.
  template <class Body>
  OwnedThread(std::string_view name, Body&& body)
      : thread_([name = std::string(name), body = std::forward<Body>(body)](std::stop_token stop) mutable {
          set_current_thread_name(name);
          if constexpr (std::is_invocable_v<std::decay_t<Body>&, std::stop_token>) {
            body(std::move(stop));
          } else {
            body();
          }
        }) {
    set_thread_name(thread_.native_handle(), name);
  }
  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&&) noexcept = default;
  // Requests a stop and joins.
  ~OwnedThread() = default;

  bool joinable() const { return thread_.joinable(); }
  void request_stop() { thread_.request_stop(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::jthread thread_;
};

// Short threads started by the commands for the owner to join at its end:
// each start first joins the ones already finished, so the set stays small.
class ThreadSet {
 public:
  ThreadSet() = default;
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;
  // Asks every thread to stop, as an OwnedThread's end does, and joins them.
  ~ThreadSet() {
    request_stop_all();
    join_all();
  }

  // `body` must not throw: the caller catches at the thread's edge.
  void start(std::string_view name, std::function<void()> body);
  // A body that takes its thread's stop token, which request_stop_all requests.
  void start(std::string_view name, std::function<void(std::stop_token)> body);
  // Asks every thread started so far to stop; join_all still waits for them.
  void request_stop_all();
  // Joins every thread started so far; later starts are not waited for.
  void join_all();

 private:
  struct Member {
    std::shared_ptr<std::atomic<bool>> finished;
    OwnedThread thread;
  };
  std::mutex mutex_;
  std::vector<Member> members_;
};

}  // namespace th::records
