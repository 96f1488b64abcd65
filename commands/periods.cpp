// Turning a preset and optional dates into the UTC range the entry queries take.
#include "commands/periods.hpp"

#include "exchange/report.hpp"
#include "store/user_settings.hpp"

namespace th::commands {

// Settles the bounds of an entry list: `from` and `to` pass through as sent unless a preset names
// a period, which is then worked out around `now` and written out as stamp text.
Result<ListBounds> resolve_list_range(store::Connection& db, std::string_view user_id,
                                      const std::optional<std::string>& preset, const std::optional<std::string>& from,
                                      const std::optional<std::string>& to, records::Instant now) {
  if (!preset || preset->empty() || *preset == "all") return ListBounds{from, to};
  std::string_view name = *preset;
  if (name == "week") name = "this_week";
  if (name == "month") name = "this_month";
  if (name == "year") name = "this_year";
  // Both dates go in as none, so dates sent beside a named preset have no effect.
  auto period = exchange::period_from_args(db, user_id, name, std::nullopt, std::nullopt, now);
  if (!period) return std::unexpected(std::move(period).error());
  return ListBounds{records::timestamp_text(period->start), records::timestamp_text(period->end)};
}

}  // namespace th::commands
