// The server's shared state: its one database connection behind the database lock.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/time/time.hpp"
#include "server/detail/time_text.hpp"
#include "server/limits.hpp"
#include "server/platform/socket.hpp"
#include "store/database.hpp"
#include "store/wal_checkpointer.hpp"

namespace th::server {

using records::Instant;
// The server's clock; tests pin it.
using ServerClock = std::function<Instant()>;
Instant system_now();

class ServerState;

// Wrong invite codes, counted per account, per address and over the whole
// server (limits.hpp holds the budgets). Nothing waits under the database
// lock: a try before its account's wait is over is refused at once, without
// the code being looked at.
class InviteGuesses {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the account must still wait; zero when it may try now.
  std::chrono::milliseconds wait_left(const std::string& account, Clock::time_point now);
  void record_wrong(const std::string& account, const std::string& address, Clock::time_point now);

 private:
  struct Tries {
    std::uint32_t wrong = 0;
    Clock::time_point last{};
    Clock::time_point next_allowed{};
  };
  // Wrong codes counted since the window began.
  struct Window {
    std::uint32_t wrong = 0;
    Clock::time_point started{};
  };
  std::mutex mutex_;
  std::map<std::string, Tries> accounts_;
  std::map<std::string, Window> addresses_;
  Window server_;
};

// What one account may write (limits.hpp holds the defaults; the server's
// settings file may set them).
struct AccountBudgets {
  std::int64_t max_stored_bytes = limits::kDefaultAccountStoredBytes;
  std::int64_t max_rows_per_minute = limits::kDefaultAccountRowsPerMinute;
};

// Rows each account wrote in its current minute.
class AccountWrites {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the account must wait before `rows` more fit its minute; zero
  // when they fit now. A refusal holds the account until the end of its
  // minute, so what it is told ("try again in N s") is what it meets, a
  // smaller push included. `written` is set to the rows of its minute so far.
  std::chrono::seconds wait_for(const std::string& account, std::int64_t rows, std::int64_t budget,
                                Clock::time_point now, std::int64_t& written);
  void record(const std::string& account, std::int64_t rows, Clock::time_point now);

 private:
  struct Window {
    std::int64_t rows = 0;
    Clock::time_point started{};
    bool held = false;  // refused in this minute
  };
  std::mutex mutex_;
  std::map<std::string, Window> windows_;
};

// A mutex that hands itself over in the order it was asked for. Requests
// queue on the database lock; an unfair one lets a client that asks again
// at once (a push between its operations) pass a waiting GET /health for
// as long as it keeps asking.
class FairMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// Holds the database lock. On release an open transaction is rolled back: a
// handler that ended without committing (an error path, a fault unwinding)
// must never leave the next request inside its half-done transaction.
class LockedDatabase {
 public:
  LockedDatabase(LockedDatabase&&) = default;
  ~LockedDatabase();
  // Lets the lock go early, as the destructor would, for work that needs the
  // database no more (writing a large answer); the handle is not used after.
  void release();
  sqlite3* handle() const;
  store::Connection& connection() const;
  ServerState& state() const { return *state_; }

 private:
  friend class ServerState;
  explicit LockedDatabase(ServerState& state);
  ServerState* state_;
  std::unique_lock<FairMutex> lock_;
};

class ServerState {
 public:
  explicit ServerState(store::Connection connection, ServerClock clock = system_now);
  LockedDatabase lock() { return LockedDatabase(*this); }

  // A second connection to the same file for GET /health alone: in WAL mode
  // it reads beside a writer, so the health answer never queues behind the
  // requests on the database lock. Without one, `read` runs under that lock.
  void add_health_reader(store::Connection reader);
  void read_for_health(const std::function<void(store::Connection&)>& read);
  // Moves the log's checkpoints to a thread of their own for the state's
  // life, so no commit under the database lock syncs the file for one.
  // Called before the first request.
  void start_background_checkpoints();
  // The file the connection was opened on, as it is now: from here on the
  // server notices when that path names no file, or another one.
  void watch_database_file(std::filesystem::path path);
  // None while the open database and its log are the files in the data
  // folder and it was opened for writing; else the reason, in words for the
  // client. Files found removed or replaced are first put back through the
  // open connection, which still holds the old ones: the log is written into
  // the main file, a main file gone is written back to its path, and the
  // connection is opened again on what is there now. The server then serves
  // on, and whatever it acknowledged is in the file the next start opens.
  std::optional<std::string> database_trouble();
  // The end of the server's life: waits for the request on the database,
  // puts files found removed back as above, then writes the log into the
  // main file and closes every connection to it. No request reaches the
  // database afterwards; the caller ends the process.
  void close_database();
  // GET /health's question: no trouble, and a write transaction commits (the
  // probe runs at most every few seconds; a writer busy meanwhile counts as
  // proof enough).
  bool database_sound();
  // A write met a full disk: /health says "storage full" until a probe
  // interval has passed without another.
  void note_storage_full();
  bool storage_full_recently() const;
  InviteGuesses& invite_guesses() { return invite_guesses_; }
  AccountWrites& account_writes() { return account_writes_; }
  // Set at start-up, before the first request.
  void set_account_budgets(AccountBudgets budgets) { account_budgets_ = budgets; }
  const AccountBudgets& account_budgets() const { return account_budgets_; }
  Instant now() const { return clock_(); }
  // The current time as the server's time text.
  std::string now_text() const { return detail::format_rfc3339(now()); }
  // The stamp of a change the server makes to a stored row itself (its
  // owner, its request fields, a removal's stop): the current time, yet
  // never before the row's stamp `stored` plus a millisecond, as desktops
  // stamp their own changes, so every device takes it whatever the server's
  // clock says. A stored text that reads as no time counts as none.
  std::string change_stamp(std::optional<std::string_view> stored) const;

 private:
  friend class LockedDatabase;
  // What the data folder should hold: the files the connection has open, and
  // the text of a put-back that failed (tried again at the next look).
  struct WatchedFiles {
    std::optional<platform::FileIdentity> database;
    std::optional<platform::FileIdentity> log;
    std::optional<std::string> trouble;
    std::chrono::steady_clock::time_point tried_at{};
  };
  WatchedFiles watched() const;
  // True when the paths still name the watched files and nothing failed.
  bool files_in_place() const;
  // Under the database lock.
  std::optional<std::string> put_files_back(LockedDatabase& db);
  std::optional<std::string> reopen_database();
  void watch_open_files();
  void start_helpers();
  void stop_helpers();
  // The server's clock as the store's connection reads it, so rows the
  // store's own functions stamp carry the same time.
  class StoreClock final : public records::Clock {
   public:
    explicit StoreClock(const ServerClock& clock) : clock_(clock) {}
    records::Instant now() const override { return clock_(); }

   private:
    const ServerClock& clock_;
  };

  FairMutex mutex_;
  InviteGuesses invite_guesses_;
  AccountWrites account_writes_;
  AccountBudgets account_budgets_;
  // Set before the first request; the paths never change afterwards.
  std::filesystem::path database_path_;
  std::filesystem::path log_path_;
  std::atomic<bool> database_read_only_ = false;
  mutable std::mutex watch_mutex_;
  WatchedFiles watched_;
  // The last file found in the database's place and kept beside it; under the database lock.
  std::optional<platform::FileIdentity> kept_aside_;
  std::mutex probe_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_probe_;
  bool last_probe_sound_ = true;
  // Steady-clock ticks of the last full disk met; none yet at the minimum.
  std::atomic<std::chrono::steady_clock::rep> storage_full_at_{
      std::numeric_limits<std::chrono::steady_clock::rep>::min()};
  std::mutex health_mutex_;
  std::optional<store::Connection> health_reader_;
  ServerClock clock_;
  StoreClock store_clock_{clock_};
  store::Connection connection_;
  // Declared after the connection: it must stop before the connection closes.
  store::WalCheckpointer checkpointer_;
};

using SharedState = std::shared_ptr<ServerState>;

}  // namespace th::server
