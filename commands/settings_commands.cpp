// User settings, interface state and diagnostics commands: settings records, statistics, start-up diagnostics, the pending queue.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands/detail/handlers.hpp"
#include "records/accounts.hpp"
#include "records/config.hpp"
#include "records/settings.hpp"
#include "records/text.hpp"
#include "shell/startup.hpp"
#include "store/entry_digests.hpp"
#include "store/local_users.hpp"
#include "store/sync_queue.hpp"
#include "store/user_settings.hpp"

namespace th::commands::detail {
namespace {

// The sync queue list shows the oldest pending operations, this many at most.
constexpr std::int64_t kQueueViewLimit = 200;
// The diagnostics list the newest snapshot files, this many at most.
constexpr std::size_t kListedBackups = 10;

// What the interface's diagnostics panel shows about how the program started.
struct StartupDiagnostics {
  std::string mode;
  std::string data_dir;
  std::string config_path;
  bool config_exists = false;
  std::string db_path;
  bool db_exists = false;
  std::uint64_t db_size_bytes = 0;
  std::int64_t schema_version = 0;
  bool corrupt = false;
  std::optional<std::string> corrupt_detail;
  std::optional<std::string> startup_error;
  std::optional<std::string> storage_warning;
  std::string server_url;
  bool server_configured = false;
  std::string device_id;
  std::string app_version = std::string(shell::kAppVersion);
  std::int64_t user_count = 0;
  std::int64_t pending_ops = 0;
  std::string backups_dir;
  std::vector<std::string> backups;
};

void write_json(json::Writer& w, const StartupDiagnostics& d) {
  w.begin_object();
  w.key("mode").string(d.mode);
  w.key("data_dir").string(d.data_dir);
  w.key("config_path").string(d.config_path);
  w.key("config_exists").boolean(d.config_exists);
  w.key("db_path").string(d.db_path);
  w.key("db_exists").boolean(d.db_exists);
  w.key("db_size_bytes").unsigned_integer(d.db_size_bytes);
  w.key("schema_version").integer(d.schema_version);
  w.key("corrupt").boolean(d.corrupt);
  w.key("corrupt_detail").optional_string(d.corrupt_detail);
  w.key("startup_error").optional_string(d.startup_error);
  w.key("storage_warning").optional_string(d.storage_warning);
  w.key("server_url").string(d.server_url);
  w.key("server_configured").boolean(d.server_configured);
  w.key("device_id").string(d.device_id);
  w.key("app_version").string(d.app_version);
  w.key("user_count").integer(d.user_count);
  w.key("pending_ops").integer(d.pending_ops);
  w.key("backups_dir").string(d.backups_dir);
  w.key("backups").strings(d.backups);
  w.end_object();
}

std::int64_t count_or_zero(store::Connection& db, std::string_view sql) {
  return store::query_one_integer(db, sql).value_or(0);
}

bool metadata_readable(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

std::vector<std::string> newest_backups(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return names;
  for (const auto& entry : it) names.push_back(json::valid_utf8(entry.path().filename().string()));
  std::sort(names.begin(), names.end(), std::greater<>());
  if (names.size() > kListedBackups) names.resize(kListedBackups);
  return names;
}

StartupDiagnostics collect_startup_diagnostics(state::AppState& state) {
  StartupDiagnostics d;
  {
    auto db = state.db.lock();
    if (!db.poisoned()) {
      d.schema_version = count_or_zero(*db, "PRAGMA user_version");
      d.user_count = count_or_zero(*db, "SELECT COUNT(*) FROM local_users");
      d.pending_ops = count_or_zero(*db, "SELECT COUNT(*) FROM sync_queue");
      auto error = state.db_error.lock();
      if (!error.poisoned() && error->has_value()) {
        d.corrupt = !state.db_in_use;
        d.corrupt_detail = **error;
      }
    }
  }
  d.mode = state.portable ? "portable" : "fallback";
  d.data_dir = path_text(state.data_dir);
  d.config_path = path_text(state.config_path);
  d.db_path = path_text(state.db_path);
  d.config_exists = metadata_readable(state.config_path);
  d.db_exists = metadata_readable(state.db_path);
  std::error_code size_error;
  const auto size = std::filesystem::file_size(state.db_path, size_error);
  d.db_size_bytes = size_error ? 0 : static_cast<std::uint64_t>(size);
  d.startup_error = state.startup_problem;
  d.storage_warning = storage_warning_text(state);
  records::Config config = records::default_config();
  {
    auto guard = state.config.lock();
    if (!guard.poisoned()) config = *guard;
  }
  d.server_url = config.server_url;
  d.server_configured = !records::is_unicode_blank(config.server_url);
  d.device_id = config.client_id;
  const std::filesystem::path backups = state.data_dir / "backups";
  d.backups_dir = path_text(backups);
  d.backups = newest_backups(backups);
  return d;
}

}  // namespace

Result<Body> prepare_get_settings(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] {
    return with_store(state,
                      [&](store::Connection& db) { return answer_result(store::load_user_settings(db, user_id)); });
  });
}

Result<Body> prepare_save_settings(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  records::UserSettings settings = TH_TRY(records::user_settings_from_arg(call.args));
  // Stored for the caller named by userId, whatever the record says.
  settings.user_id = user_id;
  return Body([&state = call.state, settings = std::move(settings)] {
    return with_store(state, [&](store::Connection& db) -> Answer {
      if (auto stored = store::store_user_settings(db, settings); !stored) return failure(stored.error());
      // Read back, so the answer carries the stamp the row got.
      return answer_result(store::load_user_settings(db, settings.user_id));
    });
  });
}

Result<Body> prepare_save_ui_state(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string ui_state = TH_TRY(arg<std::string>(call, "uiState"));
  return Body([&state = call.state, user_id = std::move(user_id), ui_state = std::move(ui_state)] {
    return with_store(state, [&](store::Connection& db) -> Answer {
      // Every filter click saves the view state; the entry list's digest outlives it.
      const std::int64_t before = store::change_count(db);
      if (auto stored = store::store_ui_state(db, user_id, ui_state); !stored) return failure(stored.error());
      if (auto kept = store::keep_reads_over(db, before); !kept) return failure(kept.error());
      return answer_null();
    });
  });
}

Result<Body> prepare_user_stats(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] {
    return with_store(state, [&](store::Connection& db) { return answer_result(store::load_user_stats(db, user_id)); });
  });
}

Result<Body> prepare_startup_diagnostics(const Call& call) {
  return Body([&state = call.state] {
    // A failure while collecting answers the default record, never an error.
    try {
      return answer(collect_startup_diagnostics(state));
    } catch (...) {
      return answer(StartupDiagnostics{});
    }
  });
}

Result<Body> prepare_sync_queue_info(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] {
    return with_store(state, [&](store::Connection& db) {
      return answer_result(store::load_queue_view(db, user_id, kQueueViewLimit));
    });
  });
}

}  // namespace th::commands::detail
