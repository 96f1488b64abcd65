// Stopping a removed or demoted member's running entries, stamped past the stored stamp.
#include "server/detail/member_stops.hpp"

#include <algorithm>
#include <vector>

#include "server/database.hpp"
#include "server/detail/time_text.hpp"
#include "store/sql.hpp"

namespace th::server::detail {

// Collects the person's running, undeleted entries in the workspace, then ends them one by one,
// each under its own change number. The first error returns at once with earlier entries already
// updated, so the caller's transaction has to undo them.
Status stop_running_entries(const LockedDatabase& db, std::string_view workspace_id, std::string_view user_id) {
  struct Running {
    std::string id;
    std::string start_time;
    std::optional<std::string> updated_at;
  };
  // An entry without created_by counts as made by its user_id. The rows are read in full before
  // the first update, which changes the is_running this query filters on.
  const auto running = TH_TRY(store::query_rows(
      db.connection(),
      "SELECT id, COALESCE(start_time, ''), updated_at FROM time_entries WHERE workspace_id = ?1 AND "
      "COALESCE(created_by, user_id) = ?2 AND is_running = 1 AND deleted_at IS NULL ORDER BY id",
      [](const store::Statement& s) -> Result<Running> {
        return Running{TH_TRY(s.text(0)), TH_TRY(s.text(1)), TH_TRY(s.optional_text(2))};
      },
      workspace_id, user_id));
  // Read once, so the entries share one stop time.
  const Instant now = db.state().now();
  for (const Running& entry : running) {
    // An entry whose start lies past the server's clock ends where it began, never before.
    Instant end = now;
    // With now at 10:00, a start of 10:05 gives an end of 10:05; a start that does not parse
    // leaves 10:00.
    if (auto start = parse_rfc3339(entry.start_time)) end = std::max(end, *start);
    const std::int64_t revision = TH_TRY(next_revision(db.connection()));
    // A null version counts as 1 and so becomes 2.
    TH_TRY_VOID(store::execute(db.connection(),
                               "UPDATE time_entries SET is_running = 0, end_time = ?2, updated_at = ?3, version = "
                               "COALESCE(version, 1) + 1, revision = ?4, server_updated_at = ?5 WHERE id = ?1",
                               entry.id, format_rfc3339(end), db.state().change_stamp(entry.updated_at), revision,
                               db.state().now_text()));
  }
  return {};
}

}  // namespace th::server::detail
