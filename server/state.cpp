// The server's shared state and its database lock.
#include "server/state.hpp"

#include <algorithm>

#include "server/limits.hpp"
#include "server/log.hpp"
#include "store/atomic_file.hpp"
#include "store/sql.hpp"

namespace th::server {

Instant system_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::chrono::milliseconds InviteGuesses::wait_left(const std::string& account, Clock::time_point now) {
  std::lock_guard guard(mutex_);
  auto found = accounts_.find(account);
  if (found == accounts_.end() || found->second.next_allowed <= now) return std::chrono::milliseconds{0};
  return std::chrono::ceil<std::chrono::milliseconds>(found->second.next_allowed - now);
}

namespace {

// Keeps the map the size of the clients guessing now: entries quiet for the
// memory time go first, then the first by key.
template <class Map, class LastSeen>
void make_room(Map& map, InviteGuesses::Clock::time_point now, LastSeen last_seen) {
  if (map.size() < limits::kMaxGuessingAddresses) return;
  std::erase_if(map, [&](const auto& entry) { return now - last_seen(entry.second) > limits::kInviteGuessMemory; });
  if (map.size() >= limits::kMaxGuessingAddresses) map.erase(map.begin());
}

}  // namespace

void InviteGuesses::record_wrong(const std::string& account, const std::string& address, Clock::time_point now) {
  std::lock_guard guard(mutex_);
  auto counted = [&](Window& window, Clock::duration length) {
    if (now - window.started >= length) window = Window{0, now};
    return ++window.wrong;
  };
  make_room(addresses_, now, [](const Window& window) { return window.started; });
  make_room(accounts_, now, [](const Tries& tries) { return tries.last; });
  const bool address_over =
      counted(addresses_[address], limits::kInviteGuessMemory) > limits::kWrongInviteCodesPerAddress;
  const bool server_over = counted(server_, std::chrono::minutes(1)) > limits::kWrongInviteCodesPerMinute;

  Tries& tries = accounts_[account];
  if (now - tries.last > limits::kInviteGuessMemory) tries = Tries{};
  tries.last = now;
  ++tries.wrong;
  // Within its own free codes an account never waits, whatever other
  // accounts did: a first typo must not lock an honest person out. The
  // address's and the server's budgets fall on the accounts guessing.
  if (tries.wrong <= limits::kFreeWrongInviteCodes) return;
  if (address_over || server_over) {
    tries.next_allowed = now + limits::kLongestInviteGuessWait;
    return;
  }
  const std::uint32_t doublings = std::min<std::uint32_t>(tries.wrong - limits::kFreeWrongInviteCodes - 1, 16);
  tries.next_allowed = now + std::min<Clock::duration>(limits::kFirstInviteGuessWait * (1u << doublings),
                                                       limits::kLongestInviteGuessWait);
}

std::chrono::seconds AccountWrites::wait_for(const std::string& account, std::int64_t rows, std::int64_t budget,
                                             Clock::time_point now, std::int64_t& written) {
  std::lock_guard guard(mutex_);
  written = 0;
  auto found = windows_.find(account);
  if (found == windows_.end() || now - found->second.started >= std::chrono::minutes(1)) return {};
  written = found->second.rows;
  if (!found->second.held && found->second.rows + rows <= budget) return {};
  found->second.held = true;
  const auto left = found->second.started + std::chrono::minutes(1) - now;
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
}

void AccountWrites::record(const std::string& account, std::int64_t rows, Clock::time_point now) {
  std::lock_guard guard(mutex_);
  // Accounts whose minute is over are forgotten, so the map stays the size
  // of the accounts writing now.
  if (windows_.size() >= limits::kMaxWritingAccounts) {
    std::erase_if(windows_, [&](const auto& entry) { return now - entry.second.started >= std::chrono::minutes(1); });
  }
  Window& window = windows_[account];
  if (now - window.started >= std::chrono::minutes(1)) window = Window{0, now};
  window.rows += rows;
}

void FairMutex::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
  {
    std::lock_guard guard(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

ServerState::ServerState(store::Connection connection, ServerClock clock)
    : clock_(std::move(clock)), connection_(std::move(connection)) {
  connection_.set_clock(store_clock_);
}

std::string ServerState::change_stamp(std::optional<std::string_view> stored) const {
  const Instant current = now();
  const auto stored_at = stored ? detail::parse_rfc3339(*stored) : std::nullopt;
  if (!stored_at || current > *stored_at) return detail::format_rfc3339(current);
  return detail::format_rfc3339(*stored_at + std::chrono::milliseconds(1));
}

void ServerState::add_health_reader(store::Connection reader) {
  std::lock_guard guard(health_mutex_);
  health_reader_ = std::move(reader);
}

void ServerState::read_for_health(const std::function<void(store::Connection&)>& read) {
  {
    std::lock_guard guard(health_mutex_);
    if (health_reader_) {
      read(*health_reader_);
      return;
    }
  }
  auto db = lock();
  // None after a put-back that could not open the file again.
  if (db.connection()) read(db.connection());
}

void ServerState::watch_database_file(std::filesystem::path path) {
  // The log holds every commit since the last checkpoint: while the server
  // runs it is the one SQLite opened, or those commits are gone at the next start.
  log_path_ = path.string() + "-wal";
  database_path_ = std::move(path);
  watch_open_files();
}

void ServerState::watch_open_files() {
  WatchedFiles now{platform::file_identity(database_path_), platform::file_identity(log_path_), std::nullopt};
  database_read_only_ = sqlite3_db_readonly(connection_.handle(), "main") == 1;
  std::lock_guard guard(watch_mutex_);
  watched_ = std::move(now);
}

ServerState::WatchedFiles ServerState::watched() const {
  std::lock_guard guard(watch_mutex_);
  return watched_;
}

bool ServerState::files_in_place() const {
  const WatchedFiles files = watched();
  if (files.trouble) return false;
  // Where the system gives no file number (Windows), an open file cannot be
  // removed or replaced anyway.
  if (files.database && platform::file_identity(database_path_) != files.database) return false;
  if (files.log && platform::file_identity(log_path_) != files.log) return false;
  return true;
}

std::optional<std::string> ServerState::database_trouble() {
  if (database_read_only_) return std::string("the server cannot keep data: its database file is read-only");
  if (files_in_place()) return std::nullopt;
  {
    // A put-back that failed is tried again after a pause, not by every
    // request that comes meanwhile.
    const WatchedFiles files = watched();
    if (files.trouble && std::chrono::steady_clock::now() - files.tried_at < limits::kPutBackRetryInterval) {
      return files.trouble;
    }
  }
  auto db = lock();
  return put_files_back(db);
}

namespace {

// Writes the log the connection holds into the main file and empties it.
// Waits for readers (the busy time-out) so that no frame stays behind.
int checkpoint_all(sqlite3* db, int& log_frames, int& moved_frames) {
  log_frames = 0;
  moved_frames = 0;
  return sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &moved_frames);
}

// Keeps the file found in the database's place under a name of its own
// beside it ("….replaced-20240301T100000Z"), so putting the database back
// destroys nothing an operator put there. The name kept; none when no link
// could be made.
std::optional<std::string> keep_aside(const std::filesystem::path& database, std::string_view stamp) {
  std::string name = database.filename().string() + ".replaced-";
  for (char c : stamp.substr(0, 19)) {
    if (c != '-' && c != ':') name += c;
  }
  name += 'Z';
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string tried = attempt == 0 ? name : name + "-" + std::to_string(attempt + 1);
    std::error_code ec;
    std::filesystem::create_hard_link(database, database.parent_path() / tried, ec);
    if (!ec) return tried;
    if (ec != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ServerState::put_files_back(LockedDatabase& db) {
  // Another caller may have put them back while this one waited for the lock.
  if (files_in_place()) return std::nullopt;
  if (!connection_) return reopen_database();
  const WatchedFiles files = watched();
  const bool database_moved = files.database && platform::file_identity(database_path_) != files.database;
  const std::string what = database_moved ? "its database file was removed or replaced"
                                          : "its database's log file (-wal) was removed or replaced";
  auto failed = [&](const std::string& reason) {
    std::string text = "the server cannot keep data: " + what + " and could not be written back yet (" + reason +
                       "); keep the server running: it keeps trying, and a stop now would lose data";
    log_line("error: " + text);
    // Their connections open the path, which must not name a file not ours.
    if (!database_moved) start_helpers();
    std::lock_guard guard(watch_mutex_);
    watched_.trouble = text;
    watched_.tried_at = std::chrono::steady_clock::now();
    return std::optional<std::string>(text);
  };

  // No other connection may read the log while it is emptied, or hold the
  // files while the connection closes on them.
  stop_helpers();
  // Every commit into the file the connection holds, and its log emptied:
  // once the main file is swapped, no frame of the old log may be read into
  // the new one.
  int log_frames = 0;
  int moved_frames = 0;
  if (const int rc = checkpoint_all(db.handle(), log_frames, moved_frames); rc != SQLITE_OK) {
    return failed(sqlite3_errstr(rc));
  }
  std::string done;
  if (database_moved) {
    // Once for each file found there, however often the write-back is tried.
    const auto found = platform::file_identity(database_path_);
    if (found && found != kept_aside_) {
      const auto kept = keep_aside(database_path_, now_text());
      if (kept) {
        kept_aside_ = found;
        done = "; the file found in its place is kept as " + *kept;
      }
    }
    // The whole data folder may have gone with it.
    std::error_code ec;
    std::filesystem::create_directories(database_path_.parent_path(), ec);
    // Into the durable write's empty temporary file, which only its flush and
    // rename put in the database's place.
    const Status written =
        store::replace_file_with(database_path_, [&](int, const std::filesystem::path& temporary) -> Status {
          auto vacuum = TH_TRY(store::Statement::prepare(connection_, "VACUUM INTO ?"));
          TH_TRY_VOID(vacuum.bind(temporary.string()));
          TH_TRY(vacuum.step());
          return {};
        });
    if (!written) return failed(written.error().source_text());
    log_line("the database file was removed or replaced; the open database was written back to " +
             database_path_.string() + done);
  } else {
    log_line("the database's log file (-wal) was removed or replaced; its " + std::to_string(moved_frames) +
             " pages were written into the database file");
  }
  // The last connection to the old files: its close removes their log and
  // index by name, so the connection opened next starts on clean ones.
  connection_ = store::Connection{};
  return reopen_database();
}

std::optional<std::string> ServerState::reopen_database() {
  auto reopened = store::open_database(database_path_);
  if (!reopened) {
    std::string text =
        "the server cannot keep data: its database was written back to its file but could not be opened again (" +
        reopened.error().source_text() + "); restart the server";
    log_line("error: " + text);
    std::lock_guard guard(watch_mutex_);
    watched_.trouble = text;
    watched_.tried_at = std::chrono::steady_clock::now();
    return text;
  }
  connection_ = std::move(*reopened);
  connection_.set_clock(store_clock_);
  start_helpers();
  watch_open_files();
  log_line("the database is open again; the server serves on");
  if (database_read_only_) return std::string("the server cannot keep data: its database file is read-only");
  return std::nullopt;
}

void ServerState::stop_helpers() {
  checkpointer_.stop();
  std::lock_guard guard(health_mutex_);
  health_reader_.reset();
}

void ServerState::start_helpers() {
  if (!connection_) return;
  checkpointer_ = store::WalCheckpointer::start(connection_);
  auto reader = store::open_database(database_path_);
  std::lock_guard guard(health_mutex_);
  if (reader) health_reader_ = std::move(*reader);
}

void ServerState::close_database() {
  // Files found removed are put back first: the stop must not be what makes
  // their loss final.
  if (auto trouble = database_trouble(); trouble && !database_read_only_) {
    log_line("error: stopping although " + *trouble);
  }
  // Taken for good: the request under way finishes, no other one starts.
  mutex_.lock();
  // The second connections first, so none holds the file when the main one
  // checkpoints and closes.
  stop_helpers();
  sqlite3* db = connection_.handle();
  if (!db) return;
  if (!sqlite3_get_autocommit(db)) (void)store::execute_batch(connection_, "ROLLBACK");
  int log_frames = 0;
  int moved_frames = 0;
  if (const int rc = checkpoint_all(db, log_frames, moved_frames); rc != SQLITE_OK) {
    log_line(std::string("error: writing the log into the database file: ") + sqlite3_errstr(rc));
  }
  connection_ = store::Connection{};
}

bool ServerState::database_sound() {
  if (database_trouble()) return false;
  std::lock_guard guard(probe_mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (last_probe_ && now - *last_probe_ < limits::kDatabaseProbeInterval) return last_probe_sound_;
  last_probe_ = now;
  // A write that changes nothing, committed: the pages it touches go to the
  // log, so a file that no longer takes writes says so here.
  read_for_health([&](store::Connection& connection) {
    sqlite3* db = connection.handle();
    const int timeout = 0;
    sqlite3_busy_timeout(db, timeout);
    int begun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun == SQLITE_BUSY) {
      last_probe_sound_ = true;  // another connection is writing right now
    } else if (begun != SQLITE_OK) {
      last_probe_sound_ = false;
    } else {
      last_probe_sound_ = sqlite3_exec(db, "UPDATE server_meta SET value = value WHERE key = 'schema'", nullptr,
                                       nullptr, nullptr) == SQLITE_OK &&
                          sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
      if (!sqlite3_get_autocommit(db)) (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Back to the store's connection setting.
    sqlite3_busy_timeout(db, 10000);
  });
  return last_probe_sound_;
}

void ServerState::note_storage_full() {
  storage_full_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

bool ServerState::storage_full_recently() const {
  const auto at = storage_full_at_.load();
  if (at == std::numeric_limits<std::chrono::steady_clock::rep>::min()) return false;
  const std::chrono::steady_clock::time_point met{std::chrono::steady_clock::duration(at)};
  return std::chrono::steady_clock::now() - met < limits::kDatabaseProbeInterval;
}

void ServerState::start_background_checkpoints() { checkpointer_ = store::WalCheckpointer::start(connection_); }

LockedDatabase::LockedDatabase(ServerState& state) : state_(&state), lock_(state.mutex_) {}

LockedDatabase::~LockedDatabase() { release(); }

void LockedDatabase::release() {
  if (!lock_.owns_lock()) return;
  sqlite3* db = state_->connection_.handle();
  if (db && !sqlite3_get_autocommit(db)) (void)store::execute_batch(state_->connection_, "ROLLBACK");
  lock_.unlock();
}

sqlite3* LockedDatabase::handle() const { return state_->connection_.handle(); }
store::Connection& LockedDatabase::connection() const { return state_->connection_; }

}  // namespace th::server
