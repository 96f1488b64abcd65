// Turning a preset and optional dates into the UTC range the entry queries take.
#include "commands/periods.hpp"

#include "exchange/report.hpp"
#include "store/user_settings.hpp"

namespace th::commands {

Result<records::Period> period_from_args(store::Connection& db, std::string_view user_id, std::string_view preset,
                                         const std::optional<std::string>& start_date,
                                         const std::optional<std::string>& end_date, records::Instant now) {
  const records::Zone zone = exchange::user_timezone(db, user_id);
  auto settings = store::load_user_settings(db, user_id);
  if (!settings) return fail(std::move(settings).error());
  auto custom = exchange::custom_range_in(zone, exchange::custom_dates(start_date, end_date));
  if (!custom) return std::unexpected(std::move(custom).error());
  return records::resolve_period(preset, zone, now, settings->week_start, *custom);
}

Result<ListBounds> resolve_list_range(store::Connection& db, std::string_view user_id,
                                      const std::optional<std::string>& preset, const std::optional<std::string>& from,
                                      const std::optional<std::string>& to, records::Instant now) {
  if (!preset || preset->empty() || *preset == "all") return ListBounds{from, to};
  std::string_view name = *preset;
  if (name == "week") name = "this_week";
  if (name == "month") name = "this_month";
  if (name == "year") name = "this_year";
  auto period = period_from_args(db, user_id, name, std::nullopt, std::nullopt, now);
  if (!period) return std::unexpected(std::move(period).error());
  return ListBounds{records::timestamp_text(period->start), records::timestamp_text(period->end)};
}

}  // namespace th::commands
