// The report's period: the viewer's and the user's zones, the custom dates and the range a preset names.
#include "exchange/report.hpp"
#include "records/time/periods.hpp"
#include "state/messages.hpp"
#include "store/local_users.hpp"
#include "store/user_settings.hpp"

namespace th::exchange {

using records::Instant;

// Turns a named preset or a pair of typed dates into the instants a report or list is filtered by,
// counted in the user's own time zone. period_from_args gathers the zone, the settings and the
// custom range, then leaves the choice to records::resolve_period; resolve_list_range goes through
// it for a preset and otherwise hands its text bounds on. A custom range needs both dates: one
// alone counts as none.
std::optional<CustomDates> custom_dates(const std::optional<std::string>& start,
                                        const std::optional<std::string>& end) {
  if (!start || !end) return std::nullopt;
  return CustomDates{*start, *end};
}

// No last user, an unknown user and an empty zone all give UTC, but a failed load is returned as
// an error; user_timezone answers UTC for that too.
Result<std::string> viewer_timezone(store::Connection& db, const records::Config& config) {
  if (!config.last_user_id) return std::string("UTC");
  auto user = store::load_local_user(db, *config.last_user_id);
  if (!user) return fail(std::move(user).error());
  if (!*user || (*user)->timezone.empty()) return std::string("UTC");
  return (*user)->timezone;
}

records::Zone user_timezone(store::Connection& db, std::string_view user_id) {
  auto user = store::load_local_user(db, user_id);
  if (!user || !*user || (*user)->timezone.empty()) return records::parse_timezone("UTC");
  return records::parse_timezone((*user)->timezone);
}

// Each bound is the start of its day in the zone, the end included: an end of 2025-03-31 gives the
// midnight that opens 31 March, not the one that closes it.
Result<std::optional<records::CustomRange>> custom_range_in(const records::Zone& zone,
                                                            const std::optional<CustomDates>& dates) {
  if (!dates) return std::optional<records::CustomRange>{};
  Instant bounds[2];
  const std::string* texts[2] = {&dates->start, &dates->end};
  for (int i = 0; i < 2; ++i) {
    auto date = records::parse_plain_date(*texts[i]);
    if (!date) return fail_text(state::tr_args("error.invalid_date", {{"value", *texts[i]}}));
    // A date can parse and still get no day start in this zone, hence a message of its own.
    auto midnight = records::day_start(zone, *date);
    if (!midnight) return fail_text(state::tr("error.invalid_date_tz"));
    bounds[i] = *midnight;
  }
  return std::optional<records::CustomRange>(records::CustomRange{bounds[0], bounds[1]});
}

Result<records::Period> period_from_args(store::Connection& db, std::string_view user_id, std::string_view preset,
                                         const std::optional<std::string>& start_date,
                                         const std::optional<std::string>& end_date, records::Instant now) {
  const records::Zone zone = user_timezone(db, user_id);
  auto settings = store::load_user_settings(db, user_id);
  if (!settings) return fail(std::move(settings).error());
  // The dates are converted before the preset is looked at, so a malformed one fails the call
  // whatever the preset.
  auto custom = custom_range_in(zone, custom_dates(start_date, end_date));
  if (!custom) return std::unexpected(std::move(custom).error());
  return records::resolve_period(preset, zone, now, settings->week_start, *custom);
}

Result<ListBounds> resolve_list_range(store::Connection& db, std::string_view user_id,
                                      const std::optional<std::string>& preset, const std::optional<std::string>& from,
                                      const std::optional<std::string>& to, records::Instant now) {
  // Here the bounds pass through unparsed and either may be absent; with any other preset, from
  // and to are ignored.
  if (!preset || preset->empty() || *preset == "all") return ListBounds{from, to};
  std::string_view name = *preset;
  if (name == "week") name = "this_week";
  if (name == "month") name = "this_month";
  if (name == "year") name = "this_year";
  auto period = period_from_args(db, user_id, name, std::nullopt, std::nullopt, now);
  if (!period) return std::unexpected(std::move(period).error());
  return ListBounds{records::timestamp_text(period->start), records::timestamp_text(period->end)};
}

}  // namespace th::exchange
