// Turning a preset and optional dates into the UTC range the entry queries take.
#include "commands/periods.hpp"

#include <cctype>

#include "state/messages.hpp"
#include "store/local_users.hpp"
#include "store/user_settings.hpp"

namespace th::commands {
namespace {

// Reads 1..max digits at `pos`; none when there is no digit.
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  std::size_t start = pos;
  int value = 0;
  while (pos < text.size() && pos - start < max_digits && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

records::Zone user_zone(store::Connection& db, std::string_view user_id) {
  auto user = store::load_local_user(db, user_id);
  if (!user || !*user) return records::Zone();
  return records::parse_timezone((*user)->timezone);
}

}  // namespace

std::optional<std::chrono::year_month_day> parse_plain_date(std::string_view text) {
  std::size_t pos = 0;
  auto year = read_number(text, pos, 6);
  if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto month = read_number(text, pos, 2);
  if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto day = read_number(text, pos, 2);
  if (!day || pos != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::expected<records::Period, std::string> period_from_args(store::Connection& db, std::string_view user_id,
                                                             std::string_view preset,
                                                             const std::optional<std::string>& start_date,
                                                             const std::optional<std::string>& end_date,
                                                             records::Instant now) {
  const records::Zone zone = user_zone(db, user_id);
  auto settings = store::load_user_settings(db, user_id);
  if (!settings) return std::unexpected(state::error_text(settings.error()));

  std::optional<records::CustomRange> custom;
  if (start_date && end_date) {
    records::Instant bounds[2];
    const std::string* texts[2] = {&*start_date, &*end_date};
    for (int i = 0; i < 2; ++i) {
      auto date = parse_plain_date(*texts[i]);
      if (!date) return std::unexpected(state::tr_args("error.invalid_date", {{"value", *texts[i]}}));
      auto midnight = records::local_midnight(zone, *date);
      if (!midnight) return std::unexpected(state::tr("error.invalid_date_tz"));
      bounds[i] = *midnight;
    }
    custom = records::CustomRange{bounds[0], bounds[1]};
  }
  auto period = records::resolve_period(preset, zone, now, settings->week_start, custom);
  if (!period) return std::unexpected(state::error_text(period.error()));
  return *period;
}

std::expected<ListBounds, std::string> resolve_list_range(store::Connection& db, std::string_view user_id,
                                                          const std::optional<std::string>& preset,
                                                          const std::optional<std::string>& from,
                                                          const std::optional<std::string>& to,
                                                          records::Instant now) {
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
