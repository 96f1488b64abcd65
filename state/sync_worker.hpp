// The handles the sync worker shares with the commands, and the wake signal.
//
// They live beneath the sync client so that start-up and the commands reach the
// worker's state without depending on the client itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/wire.hpp"
#include "state/credential_store.hpp"
#include "state/sync_pause.hpp"
#include "store/guarded.hpp"

namespace th::state {

using store::Guarded;

// The signed-in online session; never written to disk.
struct OnlineSession {
  std::string user_id;       // the server's user id
  std::string access_token;  // sent as "Bearer <token>"
};

// Sync intervals outside this range are pulled back into it.
inline constexpr std::uint64_t kMinSyncIntervalSec = 5;
inline constexpr std::uint64_t kMaxSyncIntervalSec = 3600;
std::uint64_t clamp_sync_interval(std::uint64_t seconds);

// What the sync worker needs to reach the server.
struct SyncSettings {
  std::string api_base;  // empty: no server configured
  std::string client_id;
  std::uint64_t interval_sec = 15;
  bool calm = true;
};

// The worker sleeps on this for its interval; a command sets it to ask for a cycle now.
class SyncWake {
 public:
  void wake();
  // True when woken before the timeout; the request is consumed either way.
  // Once it answers true the waker no longer touches this object.
  bool wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool requested_ = false;
};

// What the last push the account's storage budget refused left waiting:
// those rows are held back until something may have made room (a new local
// change, a sign-in, another server, or `until` passing), rather than
// offered to a full account again at every cycle.
struct RoomWait {
  std::string user_id;
  std::string api_base;
  std::string access_token;        // a sign-in brings another
  std::int64_t last_queued = 0;    // the highest queue row id then: a later change is queued past it
  std::vector<std::int64_t> rows;  // ascending: the queue rows left waiting
  std::chrono::steady_clock::time_point until{};
  int repeats = 0;  // holds in a row that nothing changed before they ran out
};

// The handles shared by the commands and the worker thread; the keychain is
// the program's own, so the worker's session renewal reads the secrets the
// sign-in stored.
struct SyncWorkerHandles {
  std::shared_ptr<Guarded<SyncSettings>> sync_settings;
  std::shared_ptr<Guarded<std::optional<OnlineSession>>> session;
  std::shared_ptr<Guarded<records::SyncStatus>> sync_status;
  std::shared_ptr<SyncWake> wake;
  std::shared_ptr<Guarded<std::vector<records::TaskNotification>>> notifications;
  std::shared_ptr<SyncPause> pause = std::make_shared<SyncPause>();
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<Guarded<RoomWait>> room_wait = std::make_shared<Guarded<RoomWait>>();
};

// The base of the server interface: trimmed, trailing "/" removed, "/api/v1"
// appended unless already there; empty for a blank address.
std::string api_base_url(std::string_view server_url);

}  // namespace th::state
