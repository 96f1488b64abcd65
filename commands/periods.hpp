// The bounds of the entry lists' arguments (a preset or the dates) as UTC stamps in the user's zone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/time/periods.hpp"
#include "records/time/time.hpp"
#include "store/database.hpp"

namespace th::commands {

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
