// The server's own tables beside the desktop schema, its meta values and the
// revision counter that numbers every stored change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "store/database.hpp"

namespace th::server {

// The generation of the server's own tables, shown in the banner and /health.
inline constexpr int kServerSchema = 1;

// The five synced tables that carry `revision` and `server_updated_at`.
inline constexpr const char* kSyncedTables[] = {"clients", "projects", "tags", "time_entries", "user_settings"};
// The synced tables whose rows belong to a workspace (settings belong to an account).
inline constexpr const char* kWorkspaceSyncedTables[] = {"clients", "projects", "tags", "time_entries"};

std::string_view server_schema_sql();

// The second half of the schema set-up; runs at every start after the
// desktop's migration. Errors carry only the database's message.
Status apply_server_schema(store::Connection& db);
// Adds the column when the table lacks it; table, column and type are program
// constants, never outside input.
Status add_sync_columns(store::Connection& db, std::string_view table, std::string_view column, std::string_view type);

// Each start of the server is a run: a fresh id and the change number the
// file held when it began, kept in server_runs and named by the meta key
// "run". A file put back from a copy holds only the runs of its own past, so
// a desktop that saw a later run, or a change number past where the run
// after its own began, knows the server went back. Returns the new run's id.
Result<std::string> begin_server_run(store::Connection& connection, std::string_view started_at);

// Who the server's data is: the file's id (written once, when it is made, and
// carried by any copy of it), the current run and the revision counter; with
// a run named, kept_revision is the highest change number of that run the
// file still holds all of (none for a run it does not know).
struct ServerOrigin {
  std::string database_id;
  std::string run;
  std::int64_t revision = 0;
  std::optional<std::int64_t> kept_revision;
};
Result<ServerOrigin> read_server_origin(store::Connection& db, std::optional<std::string_view> since_run);

// Any failure reads as absent.
std::optional<std::string> get_meta(store::Connection& db, std::string_view key);
Status set_meta(store::Connection& db, std::string_view key, std::string_view value);

// The next change number, on the connection's cached statements (the push
// takes one per row); the caller holds an open transaction.
Result<std::int64_t> next_revision(store::Connection& db);

Result<std::int64_t> count_users(store::Connection& db);

// The signed decimal rule of the meta values: an optional sign, then digits
// only, within 64 bits; anything else is none.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace th::server
