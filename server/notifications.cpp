// Notification list and acknowledgement, the team time-entry feed, and the
// owner's reassignment of an entry's creator.
#include "server/notifications.hpp"

#include <algorithm>

#include "server/auth.hpp"
#include "server/database.hpp"
#include "server/detail/record_writes.hpp"
#include "server/log.hpp"
#include "server/workspaces.hpp"
#include "store/sql.hpp"

namespace th::server {
namespace {

using store::Statement;

// Text or NULL as a JSON value; none for another storage class.
std::optional<json::Value> text_or_null(const Statement& statement, int index) {
  // SQLite types each value rather than each column, so the storage class is tested row by row. A
  // number or blob gives no value instead of being converted to text, and the callers drop such a
  // row.
  int type = statement.column_type(index);
  if (type == SQLITE_NULL) return json::Value(nullptr);
  if (type != SQLITE_TEXT) return std::nullopt;
  auto text = statement.text(index);
  if (!text) return std::nullopt;
  return json::Value(std::move(*text));
}

// Reads an integer column as a boolean: 0 is false, any other integer such as 2 is true, and NULL
// counts as false. Text, even "1", gives no value, so that the caller can skip the row.
std::optional<bool> flag(const Statement& statement, int index) {
  int type = statement.column_type(index);
  if (type == SQLITE_NULL) return false;
  if (type != SQLITE_INTEGER) return std::nullopt;
  return statement.integer(index).value_or(0) != 0;
}

}  // namespace

// Listing changes nothing: a notification keeps coming back until ack_notifications_handler sets
// its seen_at. Rows skipped below still count towards the LIMIT, so an answer can hold fewer than
// kNotificationPage items while more are waiting.
HttpResponse list_notifications_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest&) {
  auto statement =
      Statement::prepare(db.connection(),
                         "SELECT id, workspace_id, entry_id, actor_id, actor_name, task, created_at FROM notifications "
                         "WHERE user_id = ?1 AND seen_at IS NULL ORDER BY created_at DESC LIMIT ?2");
  if (!statement) return internal(statement.error());
  if (auto bound = statement->bind(user.id, kNotificationPage); !bound) return internal(bound.error());
  // The keys are matched to the columns by position, so this array, the SELECT list and the loop
  // bound of 7 have to change together.
  constexpr const char* kKeys[] = {"id", "workspace_id", "entry_id", "actor_id", "actor_name", "task", "created_at"};
  json::Value list = json::Value::array();
  while (true) {
    // A step ends in an error, in false after the last row, or in true with a row to read. An
    // error midway discards the items gathered so far and answers with the error alone.
    auto row = statement->step();
    if (!row) return internal(row.error());
    if (!*row) break;
    // text_or_null lets NULL through, which is fine for the other columns, but a notification
    // without a text id could not be acknowledged.
    if (statement->column_type(0) != SQLITE_TEXT) continue;
    json::Value item = json::Value::object();
    bool readable = true;
    // The first unreadable column ends the loop and drops this row only; the rest of the list is
    // still answered.
    for (int i = 0; i < 7 && readable; ++i) {
      auto value = text_or_null(*statement, i);
      if (!value) readable = false;
      else item[kKeys[i]] = std::move(*value);
    }
    if (readable) list.push_back(std::move(item));
  }
  json::Value answer = json::Value::object();
  answer["notifications"] = std::move(list);
  return json_response(200, answer);
}

HttpResponse ack_notifications_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  json::Value body = parse_json_body(request.body);
  std::vector<std::string> ids;
  if (body.is_object()) {
    auto list = body.find("ids");
    if (list != body.end() && list->is_array()) {
      for (const json::Value& item : *list) {
        if (item.is_string()) ids.push_back(item.get<std::string>());
      }
    }
  }
  // A body that is not an object, a missing list and a list without strings all end here as
  // success. Past this point the IN list has at least one placeholder.
  if (ids.empty()) return empty_json_response(200);
  // The user_id condition keeps the update to the caller's own rows: ids that are unknown or
  // belong to someone else match nothing and the answer is still 200. Repeating an id that was
  // already seen moves its seen_at to the new time.
  std::string sql = "UPDATE notifications SET seen_at = ?1 WHERE user_id = ?2 AND id IN (";
  // A bare ? takes the number after the highest one used so far. With ?1 and ?2 taken, three ids
  // become ?3, ?4 and ?5, which is why the loop below binds at i + 3.
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  auto statement = Statement::prepare(db.connection(), sql);
  if (!statement) return internal(statement.error());
  if (auto bound = statement->bind(db.state().now_text(), user.id); !bound) return internal(bound.error());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto bound = statement->bind_one(static_cast<int>(i) + 3, ids[i], store::BindLifetime::copy);
    if (!bound) return internal(bound.error());
  }
  if (auto done = statement->run(); !done) return internal(done.error());
  return empty_json_response(200);
}

HttpResponse team_entries_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  auto readable = accessible_workspaces(db.connection(), user.id);
  if (!readable) return internal(readable.error());

  std::vector<std::string> scope;
  auto wanted = request.query.find("workspace_id");
  // An empty workspace_id is treated like an absent one and selects every workspace the user can
  // access.
  if (wanted != request.query.end() && !wanted->second.empty()) {
    if (std::find(readable->begin(), readable->end(), wanted->second) == readable->end()) {
      return refuse(Refusal::forbidden, "not a member of this workspace");
    }
    scope.push_back(wanted->second);
  } else {
    scope = std::move(*readable);
  }
  json::Value entries = json::Value::array();
  // A user without any workspace gets an empty list, not an error, and no query is built with an
  // empty IN list.
  if (scope.empty()) return json_response(200, json::Value{{"entries", std::move(entries)}});

  // From here the SQL text and binds grow in step: a value is pushed first, and the new size is
  // its placeholder number. With two workspaces, a narrowed view and both time limits, the
  // workspaces are ?1 and ?2, the user ?3, from ?4 and to ?5.
  std::vector<std::string> binds = scope;
  std::string sql =
      "SELECT id, task, start_time, end_time, project_id, workspace_id, is_billable, is_running FROM time_entries "
      "WHERE deleted_at IS NULL AND workspace_id IN (";
  for (std::size_t i = 0; i < scope.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  auto narrowed = has_narrowed_view(db.connection(), user.id);
  if (!narrowed) return internal(narrowed.error());
  // The extra condition is added only for a user with a narrowed view. It is given the number of
  // the placeholder holding the user's id, so the push has to come first.
  if (*narrowed) {
    binds.push_back(user.id);
    sql += " AND " + visible_entries_condition(static_cast<int>(binds.size()));
  }
  // Both time limits are optional and inclusive.
  if (auto from = request.query.find("from"); from != request.query.end()) {
    binds.push_back(from->second);
    sql += " AND start_time >= ?" + std::to_string(binds.size());
  }
  if (auto to = request.query.find("to"); to != request.query.end()) {
    binds.push_back(to->second);
    sql += " AND start_time <= ?" + std::to_string(binds.size());
  }
  sql += " ORDER BY start_time DESC LIMIT " + std::to_string(kTeamFeedRows);

  auto statement = Statement::prepare(db.connection(), sql);
  if (!statement) return internal(statement.error());
  for (std::size_t i = 0; i < binds.size(); ++i) {
    auto bound = statement->bind_one(static_cast<int>(i) + 1, binds[i], store::BindLifetime::copy);
    if (!bound) return internal(bound.error());
  }
  while (true) {
    auto row = statement->step();
    if (!row) return internal(row.error());
    if (!*row) break;
    // A failed read and a NULL both end up as an empty optional here, so id, task and start_time
    // are required. The next three columns may be NULL: an entry without an end_time is listed
    // with null.
    auto id = statement->optional_text(0).value_or(std::nullopt);
    auto task = statement->optional_text(1).value_or(std::nullopt);
    auto start = statement->optional_text(2).value_or(std::nullopt);
    auto end = text_or_null(*statement, 3);
    auto project = text_or_null(*statement, 4);
    auto workspace = text_or_null(*statement, 5);
    auto billable = flag(*statement, 6);
    auto running = flag(*statement, 7);
    if (!id || !task || !start || !end || !project || !workspace || !billable || !running) continue;
    json::Value item = json::Value::object();
    item["id"] = std::move(*id);
    item["task"] = std::move(*task);
    item["start_time"] = std::move(*start);
    item["end_time"] = std::move(*end);
    item["project_id"] = std::move(*project);
    item["workspace_id"] = std::move(*workspace);
    item["is_billable"] = *billable;
    item["is_running"] = *running;
    entries.push_back(std::move(item));
  }
  return json_response(200, json::Value{{"entries", std::move(entries)}});
}

HttpResponse entry_owner_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  auto id = path_param(request, "id");
  if (!id) return json_error(400, "invalid_request", "time entry id is required");
  const std::string entry_id = std::move(*id);
  json::Value body = parse_json_body(request.body);
  const std::string* new_owner = string_field(body, "created_by");
  if (!new_owner || new_owner->empty()) return refuse(Refusal::invalid_request, "created_by is required");

  auto find = Statement::prepare(
      db.connection(), "SELECT workspace_id, updated_at FROM time_entries WHERE id = ?1 AND deleted_at IS NULL");
  if (!find) return internal(find.error());
  if (auto bound = find->bind(entry_id); !bound) return internal(bound.error());
  auto found = find->step();
  if (!found) return internal(found.error());
  // No row, a NULL workspace and a failed read all become an empty optional, which the check below
  // answers as an unknown entry.
  auto workspace_id = *found ? find->optional_text(0).value_or(std::nullopt) : std::nullopt;
  auto stored_stamp = *found ? find->optional_text(1).value_or(std::nullopt) : std::nullopt;
  auto wanted = request.query.find("workspace_id");
  // A workspace_id in the query is an extra check: if it names another workspace than the entry's
  // own, the answer is the same as for an id that does not exist.
  if (!workspace_id || workspace_id->empty() ||
      (wanted != request.query.end() && !wanted->second.empty() && wanted->second != *workspace_id)) {
    return refuse(Refusal::not_found, "unknown time entry");
  }
  // Only the workspace's owner hands an entry to someone else, and only to
  // someone who belongs to that workspace.
  if (auto owner = require_role(db.connection(), *workspace_id, user.id); !owner) {
    // The error kind separates a caller who lacks the role from a lookup that failed, which is
    // answered as an internal error.
    if (owner.error().kind() == ErrorKind::not_allowed) return refuse(Refusal::forbidden, owner.error().text());
    return internal(owner.error());
  }
  // An observer made maker of an entry could never change it.
  auto standing = detail::standing_in(db, *workspace_id, *new_owner);
  if (!standing) return internal(standing.error());
  if (!detail::may_make_entries(*standing)) {
    return refuse(Refusal::invalid_request, "the new owner must be an owner or a member of this workspace");
  }

  // A fresh change number and a stamp past the stored one, so every device's pull takes the change.
  auto reassign = [&]() -> Status {
    // The revision is drawn and stored within one write transaction, and a failing step returns
    // before the commit.
    auto transaction = TH_TRY(store::Transaction::begin_write(db.connection()));
    std::int64_t revision = TH_TRY(next_revision(db.connection()));
    const std::string stamp = db.state().change_stamp(stored_stamp);
    // A NULL version counts as 1, so it becomes 2, and a stored 4 becomes 5. updated_at gets the
    // stamp derived from the stored one, while server_updated_at gets the server's current time.
    auto update = TH_TRY(Statement::prepare(
        db.connection(),
        "UPDATE time_entries SET created_by = ?2, updated_at = ?3, version = COALESCE(version, 1) + 1, "
        "revision = ?4, server_updated_at = ?5 WHERE id = ?1"));
    // The values follow the placeholder numbers, not their order in the text: the id is ?1
    // although it stands last in the statement.
    TH_TRY_VOID(update.bind(entry_id, *new_owner, stamp, revision, db.state().now_text()));
    TH_TRY_VOID(update.run());
    return transaction.commit();
  };
  if (auto done = reassign(); !done) return internal(done.error());
  return empty_json_response(200);
}

}  // namespace th::server
