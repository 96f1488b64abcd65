// Rewriting instants into the store's one text form.
#include "store/instants.hpp"

#include <algorithm>
#include <chrono>

#include "records/time/time.hpp"
#include "store/sql.hpp"

namespace th::store {
namespace {

// Whether the text already is the program's stamp as timestamp_text writes
// it, so reading and writing it again would give the same text: synced rows
// come in this form, and most stamps a merge writes need no rewriting.
bool in_stamp_form(std::string_view text) {
  constexpr std::string_view kUtc = "+00:00";
  constexpr std::size_t kWhole = 19;  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < kWhole + kUtc.size() || !text.ends_with(kUtc)) return false;
  const std::size_t fraction = text.size() - kWhole - kUtc.size();
  if (fraction != 0 && fraction != 4 && fraction != 7 && fraction != 10) return false;
  auto digit = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '9'; };
  auto number = [&](std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  static constexpr std::size_t kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (std::size_t at : kDigits) {
    if (!digit(at)) return false;
  }
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return false;
  if (fraction != 0) {
    if (text[kWhole] != '.') return false;
    for (std::size_t at = kWhole + 1; at < kWhole + fraction; ++at) {
      if (!digit(at)) return false;
    }
    // The writer uses the shortest of 3, 6 or 9 digits and no fraction for 0.
    if (text.substr(kWhole + fraction - 3, 3) == "000") return false;
  }
  // Years an Instant holds; second 60 and impossible dates are rewritten or kept by the full reading.
  const int year = number(0, 4);
  if (year < 1678 || year > 2261) return false;
  if (number(11, 2) > 23 || number(14, 2) > 59 || number(17, 2) > 59) return false;
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                         std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  return date.ok();
}

}  // namespace

std::string normalize_instant(std::string_view text) {
  if (in_stamp_form(text)) return std::string(text);
  if (auto instant = records::parse_rfc3339(text)) return records::timestamp_text(*instant);
  // A year an Instant cannot hold is still written in the one form, or text order would not be time order.
  // Only a reading that the zero offset moves past year 9999 keeps its text: five digits would not sort.
  auto key = records::parse_rfc3339_key(text);
  if (!key) return std::string(text);
  std::string stamp = records::timestamp_text(*key);
  const bool four_digit_year =
      stamp.size() > 4 && stamp[4] == '-' &&
      std::all_of(stamp.begin(), stamp.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
  return four_digit_year ? stamp : std::string(text);
}

std::optional<std::string> normalize_optional_instant(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return normalize_instant(*text);
}

Result<std::string> change_stamp(Connection& db, std::string_view table, std::string_view id) {
  std::string now = db.now();
  auto stored = TH_TRY(
      query_first(db, "SELECT updated_at FROM " + std::string(table) + " WHERE id = ?1", read_optional_text0, id));
  if (!stored || !*stored) return now;
  auto stored_at = records::parse_rfc3339(**stored);
  auto now_at = records::parse_rfc3339(now);
  if (!stored_at || !now_at || *now_at > *stored_at) return now;
  return records::timestamp_text(*stored_at + std::chrono::milliseconds(1));
}

}  // namespace th::store
