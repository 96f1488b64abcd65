// Instants enter the store in one text form, so that text order is time order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "store/database.hpp"

namespace th::store {

// The store compares instants as text, which is only sound when every text has
// the program's stamp form ("+00:00", fraction of 0, 3, 6 or 9 digits). Any
// RFC 3339 text (a "Z" suffix, another offset, a blank separator) is rewritten
// to that form; a text that is no instant is kept as it is.
std::string normalize_instant(std::string_view text);
std::optional<std::string> normalize_optional_instant(const std::optional<std::string>& text);

// The stamp of a local change of the stored row `id` of `table` (one of the
// synced tables, never outside input): now, but never before the stamp the
// row already carries plus a millisecond, whatever this device's clock says.
// A clock running behind would otherwise stamp an edit of a pulled row older
// than the row, and the edit would lose to it everywhere.
Result<std::string> change_stamp(Connection& db, std::string_view table, std::string_view id);

}  // namespace th::store
