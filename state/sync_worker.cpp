// The wake signal and the API base of a server address.
#include "state/sync_worker.hpp"

#include <algorithm>

#include "records/text/ascii.hpp"

namespace th::state {

std::uint64_t clamp_sync_interval(std::uint64_t seconds) {
  return std::clamp(seconds, kMinSyncIntervalSec, kMaxSyncIntervalSec);
}

void SyncWake::wake() {
  // Notified under the lock: a waiter that saw the request knows the waker is
  // done with this object, so a background thread's last wake may be waited
  // for before the state that holds it goes.
  std::lock_guard lock(mutex_);
  requested_ = true;
  woken_.notify_all();
}

bool SyncWake::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const bool woken = woken_.wait_for(lock, timeout, [this] { return requested_; });
  requested_ = false;
  return woken;
}

std::string api_base_url(std::string_view server_url) {
  std::string_view base = records::trim_ascii(server_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return {};
  constexpr std::string_view kApiSuffix = "/api/v1";
  std::string out(base);
  if (!base.ends_with(kApiSuffix)) out += kApiSuffix;
  return out;
}

}  // namespace th::state
