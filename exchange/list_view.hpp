// The entry list as the store builds it: filtered, counted, grouped by period and stacked, one page of stacks at a time.
//
// The page shows only the rows of its screen, so it asks for a window of the
// list's stacks; the counts and the totals of the summary line and of every
// period group come from all the entries, not from the rows it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/base/error.hpp"
#include "store/database.hpp"

namespace th::exchange {

// A page never holds more stacks than this; without a limit it holds the default.
inline constexpr std::int64_t kMaxListStacks = 500;
inline constexpr std::int64_t kDefaultListStacks = 60;

// What the page asks of the list. The id lists hold kNoneId for "none of
// this kind"; an absent or empty list lets every entry through.
struct ListViewRequest {
  std::string user_id;
  std::optional<std::string> preset;  // see resolve_list_range, as are the bounds
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::vector<std::string>> client_ids;
  std::optional<std::vector<std::string>> project_ids;
  std::optional<std::vector<std::string>> tag_ids;
  std::optional<std::vector<std::string>> member_ids;
  bool archived = false;         // the archived entries' stacks shown too
  std::string grouping = "day";  // "day", "week", "month" or "year"
  std::string time_zone = "UTC";
  std::int64_t offset = 0;  // the window's first stack, from 0
  std::int64_t limit = kDefaultListStacks;
  std::optional<std::string> focus_entry_id;
  // The page's keys of the stacks it shows open: only these carry more than their newest entry.
  std::vector<std::string> open_stacks;
};

// The list's JSON answer: the summary line, the period groups and the
// window's stacks. The caller holds the store lock; the connection's clock is
// the present moment. Errors: the range's, the "error.invalid_date" text for
// a bound that does not read, or a store error.
Result<std::string> list_entry_view(store::Connection& db, const ListViewRequest& request);

}  // namespace th::exchange
