// User settings, interface state and diagnostics commands: settings records, statistics, start-up diagnostics, the pending queue.
#include <cstdint>
#include <string>
#include <utility>

#include "commands/detail/handlers.hpp"
#include "commands/detail/maintenance.hpp"
#include "records/settings.hpp"
#include "store/entry_digests.hpp"
#include "store/local_users.hpp"
#include "store/maintenance.hpp"
#include "store/sync_queue.hpp"
#include "store/user_settings.hpp"

namespace th::commands::detail {
namespace {

// The sync queue list shows the oldest pending operations, this many at most.
constexpr std::int64_t kQueueViewLimit = 200;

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
  records::UserSettings settings = TH_TRY(arg(call, "settings", json::reader_for<records::UserSettings>()));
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
      std::optional<store::StoreFigures> figures;
      // A poisoned store lock leaves the store's figures out; the rest still answers.
      [[maybe_unused]] const Status read = with_store(state, [&](store::Connection& db) -> Status {
        figures = store::store_figures(db);
        return {};
      });
      // The store lock is let go before the configuration's is taken.
      const Result<records::Config> config = config_snapshot(state);
      store::StartupDiagnostics diagnostics = store::collect_startup_diagnostics(
          store_site(state), figures, config ? std::optional<records::Config>(*config) : std::nullopt);
      // The store names the storage kind; the answer carries its text in the user's language.
      diagnostics.storage_warning = storage_warning_text(state);
      return answer(diagnostics);
    } catch (...) {
      return answer(store::StartupDiagnostics{});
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
