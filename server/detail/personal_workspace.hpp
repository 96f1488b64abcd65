// The personal-workspace steps of registration, as the desktop store words them.
// The store's own functions take over once they are part of th_store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/detail/sql.hpp"

namespace th::server::detail {

// The user's personal workspace: default ones first, then the newest.
Result<std::optional<std::string>> load_personal_workspace_id(sqlite3* db, std::string_view user_id);
// That workspace, or a new one named after the account (also made the active
// workspace when the user has none).
Result<std::string> ensure_personal_workspace(sqlite3* db, std::string_view user_id, std::string_view now_text);

}  // namespace th::server::detail
