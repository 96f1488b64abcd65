// The server's own tables beside the desktop schema, its meta values and the
// revision counter that numbers every stored change.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.hpp"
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
Status apply_server_schema(sqlite3* db);
// Adds the column when the table lacks it; table, column and type are program
// constants, never outside input.
Status add_sync_columns(sqlite3* db, std::string_view table, std::string_view column, std::string_view type);

// Any failure reads as absent.
std::optional<std::string> get_meta(sqlite3* db, std::string_view key);
Status set_meta(sqlite3* db, std::string_view key, std::string_view value);

// The next change number; the caller holds an open transaction.
Result<std::int64_t> next_revision(sqlite3* db);
// The same on the connection's cached statements, for the push's many rows.
Result<std::int64_t> next_revision(store::Connection& db);

Result<std::int64_t> count_users(sqlite3* db);

// The signed decimal rule of the meta values: an optional sign, then digits
// only, within 64 bits; anything else is none.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace th::server
