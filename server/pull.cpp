// The pull route: one page of the rows stamped after a change number, cut so
// that a client continuing from the page's number never passes over a row.
#include <algorithm>
#include <array>

#include "server/auth.hpp"
#include "server/database.hpp"
#include "server/detail/pulled_lists.hpp"
#include "server/limits.hpp"
#include "server/log.hpp"
#include "server/sync.hpp"
#include "server/workspaces.hpp"
#include "store/sql.hpp"

namespace th::server {
namespace {

using detail::PulledList;

// A page whose caller's visibility list changed after the cursor says so.
enum class Visibility { unchanged, reset };

// The page from the rows' texts.
HttpResponse page_answer(std::array<PulledList, 5>& lists, std::int64_t revision, bool has_more,
                         const std::string& server_time, Visibility visibility = Visibility::unchanged) {
  static constexpr const char* kNames[] = {"clients", "projects", "tags", "time_entries", "user_settings"};
  std::size_t size = 128 + server_time.size();
  for (const PulledList& list : lists) size += list.bytes() + list.size() + 24;
  // The rows are pull-form texts already; the page around them goes through
  // the writer, keys in byte order.
  json::Writer w(json::Layout::compact, 0, json::KeyOrder::sorted);
  w.reserve(size);
  std::string row;  // a time entry's text put together, reused
  auto write_list = [&](std::size_t i) {
    const PulledList& list = lists[i];
    w.key(kNames[i]).begin_array();
    for (std::size_t r = 0; r < list.size(); ++r) {
      if (list.tagged()) {
        row.clear();
        list.append_row(row, r);
        w.raw(row);
      } else {
        w.raw(std::string_view(list.text).substr(list.start(r), list.ends[r] - list.start(r)));
      }
    }
    w.end_array();
  };
  w.begin_object();
  write_list(0);
  w.key("has_more").boolean(has_more);
  write_list(1);
  w.key("revision").integer(revision);
  w.key("server_time").string(server_time);
  write_list(2);
  write_list(3);
  write_list(4);
  if (visibility == Visibility::reset) w.key("visibility_reset").boolean(true);
  w.end_object();
  HttpResponse response;
  response.status = 200;
  response.body = w.take();
  return response;
}

}  // namespace

HttpResponse pull_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  ServerState& state = db.state();

  std::int64_t since = 0;
  if (auto found = request.query.find("since_revision"); found != request.query.end()) {
    since = parse_signed_decimal(found->second).value_or(0);
  }
  std::string wanted;
  if (auto found = request.query.find("workspace_id"); found != request.query.end()) wanted = found->second;

  auto readable = accessible_workspaces(db.connection(), user.id);
  if (!readable) return internal_error(readable.error());
  std::vector<std::string> scope;
  if (!wanted.empty()) {
    if (std::find(readable->begin(), readable->end(), wanted) != readable->end()) scope.push_back(wanted);
  } else {
    scope = std::move(*readable);
  }
  std::array<PulledList, 5> lists;
  if (scope.empty()) return page_answer(lists, since, false, state.now_text());

  store::Connection& connection = db.connection();
  // The caller's role or list changed after the cursor: the desktop drops
  // what it holds of others' entries and pulls again from the start.
  if (since > 0) {
    auto changed = visibility_changed_since(connection, user.id, scope, since);
    if (!changed) return internal_error(changed.error());
    if (*changed) return page_answer(lists, since, false, state.now_text(), Visibility::reset);
  }
  auto narrowed = has_narrowed_view(connection, user.id);
  if (!narrowed) return internal_error(narrowed.error());
  const std::optional<std::string> viewer = *narrowed ? std::optional<std::string>(user.id) : std::nullopt;
  auto read_all = [&]() -> Status {
    lists[0] = TH_TRY(detail::pull_table(connection, "clients", scope, since));
    lists[1] = TH_TRY(detail::pull_table(connection, "projects", scope, since));
    lists[2] = TH_TRY(detail::pull_table(connection, "tags", scope, since));
    lists[3] = TH_TRY(detail::pull_entries(connection, scope, since, viewer));
    lists[4] = TH_TRY(detail::pull_settings(connection, user.id, since));
    return {};
  };
  if (auto read = read_all(); !read) return internal_error(read.error());

  // Change numbers are unique across the tables. When a list was cut, rows of
  // the other lists above its last kept number would let the client's cursor
  // jump over the cut list's rest; so the page ends at the lowest last kept
  // number among the cut lists, and everything above it waits.
  std::optional<std::int64_t> page_end;
  for (const PulledList& list : lists) {
    if (list.cut && !list.revisions.empty())
      page_end = std::min(page_end.value_or(list.revisions.back()), list.revisions.back());
  }
  auto cut_at = [&](std::int64_t end) {
    for (PulledList& list : lists) {
      std::size_t keep = 0;
      while (keep < list.revisions.size() && list.revisions[keep] <= end) ++keep;
      list.keep(keep);
    }
  };
  if (page_end) cut_at(*page_end);
  if (auto tagged = detail::add_entry_tags(connection, lists[3], scope, since); !tagged)
    return internal_error(tagged.error());

  // The byte budget over the whole page: rows in change-number order until
  // the next would pass it; the first row always goes, so paging moves on.
  std::vector<std::pair<std::int64_t, std::size_t>> rows;
  for (const PulledList& list : lists) {
    for (std::size_t i = 0; i < list.size(); ++i) rows.emplace_back(list.revisions[i], list.row_bytes(i));
  }
  std::sort(rows.begin(), rows.end());
  std::size_t page_bytes = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && page_bytes + rows[i].second > limits::kPullPageBytes) {
      page_end = rows[i - 1].first;
      cut_at(*page_end);
      break;
    }
    page_bytes += rows[i].second;
  }

  std::int64_t revision = since;
  for (const PulledList& list : lists) {
    if (!list.revisions.empty()) revision = std::max(revision, list.revisions.back());
  }
  // A whole page has covered every number handed out so far: under the lock
  // no write is half done, so a quiet desktop's cursor moves to the counter
  // and its next pull starts there instead of at its last own row.
  if (!page_end) {
    if (auto counter = get_meta(db.connection(), "revision")) {
      revision = std::max(revision, parse_signed_decimal(*counter).value_or(0));
    }
  }
  // The answer is written after the lock is let go: a large page must not
  // hold up the requests behind it while it is turned into text.
  db.release();
  return page_answer(lists, revision, page_end.has_value(), state.now_text());
}

}  // namespace th::server
