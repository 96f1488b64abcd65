// Periods of the commands' arguments (preset and optional dates) as UTC ranges in the user's zone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/error.hpp"
#include "records/periods.hpp"
#include "records/time.hpp"
#include "store/database.hpp"

namespace th::commands {

// The user's zone ("UTC" when the account or its zone cannot be read) and
// week start give the range of `preset` at `now`. Both dates ("%Y-%m-%d")
// make the custom range of local midnights; with one or none there is none.
// Errors: "Invalid date: {value}", "Invalid date in the time zone", the
// period resolution's errors, or a store error.
Result<records::Period> period_from_args(store::Connection& db, std::string_view user_id, std::string_view preset,
                                         const std::optional<std::string>& start_date,
                                         const std::optional<std::string>& end_date, records::Instant now);

// The bounds of the entry lists: no preset, an empty one or "all" keeps
// `from` and `to` as sent; otherwise the preset's range (the short forms
// "week", "month" and "year" name this week, month and year) as stamps.
struct ListBounds {
  std::optional<std::string> from;
  std::optional<std::string> to;
};
Result<ListBounds> resolve_list_range(store::Connection& db, std::string_view user_id,
                                      const std::optional<std::string>& preset, const std::optional<std::string>& from,
                                      const std::optional<std::string>& to, records::Instant now);

}  // namespace th::commands
