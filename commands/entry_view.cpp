// The paged entry list command: its arguments and lock are taken here, its body lives in the exchange module.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/detail/handlers.hpp"
#include "exchange/list_view.hpp"

namespace th::commands::detail {
namespace {

// Turns one call into the text of a paged entry list. Arguments are read and bounded while the
// command is prepared, so one that cannot be read ends it there and no body is made. The returned
// body owns the finished request but only refers to the application state, which must outlive it.
// When run, it enters with_store and hands the connection and the request to
// exchange::list_entry_view, whose text becomes the answer.
Result<exchange::ListViewRequest> view_args(const Call& call) {
  exchange::ListViewRequest a;
  a.user_id = TH_TRY(arg<std::string>(call, "userId"));
  a.preset = TH_TRY(arg<std::optional<std::string>>(call, "preset"));
  a.from = TH_TRY(arg<std::optional<std::string>>(call, "from"));
  a.to = TH_TRY(arg<std::optional<std::string>>(call, "to"));
  // The four id lists stay optional, so a missing list reaches the list view apart from an empty
  // one; openStacks below loses that difference.
  a.client_ids = TH_TRY(arg<std::optional<std::vector<std::string>>>(call, "clientIds"));
  a.project_ids = TH_TRY(arg<std::optional<std::vector<std::string>>>(call, "projectIds"));
  a.tag_ids = TH_TRY(arg<std::optional<std::vector<std::string>>>(call, "tagIds"));
  a.member_ids = TH_TRY(arg<std::optional<std::vector<std::string>>>(call, "memberIds"));
  a.archived = TH_TRY(arg<std::optional<bool>>(call, "archived")).value_or(false);
  a.grouping = TH_TRY(arg<std::optional<std::string>>(call, "grouping")).value_or("day");
  a.time_zone = TH_TRY(arg<std::optional<std::string>>(call, "timeZone")).value_or("UTC");
  a.offset = std::max<std::int64_t>(0, TH_TRY(arg<std::optional<std::int64_t>>(call, "offset")).value_or(0));
  // A missing limit takes the default, then the clamp applies: 0 or -3 becomes 1.
  a.limit = std::clamp<std::int64_t>(
      TH_TRY(arg<std::optional<std::int64_t>>(call, "limit")).value_or(exchange::kDefaultListStacks), 1,
      exchange::kMaxListStacks);
  a.focus_entry_id = TH_TRY(arg<std::optional<std::string>>(call, "focusEntryId"));
  a.open_stacks =
      TH_TRY(arg<std::optional<std::vector<std::string>>>(call, "openStacks")).value_or(std::vector<std::string>{});
  return a;
}

}  // namespace

Result<Body> prepare_list_entry_view(const Call& call) {
  exchange::ListViewRequest request = TH_TRY(view_args(call));
  return Body([&state = call.state, request = std::move(request)] {
    return with_store(state,
                      [&](store::Connection& db) { return text_answer(exchange::list_entry_view(db, request)); });
  });
}

}  // namespace th::commands::detail
