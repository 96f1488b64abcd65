// Each local user's settings row: loading with defaults, storing with its sync operation, the interface state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/settings.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"

namespace th::store {

// A stored JSON array of strings; none for NULL or any other text (the
// callers then take the empty list). Tracking rules read their tags with it too.
std::optional<std::vector<std::string>> parse_json_id_list(const std::optional<std::string>& text);

// The row of the load's select list as a record for `user_id`; NULL columns
// take the record defaults, a value of another storage class fails the row.
Result<records::UserSettings> map_user_settings_row(const Statement& row, std::string_view user_id);

// The defaults (with the user id) when the user has no row; never writes.
Result<records::UserSettings> load_user_settings(Connection& db, std::string_view user_id);
// Writes every settings column with a fresh stamp (not copied back into the
// record) and queues "settings"/"update" with that stamp in the payload. The
// active workspace is left alone. Not atomic: a failed queuing keeps the row.
Status store_user_settings(Connection& db, const records::UserSettings& settings);
// Only the interface state and the stamp; nothing is queued.
Status store_ui_state(Connection& db, std::string_view user_id, std::string_view ui_state);

}  // namespace th::store
