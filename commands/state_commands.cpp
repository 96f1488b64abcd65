// Commands that answer start-up facts and copies of the shared state: version, problem, paths, warnings, config, sync status, store health.
#include <optional>
#include <string>
#include <vector>

#include "commands/detail/handlers.hpp"
#include "records/config.hpp"
#include "records/time/time.hpp"
#include "records/wire.hpp"
#include "shell/font_families.hpp"
#include "shell/startup.hpp"
#include "store/maintenance.hpp"
#include "sync/worker.hpp"

namespace th::commands::detail {

// Prepares the answers for start-up facts and shared state in two stages: a prepare function reads
// the arguments it needs, then returns a Body that builds the answer when it is run. Bodies that
// need the shared state hold it by reference, so the state must outlive them. The health and sync
// bodies copy what a lock guards inside a short scope and build their answer after it.
Result<Body> prepare_app_version(const Call&) {
  return Body([] { return answer(shell::app_version()); });
}

// TH_TRY leaves here when the list cannot be read, so no Body is made. The Body owns its list and
// does not depend on the call's arguments.
Result<Body> prepare_usable_font_families(const Call& call) {
  std::vector<std::string> families = TH_TRY(arg<std::vector<std::string>>(call, "families"));
  return Body([families = std::move(families)] { return answer(shell::usable_font_families(families)); });
}

Result<Body> prepare_startup_problem(const Call& call) {
  return Body([&state = call.state] { return answer(shell::startup_problem(state)); });
}

Result<Body> prepare_data_dir(const Call& call) {
  return Body([&state = call.state] { return answer(path_text(state.data_dir)); });
}

Result<Body> prepare_db_health(const Call& call) {
  return Body([&state = call.state] {
    store::DbHealth health;
    {
      // With no recorded error, or a poisoned lock, only the two paths below are filled in.
      auto error = state.db_error.lock();
      if (!error.poisoned() && error->has_value()) {
        // A file another program holds is not damaged: no repair screen for it.
        health.corrupt = !state.db_in_use;
        health.detail = **error;
      }
    }
    health.path = path_text(state.db_path);
    health.backups_dir = path_text(state.data_dir / "backups");
    return answer(health);
  });
}

Result<Body> prepare_fallback_warning(const Call& call) {
  return Body([&state = call.state] {
    // Null means that no fallback folder is set.
    if (!state.fallback_dir) return answer_null();
    return answer(state::tr_args("app.fallback_warning", {{"path", *state.fallback_dir}}));
  });
}

Result<Body> prepare_storage_warning(const Call& call) {
  return Body([&state = call.state] { return answer(storage_warning_text(state)); });
}

Result<Body> prepare_read_config(const Call& call) {
  return Body([&state = call.state] {
    return with_config(state, [](const records::Config& config) { return answer(config); });
  });
}

Result<Body> prepare_sync_status(const Call& call) {
  return Body([&state = call.state] {
    records::SyncStatus copy;  // the all-zero record stands in for a poisoned one
    {
      auto status = state.sync_status->lock();
      if (!status.poisoned()) copy = *status;
    }
    // The clock is read when the body runs, not when it is prepared.
    return answer(sync::status_as_read(std::move(copy), records::real_clock().now()));
  });
}

}  // namespace th::commands::detail
