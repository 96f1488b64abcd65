// The pull route: one page of the rows stamped after a change number, cut so
// that a client continuing from the page's number never passes over a row.
#include <algorithm>
#include <array>
#include <cmath>

#include "server/auth.hpp"
#include "server/database.hpp"
#include "server/sync.hpp"
#include "server/workspaces.hpp"
#include "store/sql.hpp"

namespace th::server {
namespace {

using store::Statement;

// One list of the page with the change number of each of its rows.
struct PulledList {
  std::vector<json::Value> items;
  std::vector<std::int64_t> revisions;  // ascending, one per item
  bool cut = false;                     // the query found more than a page
};

Result<json::Value> text_or_null(const Statement& row, int column) {
  auto value = TH_TRY(row.optional_text(column));
  return value ? json::Value(std::move(*value)) : json::Value(nullptr);
}
Result<json::Value> text_or_empty(const Statement& row, int column) {
  return json::Value(TH_TRY(row.optional_text(column)).value_or(""));
}
Result<json::Value> flag(const Statement& row, int column) {
  auto value = TH_TRY(row.optional_integer(column));
  return json::Value(value.value_or(0) != 0);
}
Result<json::Value> number_or_null(const Statement& row, int column) {
  auto value = TH_TRY(row.optional_number(column));
  if (!value || !std::isfinite(*value)) return json::Value(nullptr);
  return json::Value(*value);
}
Result<json::Value> integer_or(const Statement& row, int column, std::int64_t fallback) {
  return json::Value(TH_TRY(row.optional_integer(column)).value_or(fallback));
}

enum class Rule { text_or_null, text_or_empty, flag, number_or_null, required_text, integer_or_zero, integer_or_ten };

struct Column {
  const char* key;
  const char* sql;  // the column, or the expression that reads it
  Rule rule;
};

Result<json::Value> read_column(const Statement& row, int index, Rule rule) {
  switch (rule) {
    case Rule::text_or_null:
      return text_or_null(row, index);
    case Rule::text_or_empty:
      return text_or_empty(row, index);
    case Rule::flag:
      return flag(row, index);
    case Rule::number_or_null:
      return number_or_null(row, index);
    case Rule::required_text:
      return json::Value(TH_TRY(row.text(index)));
    case Rule::integer_or_zero:
      return integer_or(row, index, 0);
    case Rule::integer_or_ten:
      return integer_or(row, index, 10);
  }
  return json::Value(nullptr);
}

constexpr Column kReferenceColumns[] = {
    {"id", "id", Rule::required_text},           {"workspace_id", "workspace_id", Rule::text_or_null},
    {"name", "name", Rule::text_or_empty},       {"color", "color", Rule::text_or_null},
    {"archived", "archived", Rule::flag},        {"updated_at", "updated_at", Rule::text_or_null},
    {"deleted_at", "deleted_at", Rule::text_or_null},
};
constexpr Column kProjectColumns[] = {
    {"client_id", "client_id", Rule::text_or_null},     {"billable_default", "billable_default", Rule::flag},
    {"hourly_rate", "hourly_rate", Rule::number_or_null}, {"budget", "budget", Rule::number_or_null},
    {"currency", "currency", Rule::text_or_null},
};
constexpr Column kEntryColumns[] = {
    {"id", "id", Rule::required_text},
    {"workspace_id", "workspace_id", Rule::text_or_null},
    {"created_by", "created_by", Rule::text_or_null},
    {"project_id", "project_id", Rule::text_or_null},
    {"task", "task", Rule::text_or_empty},
    {"description", "description", Rule::text_or_null},
    {"start_time", "start_time", Rule::text_or_empty},
    {"end_time", "end_time", Rule::text_or_null},
    {"is_billable", "is_billable", Rule::flag},
    {"is_running", "is_running", Rule::flag},
    {"archived", "archived", Rule::flag},
    {"billable_rate", "billable_rate", Rule::number_or_null},
    {"billing_mode", "billing_mode", Rule::text_or_null},
    {"currency", "currency", Rule::text_or_null},
    {"split_from_id", "split_from_id", Rule::text_or_null},
    {"continued_from_id", "continued_from_id", Rule::text_or_null},
    {"client_id", "client_id", Rule::text_or_null},
    {"client_ref_id", "client_ref_id", Rule::text_or_null},
    {"fix_requested", "fix_requested", Rule::flag},
    {"fix_request_text", "fix_request_text", Rule::text_or_null},
    {"fix_requested_by", "fix_requested_by", Rule::text_or_null},
    {"version", "COALESCE(version,1)", Rule::integer_or_zero},
    {"updated_at", "updated_at", Rule::text_or_null},
    {"deleted_at", "deleted_at", Rule::text_or_null},
};
constexpr Column kSettingsColumns[] = {
    {"week_start", "week_start", Rule::text_or_empty},
    {"time_format", "time_format", Rule::text_or_empty},
    {"date_format", "date_format", Rule::text_or_empty},
    {"default_project_id", "default_project_id", Rule::text_or_null},
    {"idle_detection_enabled", "idle_detection_enabled", Rule::flag},
    {"idle_threshold_min", "idle_threshold_min", Rule::integer_or_zero},
    {"idle_action", "idle_action", Rule::text_or_empty},
    {"autotracking_enabled", "autotracking_enabled", Rule::flag},
    {"autotracking_action", "autotracking_action", Rule::text_or_empty},
    {"billing_mode", "billing_mode", Rule::text_or_empty},
    {"default_hourly_rate", "default_hourly_rate", Rule::number_or_null},
    {"currency", "currency", Rule::text_or_empty},
    {"theme", "theme", Rule::text_or_empty},
    {"filter_list_limit", "filter_list_limit", Rule::integer_or_ten},
    {"language", "language", Rule::text_or_empty},
    {"updated_at", "updated_at", Rule::text_or_null},
};

// Runs "SELECT columns, revision FROM ... ORDER BY revision LIMIT page + 1"
// and keeps at most a page of rows.
Result<PulledList> pull_rows(store::Connection& db, const std::vector<const Column*>& columns, const std::string& from,
                             const std::vector<std::string>& binds, std::int64_t since) {
  std::string sql = "SELECT ";
  for (const Column* column : columns) {
    sql += column->sql;
    sql += ", ";
  }
  sql += "revision FROM " + from + " AND revision > ?" + std::to_string(binds.size() + 1) +
         " ORDER BY revision LIMIT ?" + std::to_string(binds.size() + 2);
  Statement statement = TH_TRY(Statement::prepare_cached(db, sql));
  int index = 0;
  for (const std::string& bind : binds) TH_TRY_VOID(statement.bind_one(++index, bind, store::BindLifetime::copy));
  TH_TRY_VOID(statement.bind_one(++index, since, store::BindLifetime::copy));
  TH_TRY_VOID(statement.bind_one(++index, kPullPageRows + 1, store::BindLifetime::copy));

  PulledList list;
  const int revision_column = static_cast<int>(columns.size());
  while (TH_TRY(statement.step())) {
    if (static_cast<std::int64_t>(list.items.size()) == kPullPageRows) {
      list.cut = true;
      break;
    }
    json::Value item = json::Value::object();
    for (int i = 0; i < revision_column; ++i) {
      item[columns[static_cast<std::size_t>(i)]->key] = TH_TRY(read_column(statement, i, columns[static_cast<std::size_t>(i)]->rule));
    }
    list.revisions.push_back(TH_TRY(statement.integer(revision_column)));
    list.items.push_back(std::move(item));
  }
  return list;
}

std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) text += ",";
    text += "?" + std::to_string(i);
  }
  return text;
}

Result<PulledList> pull_table(store::Connection& db, std::string_view table, const std::vector<std::string>& scope,
                              std::int64_t since) {
  std::vector<const Column*> columns;
  for (const Column& column : kReferenceColumns) columns.push_back(&column);
  if (table == "projects") {
    for (const Column& column : kProjectColumns) columns.push_back(&column);
  }
  // The table name is one of the three fixed names.
  std::string from = std::string(table) + " WHERE workspace_id IN (" + placeholders(scope.size()) + ")";
  PulledList list = TH_TRY(pull_rows(db, columns, from, scope, since));
  for (json::Value& item : list.items) item["version"] = 1;
  return list;
}

Result<PulledList> pull_entries(store::Connection& db, const std::vector<std::string>& scope, std::int64_t since) {
  std::vector<const Column*> columns;
  for (const Column& column : kEntryColumns) columns.push_back(&column);
  std::string from = "time_entries WHERE workspace_id IN (" + placeholders(scope.size()) + ")";
  return pull_rows(db, columns, from, scope, since);
}

// Tag links of the entries kept on the page.
Status add_entry_tags(store::Connection& db, PulledList& entries) {
  for (json::Value& item : entries.items) {
    Statement statement =
        TH_TRY(Statement::prepare_cached(db, "SELECT tag_id FROM time_entry_tags WHERE time_entry_id = ?1 ORDER BY tag_id"));
    TH_TRY_VOID(statement.bind_one(1, item["id"].get_ref<const std::string&>(), store::BindLifetime::copy));
    json::Value tags = json::Value::array();
    while (true) {
      auto row = statement.step();
      if (!row || !*row) break;  // a failure while stepping ends this entry's list
      if (statement.column_type(0) != SQLITE_TEXT) continue;
      auto tag = statement.text(0);
      if (tag) tags.push_back(std::move(*tag));
    }
    item["tags"] = std::move(tags);
  }
  return {};
}

Result<PulledList> pull_settings(store::Connection& db, std::string_view user_id, std::int64_t since) {
  std::vector<const Column*> columns;
  for (const Column& column : kSettingsColumns) columns.push_back(&column);
  return pull_rows(db, columns, "user_settings WHERE user_id = ?1", {std::string(user_id)}, since);
}

json::Value to_array(std::vector<json::Value>& items) {
  json::Value array = json::Value::array();
  for (json::Value& item : items) array.push_back(std::move(item));
  return array;
}

HttpResponse page_answer(std::array<PulledList, 5>& lists, std::int64_t revision, bool has_more,
                         const std::string& server_time) {
  json::Value answer = json::Value::object();
  answer["clients"] = to_array(lists[0].items);
  answer["projects"] = to_array(lists[1].items);
  answer["tags"] = to_array(lists[2].items);
  answer["time_entries"] = to_array(lists[3].items);
  answer["user_settings"] = to_array(lists[4].items);
  answer["server_time"] = server_time;
  answer["revision"] = revision;
  answer["has_more"] = has_more;
  return json_response(200, answer);
}

}  // namespace

HttpResponse pull_handler(ServerState& state, const HttpRequest& request) {
  auto db = state.lock();
  auto user = require_bearer(db, request);
  if (!user) return std::move(user.error());

  std::int64_t since = 0;
  if (auto found = request.query.find("since_revision"); found != request.query.end()) {
    since = parse_signed_decimal(found->second).value_or(0);
  }
  std::string wanted;
  if (auto found = request.query.find("workspace_id"); found != request.query.end()) wanted = found->second;

  auto readable = accessible_workspaces(db.handle(), user->id);
  if (!readable) return internal(readable.error());
  std::vector<std::string> scope;
  if (!wanted.empty()) {
    if (std::find(readable->begin(), readable->end(), wanted) != readable->end()) scope.push_back(wanted);
  } else {
    scope = std::move(*readable);
  }
  std::array<PulledList, 5> lists;
  if (scope.empty()) return page_answer(lists, since, false, state.now_text());

  store::Connection& connection = db.connection();
  auto read_all = [&]() -> Status {
    lists[0] = TH_TRY(pull_table(connection, "clients", scope, since));
    lists[1] = TH_TRY(pull_table(connection, "projects", scope, since));
    lists[2] = TH_TRY(pull_table(connection, "tags", scope, since));
    lists[3] = TH_TRY(pull_entries(connection, scope, since));
    lists[4] = TH_TRY(pull_settings(connection, user->id, since));
    return {};
  };
  if (auto read = read_all(); !read) return internal(read.error());

  // Change numbers are unique across the tables. When a list was cut, rows of
  // the other lists above its last kept number would let the client's cursor
  // jump over the cut list's rest; so the page ends at the lowest last kept
  // number among the cut lists, and everything above it waits.
  std::optional<std::int64_t> page_end;
  for (const PulledList& list : lists) {
    if (list.cut && !list.revisions.empty()) page_end = std::min(page_end.value_or(list.revisions.back()), list.revisions.back());
  }
  std::int64_t revision = since;
  for (PulledList& list : lists) {
    if (page_end) {
      std::size_t keep = 0;
      while (keep < list.revisions.size() && list.revisions[keep] <= *page_end) ++keep;
      list.items.resize(keep);
      list.revisions.resize(keep);
    }
    if (!list.revisions.empty()) revision = std::max(revision, list.revisions.back());
  }
  if (auto tagged = add_entry_tags(connection, lists[3]); !tagged) {
    return internal(tagged.error());
  }
  return page_answer(lists, revision, page_end.has_value(), state.now_text());
}

}  // namespace th::server
