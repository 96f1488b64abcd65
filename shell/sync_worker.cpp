// The wake signal, the API base of a server address, and the worker's start (a stand-in loop for now).
#include "shell/sync_worker.hpp"

#include <algorithm>
#include <thread>

namespace th::shell {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Until the sync client lands: sleep for the configured interval or until
// woken, and do nothing else. The handles stay referenced for the process's life.
[[noreturn]] void run_sync_worker(const SyncWorkerHandles& handles, const std::filesystem::path&) {
  for (;;) {
    std::uint64_t interval = kMinSyncIntervalSec;
    {
      auto settings = handles.sync_settings->lock();
      if (!settings.poisoned()) interval = settings->interval_sec;
    }
    wait_sync_wake(*handles.wake, std::chrono::seconds(clamp_sync_interval(interval)));
  }
}

}  // namespace

std::uint64_t clamp_sync_interval(std::uint64_t seconds) {
  return std::clamp(seconds, kMinSyncIntervalSec, kMaxSyncIntervalSec);
}

void SyncWake::wake() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  woken_.notify_all();
}

bool SyncWake::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const bool woken = woken_.wait_for(lock, timeout, [this] { return requested_; });
  requested_ = false;
  return woken;
}

void wake_sync_worker(SyncWake& wake) { wake.wake(); }

bool wait_sync_wake(SyncWake& wake, std::chrono::milliseconds timeout) { return wake.wait(timeout); }

std::string api_base_url(std::string_view server_url) {
  std::string_view base = trim(server_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return {};
  constexpr std::string_view kApiSuffix = "/api/v1";
  std::string out(base);
  if (!base.ends_with(kApiSuffix)) out += kApiSuffix;
  return out;
}

void sync_worker_thread(SyncWorkerHandles handles, std::filesystem::path db_path) {
  try {
    run_sync_worker(handles, db_path);
  } catch (...) {
    // A worker that failed leaves the program running without sync.
  }
}

void start_sync_worker(SyncWorkerHandles handles, std::filesystem::path db_path) {
  std::thread(sync_worker_thread, std::move(handles), std::move(db_path)).detach();
}

}  // namespace th::shell
