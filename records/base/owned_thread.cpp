// Thread names where the platform keeps them, and the set's starts and joins.
#include "records/base/owned_thread.hpp"

#include <algorithm>
#include <string>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace th::records {

void set_thread_name(std::thread::native_handle_type thread, std::string_view name) {
#if defined(__linux__)
  // A name the kernel refuses (too long) would leave the thread unnamed, so it is cut first.
  const std::string kept(name.substr(0, kThreadNameLimit));
  (void)pthread_setname_np(thread, kept.c_str());
#else
  (void)thread;
  (void)name;
#endif
}

void set_current_thread_name(std::string_view name) {
#if defined(__linux__)
  set_thread_name(pthread_self(), name);
#else
  (void)name;
#endif
}

void ThreadSet::start(std::string_view name, std::function<void()> body) {
  start(name, [body = std::move(body)](std::stop_token) { body(); });
}

void ThreadSet::start(std::string_view name, std::function<void(std::stop_token)> body) {
  std::vector<Member> done;
  std::lock_guard lock(mutex_);
  auto finished = [](const Member& member) { return member.finished->load(); };
  auto first_done =
      std::stable_partition(members_.begin(), members_.end(), [&](const Member& member) { return !finished(member); });
  std::move(first_done, members_.end(), std::back_inserter(done));
  members_.erase(first_done, members_.end());
  auto flag = std::make_shared<std::atomic<bool>>(false);
  members_.push_back(Member{flag, OwnedThread(name, [flag, body = std::move(body)](std::stop_token stop) {
                              body(std::move(stop));
                              flag->store(true);
                            })});
  // `done` joins here, after the lock: each of those has already returned.
}

void ThreadSet::request_stop_all() {
  std::lock_guard lock(mutex_);
  for (Member& member : members_) member.thread.request_stop();
}

void ThreadSet::join_all() {
  std::vector<Member> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(members_);
  }
  for (Member& member : all) member.thread.join();
}

}  // namespace th::records
