// Team workspaces and roles, and the list, create, rename and join routes.
#include "server/workspaces.hpp"
#include "records/text/text.hpp"

#include <algorithm>

#include "server/auth.hpp"
#include "server/detail/secrets.hpp"
#include "server/detail/text.hpp"
#include "server/detail/time_text.hpp"
#include "server/limits.hpp"
#include "server/log.hpp"
#include "store/sql.hpp"

namespace th::server {
namespace {

using store::Statement;

// The membership's role: none without a row or with a NULL role.
Result<std::optional<std::string>> membership_role(store::Connection& db, std::string_view workspace_id,
                                                   std::string_view user_id) {
  auto statement =
      TH_TRY(Statement::prepare(db, "SELECT role FROM workspace_members WHERE workspace_id = ?1 AND user_id = ?2"));
  TH_TRY_VOID(statement.bind(workspace_id, user_id));
  if (!TH_TRY(statement.step())) return std::optional<std::string>();
  if (statement.is_null(0)) return std::optional<std::string>();
  return std::optional<std::string>(TH_TRY(statement.optional_text(0)).value_or(""));
}

Status insert_membership(store::Connection& db, std::string_view workspace_id, std::string_view user_id,
                         std::string_view role, bool keep_existing) {
  std::string sql = "INSERT INTO workspace_members (workspace_id, user_id, role, status) VALUES (?1, ?2, ?3, 'active')";
  if (keep_existing) sql += " ON CONFLICT(workspace_id, user_id) DO NOTHING";
  auto statement = TH_TRY(Statement::prepare(db, sql));
  TH_TRY_VOID(statement.bind(workspace_id, user_id, role));
  TH_TRY_VOID(statement.run());
  return {};
}

// A flag column: an integer or NULL; anything else does not read.
std::optional<bool> read_flag(const Statement& statement, int index) {
  int type = statement.column_type(index);
  if (type == SQLITE_NULL) return false;
  if (type != SQLITE_INTEGER) return std::nullopt;
  return statement.integer(index).value_or(0) != 0;
}

// A text column: text or NULL (as null); anything else does not read.
std::optional<json::Value> read_optional_text(const Statement& statement, int index) {
  int type = statement.column_type(index);
  if (type == SQLITE_NULL) return json::Value(nullptr);
  if (type != SQLITE_TEXT) return std::nullopt;
  auto text = statement.text(index);
  if (!text) return std::nullopt;
  return json::Value(std::move(*text));
}

// The settings the desktop keeps with a workspace (its notification settings):
// a stored object with members, else null, as for a workspace that never had any.
json::Value settings_answer(const json::Value& column) {
  if (!column.is_string()) return nullptr;
  auto parsed = json::parse(column.get<std::string>());
  if (!parsed || !parsed->is_object() || parsed->empty()) return nullptr;
  return std::move(*parsed);
}

// One list item; none when the row is missing or a value does not read.
Result<std::optional<json::Value>> workspace_item(store::Connection& db, std::string_view workspace_id,
                                                  std::string_view user_id) {
  // The role shown is the membership's, the one every check enforces; the
  // per-user row's role only stands in when there is no membership.
  auto statement = TH_TRY(Statement::prepare(
      db,
      "SELECT w.name, w.is_personal, w.is_default, w.role, w.color, w.archived_at, w.updated_at, m.role, w.settings "
      "FROM workspaces w LEFT JOIN workspace_members m ON m.workspace_id = w.workspace_id AND m.user_id = w.user_id "
      "WHERE w.workspace_id = ?1 AND w.user_id = ?2"));
  TH_TRY_VOID(statement.bind(workspace_id, user_id));
  if (!TH_TRY(statement.step())) return std::optional<json::Value>();
  auto name = read_optional_text(statement, 0);
  auto is_personal = read_flag(statement, 1);
  auto is_default = read_flag(statement, 2);
  auto row_role = read_optional_text(statement, 3);
  auto color = read_optional_text(statement, 4);
  auto archived_at = read_optional_text(statement, 5);
  auto updated_at = read_optional_text(statement, 6);
  auto member_role = read_optional_text(statement, 7);
  auto settings = read_optional_text(statement, 8);
  if (!name || !is_personal || !is_default || !row_role || !color || !archived_at || !updated_at || !member_role ||
      !settings) {
    return std::optional<json::Value>();
  }
  json::Value role = !member_role->is_null() ? *member_role : !row_role->is_null() ? *row_role : json::Value("member");
  json::Value item = json::Value::object();
  item["id"] = std::string(workspace_id);
  item["name"] = name->is_null() ? json::Value("") : *name;
  item["is_personal"] = *is_personal;
  item["is_default"] = *is_default;
  item["role"] = std::move(role);
  item["color"] = *color;
  item["archived_at"] = *archived_at;
  item["settings"] = settings_answer(*settings);
  item["updated_at"] = *updated_at;
  return std::optional<json::Value>(std::move(item));
}

// True when the user was removed from the workspace after the invite was
// made. Both take a number of the server's one counter, which a clock set
// back cannot reorder; rows from before they did are compared by their
// times (an unreadable time counts as before).
Result<bool> removed_after(store::Connection& db, std::string_view workspace_id, std::string_view user_id,
                           std::string_view invite_created_at, std::optional<std::int64_t> invite_number) {
  auto statement = TH_TRY(Statement::prepare(
      db, "SELECT removed_at, revision FROM workspace_removals WHERE workspace_id = ?1 AND user_id = ?2"));
  TH_TRY_VOID(statement.bind(workspace_id, user_id));
  if (!TH_TRY(statement.step())) return false;
  const auto removal_number = TH_TRY(statement.optional_integer(1));
  if (invite_number && removal_number) return *invite_number < *removal_number;
  auto removed_at = detail::parse_rfc3339(TH_TRY(statement.optional_text(0)).value_or(""));
  if (!removed_at) return false;
  auto created = detail::parse_rfc3339(invite_created_at);
  return !created || *created <= *removed_at;
}

// The workspace ids a one-column query of the caller's rows gives, in its order.
Result<std::vector<std::string>> workspace_ids(store::Connection& db, std::string_view sql, std::string_view user_id) {
  auto statement = TH_TRY(Statement::prepare(db, sql));
  TH_TRY_VOID(statement.bind(user_id));
  std::vector<std::string> ids;
  while (TH_TRY(statement.step())) {
    if (auto id = TH_TRY(statement.optional_text(0))) ids.push_back(std::move(*id));
  }
  return ids;
}

// The teams the caller was removed from and has not joined again.
Result<json::Value> removed_memberships(store::Connection& db, std::string_view user_id) {
  const std::vector<std::string> removed = TH_TRY(workspace_ids(
      db,
      "SELECT r.workspace_id FROM workspace_removals r WHERE r.user_id = ?1 AND NOT EXISTS (SELECT 1 FROM "
      "workspace_members m WHERE m.workspace_id = r.workspace_id AND m.user_id = r.user_id) ORDER BY r.workspace_id",
      user_id));
  json::Value ids = json::Value::array();
  for (const std::string& id : removed) ids.push_back(id);
  return ids;
}

// The caller's team memberships whose per-user row is archived.
Result<std::vector<std::string>> archived_memberships(store::Connection& db, std::string_view user_id) {
  return workspace_ids(db,
                       "SELECT m.workspace_id FROM workspace_members m JOIN workspaces w ON w.workspace_id = "
                       "m.workspace_id AND w.user_id = m.user_id WHERE m.user_id = ?1 AND w.archived_at IS NOT NULL "
                       "ORDER BY m.workspace_id",
                       user_id);
}

Result<std::int64_t> owned_team_count(store::Connection& db, std::string_view user_id) {
  auto statement = TH_TRY(Statement::prepare(
      db,
      "SELECT COUNT(*) FROM workspace_members m WHERE m.user_id = ?1 AND m.role = 'owner' AND NOT EXISTS "
      "(SELECT 1 FROM workspaces w WHERE w.workspace_id = m.workspace_id AND w.is_personal = 1)"));
  TH_TRY_VOID(statement.bind(user_id));
  if (!TH_TRY(statement.step())) return std::int64_t{0};
  return statement.integer(0);
}

}  // namespace

Status require_role(store::Connection& db, std::string_view workspace_id, std::string_view user_id) {
  auto role = TH_TRY(membership_role(db, workspace_id, user_id));
  if (!role) return fail(Error::of_kind(ErrorKind::not_allowed, "forbidden: not a member of this workspace"));
  if (*role != "owner") return fail(Error::of_kind(ErrorKind::not_allowed, "forbidden: only the owner may do this"));
  return {};
}

Result<bool> is_workspace_member(store::Connection& db, std::string_view workspace_id, std::string_view user_id) {
  auto role = TH_TRY(membership_role(db, workspace_id, user_id));
  return role.has_value();
}

Result<std::vector<std::string>> accessible_workspaces(store::Connection& db, std::string_view user_id) {
  auto statement = TH_TRY(Statement::prepare_cached(
      db,
      "SELECT workspace_id FROM ("
      " SELECT m.workspace_id AS workspace_id, 0 AS rank FROM workspace_members m"
      "  WHERE m.user_id = ?1 AND EXISTS (SELECT 1 FROM workspaces w WHERE w.workspace_id = m.workspace_id"
      "   AND w.user_id = ?1 AND w.archived_at IS NULL)"
      " UNION ALL"
      " SELECT workspace_id, 1 FROM workspaces WHERE user_id = ?1 AND is_personal = 1 AND archived_at IS NULL"
      ") GROUP BY workspace_id ORDER BY MIN(rank), workspace_id"));
  TH_TRY_VOID(statement.bind(user_id));
  std::vector<std::string> ids;
  // A failure while stepping is an error, not a shorter list: callers decide
  // rights from this list and must not act on half of it.
  while (TH_TRY(statement.step())) {
    if (auto id = TH_TRY(statement.optional_text(0))) ids.push_back(std::move(*id));
  }
  return ids;
}

Result<bool> has_narrowed_view(store::Connection& db, std::string_view user_id) {
  auto statement = TH_TRY(Statement::prepare_cached(
      db,
      "SELECT 1 FROM workspace_members m WHERE m.user_id = ?1 AND m.role = 'observer' AND EXISTS "
      "(SELECT 1 FROM workspace_member_visibility v WHERE v.workspace_id = m.workspace_id AND v.observer_id = ?1) "
      "LIMIT 1"));
  TH_TRY_VOID(statement.bind(user_id));
  return statement.step();
}

std::string visible_entries_condition(int user_parameter) {
  const std::string user = "?" + std::to_string(user_parameter);
  // The first part is the same for every row and is computed once.
  return "(time_entries.workspace_id NOT IN (SELECT m.workspace_id FROM workspace_members m WHERE m.user_id = " + user +
         " AND m.role = 'observer' AND EXISTS (SELECT 1 FROM workspace_member_visibility v WHERE v.workspace_id = "
         "m.workspace_id AND v.observer_id = " +
         user + ")) OR COALESCE(time_entries.created_by, time_entries.user_id) = " + user +
         " OR COALESCE(time_entries.created_by, time_entries.user_id) IN (SELECT s.subject_id FROM "
         "workspace_member_visibility s WHERE s.workspace_id = time_entries.workspace_id AND s.observer_id = " +
         user + "))";
}

Result<bool> visibility_changed_since(store::Connection& db, std::string_view user_id,
                                      const std::vector<std::string>& scope, std::int64_t since) {
  auto statement = TH_TRY(Statement::prepare_cached(
      db,
      "SELECT c.workspace_id FROM workspace_visibility_changes c JOIN workspace_members m ON m.workspace_id = "
      "c.workspace_id AND m.user_id = c.observer_id WHERE c.observer_id = ?1 AND c.revision > ?2"));
  TH_TRY_VOID(statement.bind(user_id, since));
  while (TH_TRY(statement.step())) {
    auto id = TH_TRY(statement.optional_text(0));
    if (id && std::find(scope.begin(), scope.end(), *id) != scope.end()) return true;
  }
  return false;
}

Result<bool> is_personal_workspace(store::Connection& db, std::string_view workspace_id) {
  auto statement =
      TH_TRY(Statement::prepare(db, "SELECT 1 FROM workspaces WHERE workspace_id = ?1 AND is_personal = 1 LIMIT 1"));
  TH_TRY_VOID(statement.bind(workspace_id));
  return statement.step();
}

Status upsert_workspace_row(store::Connection& db, std::string_view workspace_id, std::string_view user_id,
                            std::string_view name, std::string_view role, WorkspaceKind kind,
                            std::string_view now_text) {
  auto statement = TH_TRY(Statement::prepare(
      db,
      "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, color, archived_at, settings, "
      "role, updated_at) VALUES (?1, ?2, ?3, ?4, ?4, NULL, NULL, '{}', ?5, ?6) "
      "ON CONFLICT(workspace_id, user_id) DO UPDATE SET name = excluded.name, role = excluded.role, "
      "updated_at = excluded.updated_at"));
  TH_TRY_VOID(statement.bind(workspace_id, user_id, name, kind == WorkspaceKind::personal ? 1 : 0, role, now_text));
  TH_TRY_VOID(statement.run());
  return {};
}

HttpResponse list_workspaces_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest&) {
  auto ids = accessible_workspaces(db.connection(), user.id);
  if (!ids) return internal(ids.error());
  // Archived team workspaces are listed too, after the readable ones, so the
  // owner can still see and restore them; push and pull leave them out.
  auto archived = archived_memberships(db.connection(), user.id);
  if (!archived) return internal(archived.error());
  ids->insert(ids->end(), archived->begin(), archived->end());
  json::Value list = json::Value::array();
  for (const std::string& id : *ids) {
    auto item = workspace_item(db.connection(), id, user.id);
    if (!item) return internal(item.error());
    if (*item) list.push_back(std::move(**item));
  }
  // Said beside the list so a desktop can tell a removal from a deleted team.
  auto removed = removed_memberships(db.connection(), user.id);
  if (!removed) return internal(removed.error());
  json::Value answer = json::Value::object();
  answer["workspaces"] = std::move(list);
  if (!removed->empty()) answer["removed_from"] = std::move(*removed);
  return json_response(200, answer);
}

HttpResponse create_workspace_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  json::Value body = parse_json_body(request.body);
  const std::string* name_field = string_field(body, "name");
  std::string name(name_field ? records::trim_unicode_white_space(*name_field) : std::string_view());
  if (name.empty()) return json_error(400, "invalid_request", "name is required");
  auto owned = owned_team_count(db.connection(), user.id);
  if (!owned) return internal(owned.error());
  if (*owned >= static_cast<std::int64_t>(limits::kMaxOwnedTeams)) {
    return json_error(409, "conflict",
                      "an account owns at most " + std::to_string(limits::kMaxOwnedTeams) + " team workspaces");
  }

  auto id = detail::new_uuid();
  if (!id) return internal(id.error());
  if (auto inserted = insert_membership(db.connection(), *id, user.id, "owner", false); !inserted) {
    return internal(inserted.error());
  }
  if (auto row = upsert_workspace_row(db.connection(), *id, user.id, name, "owner", WorkspaceKind::team,
                                      db.state().now_text());
      !row) {
    return internal(row.error());
  }
  // The colour picked in the create dialog, as a later change of the team would keep it.
  if (const std::string* color = string_field(body, "color"); color && !color->empty()) {
    auto coloured =
        store::execute(db.connection(), "UPDATE workspaces SET color = ?2 WHERE workspace_id = ?1", *id, *color);
    if (!coloured) return internal(coloured.error());
  }
  json::Value workspace = json::Value::object();
  workspace["id"] = *id;
  workspace["name"] = name;
  json::Value answer = json::Value::object();
  answer["workspace"] = std::move(workspace);
  return json_response(201, answer);
}

HttpResponse update_workspace_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  auto id = path_param(request, "id");
  if (!id) return json_error(400, "invalid_request", "workspace id is required");
  if (auto owner = require_role(db.connection(), *id, user.id); !owner) {
    if (owner.error().kind() != ErrorKind::not_allowed) return internal(owner.error());
    return json_error(403, "forbidden", owner.error().text());
  }
  json::Value body = parse_json_body(request.body);
  // The column names come from this fixed list only; values are bound.
  for (const char* column : {"name", "color"}) {
    const std::string* value = string_field(body, column);
    if (!value) continue;
    auto statement = Statement::prepare(db.connection(), std::string("UPDATE workspaces SET ") + column +
                                                             " = ?2, updated_at = ?3 WHERE workspace_id = ?1");
    if (!statement) return internal(statement.error());
    if (auto bound = statement->bind(*id, *value, db.state().now_text()); !bound) return internal(bound.error());
    if (auto done = statement->run(); !done) return internal(done.error());
  }
  // The notification settings are the desktop's own object; they are kept for
  // every member's row, so each program reads them with the workspace list.
  if (auto notifications = body.find("notifications"); notifications != body.end() && notifications->is_object()) {
    auto statement = Statement::prepare(
        db.connection(),
        "UPDATE workspaces SET settings = json_set(CASE WHEN json_valid(settings) THEN settings ELSE '{}' END, "
        "'$.notifications', json(?2)), updated_at = ?3 WHERE workspace_id = ?1");
    if (!statement) return internal(statement.error());
    if (auto bound = statement->bind(*id, json::write(*notifications), db.state().now_text()); !bound)
      return internal(bound.error());
    if (auto done = statement->run(); !done) return internal(done.error());
  }
  return empty_json_response(200);
}

HttpResponse join_workspace_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  json::Value body = parse_json_body(request.body);
  const std::string* code_field = string_field(body, "code");
  std::string code =
      detail::upper_case_code(code_field ? records::trim_unicode_white_space(*code_field) : std::string_view());

  // Guessing is slowed per account; a try before its wait is over is not
  // looked at, so a waiting account learns nothing of the code it sends.
  InviteGuesses& guesses = db.state().invite_guesses();
  const auto asked = InviteGuesses::Clock::now();
  if (auto wait = guesses.wait_left(user.id, asked); wait.count() > 0) {
    const std::chrono::seconds seconds{(wait.count() + 999) / 1000};
    return wait_error("too_many_requests",
                      "too many wrong invite codes; try again in " + std::to_string(seconds.count()) + " s", seconds);
  }
  // Revoked codes are found too: a removed member whose code the removal
  // revoked hears why it no longer admits them.
  auto find = Statement::prepare(db.connection(),
                                 "SELECT id, workspace_id, role, created_at, revoked_at, revision FROM "
                                 "workspace_invites WHERE code = ?1 LIMIT 1");
  if (!find) return internal(find.error());
  if (auto bound = find->bind(code); !bound) return internal(bound.error());
  auto found = find->step();
  if (!found) return internal(found.error());
  auto invite_id = *found ? find->optional_text(0).value_or(std::nullopt) : std::nullopt;
  auto workspace_id = *found ? find->optional_text(1).value_or(std::nullopt) : std::nullopt;
  const bool revoked = *found && !find->is_null(4);
  // Someone the owner removed does not come back with a code made before:
  // only a new invite lets them in again.
  auto removed = invite_id && workspace_id ? removed_after(db.connection(), *workspace_id, user.id,
                                                           find->optional_text(3).value_or(std::nullopt).value_or(""),
                                                           find->optional_integer(5).value_or(std::nullopt))
                                           : Result<bool>(false);
  if (!removed) return internal(removed.error());
  if (!invite_id || !workspace_id || (revoked && !*removed)) {
    guesses.record_wrong(user.id, request.peer, asked);
    return refuse(Refusal::invalid_request, "invalid invite code");
  }
  std::string invite_role = find->optional_text(2).value_or(std::nullopt).value_or("member");
  if (*removed) {
    return refuse(Refusal::forbidden,
                  "forbidden: you were removed from this workspace after this invite was made; ask the owner for a "
                  "new one");
  }
  // A code made for a personal workspace before they were refused opens nothing.
  auto personal = is_personal_workspace(db.connection(), *workspace_id);
  if (!personal) return internal(personal.error());
  if (*personal) return json_error(400, "invalid_request", "invalid invite code");

  if (auto inserted = insert_membership(db.connection(), *workspace_id, user.id, invite_role, true); !inserted) {
    return internal(inserted.error());
  }
  // A member who joins again keeps the role they hold; the workspace list and
  // the checks must agree on it, so the per-user row takes the membership's role.
  auto held = membership_role(db.connection(), *workspace_id, user.id);
  if (!held) return internal(held.error());
  std::string role = held->value_or(invite_role);

  auto name_query =
      Statement::prepare(db.connection(), "SELECT COALESCE(name,'') FROM workspaces WHERE workspace_id = ?1 LIMIT 1");
  if (!name_query) return internal(name_query.error());
  if (auto bound = name_query->bind(*workspace_id); !bound) return internal(bound.error());
  auto name_row = name_query->step();
  if (!name_row) return internal(name_row.error());
  std::string name = *name_row ? name_query->optional_text(0).value_or(std::nullopt).value_or("") : std::string();

  if (auto row = upsert_workspace_row(db.connection(), *workspace_id, user.id, name, role, WorkspaceKind::team,
                                      db.state().now_text());
      !row) {
    return internal(row.error());
  }
  // The code each membership came through: a removal revokes it.
  auto came_through = Statement::prepare(db.connection(),
                                         "INSERT INTO workspace_member_invites (workspace_id, user_id, invite_id) "
                                         "VALUES (?1, ?2, ?3) ON CONFLICT(workspace_id, user_id) DO NOTHING");
  if (!came_through) return internal(came_through.error());
  if (auto bound = came_through->bind(*workspace_id, user.id, *invite_id); !bound) return internal(bound.error());
  if (auto done = came_through->run(); !done) return internal(done.error());
  auto used =
      Statement::prepare(db.connection(), "UPDATE workspace_invites SET used_by = COALESCE(used_by, ?2) WHERE id = ?1");
  if (!used) return internal(used.error());
  if (auto bound = used->bind(*invite_id, user.id); !bound) return internal(bound.error());
  if (auto done = used->run(); !done) return internal(done.error());

  json::Value answer = json::Value::object();
  answer["workspace_id"] = *workspace_id;
  return json_response(200, answer);
}

}  // namespace th::server
