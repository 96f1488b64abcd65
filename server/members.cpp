// Members, invite codes and visibility lists of a team workspace.
#include "server/members.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "records/base/random.hpp"
#include "server/auth.hpp"
#include "server/database.hpp"
#include "server/detail/member_stops.hpp"
#include "server/detail/secrets.hpp"
#include "server/limits.hpp"
#include "server/log.hpp"
#include "server/workspaces.hpp"
#include "store/sql.hpp"

namespace th::server {
namespace {

// "#rgb" or "#rrggbb": what the page's picker sends.
bool is_colour_text(std::string_view text) {
  if ((text.size() != 4 && text.size() != 7) || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

using store::Statement;

constexpr std::string_view kCodeSymbols = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";


// The path segment's id; the desktop percent-encodes ids placed in a path.
std::optional<std::string> capture(const HttpRequest& request, const char* name) { return path_param(request, name); }

// The owner check as an answer: a refusal is 403 with its text; a failed
// query is the server's fault, 500, never a refusal or a success.
std::optional<HttpResponse> refuse_unless_owner(const LockedDatabase& db, std::string_view workspace_id,
                                                std::string_view user_id) {
  auto owner = require_role(db.connection(), workspace_id, user_id);
  if (owner) return std::nullopt;
  if (owner.error().kind() == ErrorKind::not_allowed) return refuse(Refusal::forbidden, owner.error().text());
  return internal(owner.error());
}

std::optional<HttpResponse> refuse_unless_member(const LockedDatabase& db, std::string_view workspace_id,
                                                 std::string_view user_id) {
  auto member = is_workspace_member(db.connection(), workspace_id, user_id);
  if (!member) return internal(member.error());
  if (!*member) return refuse(Refusal::forbidden, "not a member of this workspace");
  return std::nullopt;
}

// Text or NULL; none for another storage class.
std::optional<std::optional<std::string>> read_text(const Statement& statement, int index) {
  int type = statement.column_type(index);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return std::nullopt;
  auto text = statement.text(index);
  if (!text) return std::nullopt;
  return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> owner_count(store::Connection& db, std::string_view workspace_id) {
  auto statement = TH_TRY(
      Statement::prepare(db, "SELECT COUNT(*) FROM workspace_members WHERE workspace_id = ?1 AND role = 'owner'"));
  TH_TRY_VOID(statement.bind(workspace_id));
  if (!TH_TRY(statement.step())) return std::int64_t{0};
  return statement.integer(0);
}

Result<std::optional<std::string>> member_role(store::Connection& db, std::string_view workspace_id,
                                               std::string_view user_id) {
  auto statement =
      TH_TRY(Statement::prepare(db, "SELECT role FROM workspace_members WHERE workspace_id = ?1 AND user_id = ?2"));
  TH_TRY_VOID(statement.bind(workspace_id, user_id));
  if (!TH_TRY(statement.step())) return std::optional<std::string>();
  return TH_TRY(statement.optional_text(0));
}

// True when the change would leave the workspace without an owner.
Result<bool> takes_last_owner(store::Connection& db, std::string_view workspace_id, std::string_view target) {
  auto role = TH_TRY(member_role(db, workspace_id, target));
  if (role != "owner") return false;
  return TH_TRY(owner_count(db, workspace_id)) <= 1;
}

// Marks the person's view of the workspace as changed at a fresh number: a
// desktop whose cursor lies before it pulls the workspace again from the
// start under the rule that holds now, so rows hidden meanwhile come back and
// rows now hidden go. Runs inside the caller's write transaction.
Status mark_view_changed(store::Connection& db, std::string_view workspace_id, std::string_view person) {
  const std::int64_t revision = TH_TRY(next_revision(db));
  auto changed = TH_TRY(Statement::prepare(
      db,
      "INSERT INTO workspace_visibility_changes (workspace_id, observer_id, revision) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(workspace_id, observer_id) DO UPDATE SET revision = excluded.revision"));
  TH_TRY_VOID(changed.bind(workspace_id, person, revision));
  TH_TRY_VOID(changed.run());
  return {};
}

// A change of someone who is no member changes nothing; saying 200 would
// tell the owner it did.
std::optional<HttpResponse> refuse_unless_target_member(const LockedDatabase& db, std::string_view workspace_id,
                                                        std::string_view target) {
  auto role = member_role(db.connection(), workspace_id, target);
  if (!role) return internal(role.error());
  if (!*role) return refuse(Refusal::not_found, "not a member of this workspace");
  return std::nullopt;
}

HttpResponse change_role(const LockedDatabase& db, const HttpRequest& request, const std::string& workspace_id,
                         const std::string& target, const std::string& caller) {
  json::Value body = parse_json_body(request.body);
  const std::string* field = string_field(body, "role");
  std::string role = field ? *field : std::string("member");
  // The colour the owner picked for the member; an empty one (a role
  // change's) leaves the stored colour as it is.
  const std::string* colour_field = string_field(body, "color");
  const std::optional<std::string> colour =
      colour_field && !colour_field->empty() ? std::optional(*colour_field) : std::nullopt;
  if (auto refused = refuse_unless_owner(db, workspace_id, caller)) return *refused;
  if (colour && !is_colour_text(*colour)) {
    return refuse(Refusal::invalid_request, "color must be a colour such as #2563eb");
  }
  if (role == "owner") return refuse(Refusal::forbidden, "forbidden: ownership cannot be transferred");
  if (role != "member" && role != "observer") return refuse(Refusal::forbidden, "unknown role: " + role);
  if (auto refused = refuse_unless_target_member(db, workspace_id, target)) return *refused;
  // An owner stepping down would leave the workspace with nobody to run it.
  auto last = takes_last_owner(db.connection(), workspace_id, target);
  if (!last) return internal(last.error());
  if (*last) return refuse(Refusal::forbidden, "forbidden: the last owner cannot step down");
  // The role and the stops of an observer's timers go together.
  auto transaction = store::Transaction::begin_write(db.connection());
  if (!transaction) return internal(transaction.error());
  auto before = member_role(db.connection(), workspace_id, target);
  if (!before) return internal(before.error());
  auto statement = Statement::prepare(
      db.connection(), "UPDATE workspace_members SET role = ?3 WHERE workspace_id = ?1 AND user_id = ?2");
  if (!statement) return internal(statement.error());
  if (auto bound = statement->bind(workspace_id, target, role); !bound) return internal(bound.error());
  if (auto done = statement->run(); !done) return internal(done.error());
  if (colour) {
    auto coloured = store::execute(db.connection(),
                                   "UPDATE workspace_members SET color = ?3 WHERE workspace_id = ?1 AND user_id = ?2",
                                   workspace_id, target, *colour);
    if (!coloured) return internal(coloured.error());
  }
  if (role == "observer") {
    if (auto stopped = detail::stop_running_entries(db, workspace_id, target); !stopped) {
      return internal(stopped.error());
    }
  }
  // A visibility list holds for an observer only: the role decides what the
  // person may see, and their desktop must learn it changed.
  if (before->value_or("member") != role) {
    if (auto marked = mark_view_changed(db.connection(), workspace_id, target); !marked) {
      return internal(marked.error());
    }
  }
  if (auto committed = transaction->commit(); !committed) return internal(committed.error());
  return empty_json_response(200);
}

HttpResponse remove_member(const LockedDatabase& db, const std::string& workspace_id, const std::string& target,
                           const std::string& caller) {
  if (auto refused = refuse_unless_owner(db, workspace_id, caller)) return *refused;
  if (target == caller) return refuse(Refusal::forbidden, "forbidden: the owner cannot remove themselves");
  if (auto refused = refuse_unless_target_member(db, workspace_id, target)) return *refused;
  auto last = takes_last_owner(db.connection(), workspace_id, target);
  if (!last) return internal(last.error());
  if (*last) return refuse(Refusal::forbidden, "forbidden: the last owner cannot be removed");
  // Both rows go together: a membership without its per-user row (or the
  // reverse) would leave the workspace half visible.
  auto transaction = store::Transaction::begin_write(db.connection());
  if (!transaction) return internal(transaction.error());
  // The name the team knew, read before its row goes: the removal keeps it.
  std::optional<std::string> display_name, email, color;
  {
    auto known = Statement::prepare(
        db.connection(),
        "SELECT COALESCE(NULLIF(TRIM(m.display_name), ''), NULLIF(TRIM(u.full_name), ''), u.login), "
        "COALESCE(NULLIF(TRIM(m.email), ''), u.email), m.color FROM workspace_members m LEFT JOIN local_users u ON "
        "u.id = m.user_id WHERE m.workspace_id = ?1 AND m.user_id = ?2");
    if (!known) return internal(known.error());
    if (auto bound = known->bind(workspace_id, target); !bound) return internal(bound.error());
    auto row = known->step();
    if (!row) return internal(row.error());
    if (*row) {
      display_name = known->optional_text(0).value_or(std::nullopt);
      email = known->optional_text(1).value_or(std::nullopt);
      color = known->optional_text(2).value_or(std::nullopt);
    }
  }
  bool was_member = false;
  for (const char* sql : {"DELETE FROM workspace_members WHERE workspace_id = ?1 AND user_id = ?2",
                          "DELETE FROM workspaces WHERE workspace_id = ?1 AND user_id = ?2"}) {
    auto statement = Statement::prepare(db.connection(), sql);
    if (!statement) return internal(statement.error());
    if (auto bound = statement->bind(workspace_id, target); !bound) return internal(bound.error());
    if (auto done = statement->run(); !done) return internal(done.error());
    if (!was_member) was_member = sqlite3_changes(db.handle()) > 0;
  }
  // A timer of theirs would run in the team's reports for ever.
  if (was_member) {
    if (auto stopped = detail::stop_running_entries(db, workspace_id, target); !stopped) {
      return internal(stopped.error());
    }
  }
  // Remembered for someone who was a member: the codes made before this
  // moment no longer let them back in. The code they joined with admits
  // nobody from now on, so they cannot return under a second account; the
  // first account to use a code joined with it too (memberships older than
  // the record of their code).
  // One moment for the codes' revocation and the removal: the owner's list tells a code revoked by this
  // removal (still shown, used by a former member) from one the owner revoked by the two being equal.
  const std::string removed_at = db.state().now_text();
  if (was_member) {
    auto revoke = Statement::prepare(
        db.connection(),
        "UPDATE workspace_invites SET revoked_at = ?3 WHERE workspace_id = ?1 AND revoked_at IS NULL AND (used_by = ?2 "
        "OR id IN (SELECT invite_id FROM workspace_member_invites WHERE workspace_id = ?1 AND user_id = ?2))");
    if (!revoke) return internal(revoke.error());
    if (auto bound = revoke->bind(workspace_id, target, removed_at); !bound) return internal(bound.error());
    if (auto done = revoke->run(); !done) return internal(done.error());
    // Their invite record and their visibility list go with them: someone who
    // joins again starts as the code and the owner say then, not as before.
    for (const char* sql : {"DELETE FROM workspace_member_invites WHERE workspace_id = ?1 AND user_id = ?2",
                            "DELETE FROM workspace_member_visibility WHERE workspace_id = ?1 AND observer_id = ?2"}) {
      auto forget = Statement::prepare(db.connection(), sql);
      if (!forget) return internal(forget.error());
      if (auto bound = forget->bind(workspace_id, target); !bound) return internal(bound.error());
      if (auto done = forget->run(); !done) return internal(done.error());
    }
    auto number = next_revision(db.connection());
    if (!number) return internal(number.error());
    auto removal = Statement::prepare(
        db.connection(),
        "INSERT INTO workspace_removals (workspace_id, user_id, removed_at, revision, display_name, email, color) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(workspace_id, user_id) DO UPDATE SET removed_at = "
        "excluded.removed_at, revision = excluded.revision, display_name = excluded.display_name, email = "
        "excluded.email, color = excluded.color");
    if (!removal) return internal(removal.error());
    if (auto bound = removal->bind(workspace_id, target, removed_at, *number, display_name, email, color); !bound) {
      return internal(bound.error());
    }
    if (auto done = removal->run(); !done) return internal(done.error());
  }
  if (auto committed = transaction->commit(); !committed) return internal(committed.error());
  return empty_json_response(200);
}

HttpResponse list_invites(const LockedDatabase& db, const std::string& workspace_id, const std::string& caller) {
  // Codes grant a role; only the owner who hands them out may read them.
  if (auto refused = refuse_unless_owner(db, workspace_id, caller)) return *refused;
  // A code revoked by the removal of the account that first used it stays listed, marked as used by a
  // former member: the owner still sees who came in with it. A code the owner revoked leaves the list.
  auto statement = Statement::prepare(
      db.connection(),
      "SELECT i.id, i.code, i.role, i.created_at, i.used_by, COALESCE(NULLIF(u.full_name, ''), u.login), "
      "r.user_id IS NOT NULL AND i.revoked_at IS NOT NULL FROM workspace_invites i "
      "LEFT JOIN local_users u ON u.id = i.used_by "
      "LEFT JOIN workspace_removals r ON r.workspace_id = i.workspace_id AND r.user_id = i.used_by "
      "WHERE i.workspace_id = ?1 AND (i.revoked_at IS NULL OR i.revoked_at = r.removed_at) "
      "ORDER BY i.created_at DESC");
  if (!statement) return internal(statement.error());
  if (auto bound = statement->bind(workspace_id); !bound) return internal(bound.error());
  json::Value invites = json::Value::array();
  while (true) {
    auto row = statement->step();
    if (!row) return internal(row.error());
    if (!*row) break;
    auto id = read_text(*statement, 0);
    auto code = read_text(*statement, 1);
    auto role = read_text(*statement, 2);
    auto created_at = read_text(*statement, 3);
    auto used_by = read_text(*statement, 4);
    auto used_by_name = read_text(*statement, 5);
    auto removed = statement->integer(6);
    if (!id || !*id || !code || !*code || !role || !*role || !created_at || !used_by || !used_by_name || !removed)
      continue;
    json::Value item = json::Value::object();
    item["id"] = **id;
    item["code"] = **code;
    item["role"] = **role;
    item["created_at"] = *created_at ? json::Value(**created_at) : json::Value(nullptr);
    // The first account that joined with the code, so the owner sees it was used (it stays valid for more).
    item["used_by"] = *used_by ? json::Value(**used_by) : json::Value(nullptr);
    item["used_by_name"] = *used_by_name ? json::Value(**used_by_name) : json::Value(nullptr);
    item["used_by_removed"] = *removed != 0;
    invites.push_back(std::move(item));
  }
  json::Value answer = json::Value::object();
  answer["invites"] = std::move(invites);
  return json_response(200, answer);
}

HttpResponse create_invite(const LockedDatabase& db, const HttpRequest& request, const std::string& workspace_id,
                           const std::string& caller) {
  json::Value body = parse_json_body(request.body);
  const std::string* field = string_field(body, "role");
  if (auto refused = refuse_unless_owner(db, workspace_id, caller)) return *refused;
  // A personal workspace is its owner's alone: a code for it would hand all
  // of its rows to whoever joins.
  auto personal = is_personal_workspace(db.connection(), workspace_id);
  if (!personal) return internal(personal.error());
  if (*personal) return json_error(403, "forbidden", "forbidden: a personal workspace cannot be shared");
  std::string role = field && *field == "observer" ? "observer" : "member";
  auto code = new_invite_code();
  if (!code) return internal(code.error());
  auto id = detail::new_uuid();
  if (!id) return internal(id.error());
  // The invite's number and its row go in together: a removal compares with it.
  auto made = [&]() -> Status {
    auto transaction = TH_TRY(store::Transaction::begin_write(db.connection()));
    const std::int64_t number = TH_TRY(next_revision(db.connection()));
    auto statement =
        TH_TRY(Statement::prepare(db.connection(),
                                  "INSERT INTO workspace_invites (id, workspace_id, code, role, "
                                  "created_by, created_at, revision) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    TH_TRY_VOID(statement.bind(*id, workspace_id, *code, role, caller, db.state().now_text(), number));
    TH_TRY_VOID(statement.run());
    return transaction.commit();
  };
  if (auto done = made(); !done) return internal(done.error());
  json::Value answer = json::Value::object();
  answer["code"] = *code;
  answer["role"] = role;
  return json_response(201, answer);
}

HttpResponse read_visibility(const LockedDatabase& db, const std::string& workspace_id, const std::string& observer,
                             const std::string& caller) {
  if (auto refused = refuse_unless_member(db, workspace_id, caller)) return *refused;
  // Whose entries an observer sees is the owner's business and the observer's.
  if (caller != observer) {
    if (auto refused = refuse_unless_owner(db, workspace_id, caller)) return *refused;
  }
  auto statement = Statement::prepare(db.connection(),
                                      "SELECT subject_id FROM workspace_member_visibility WHERE workspace_id = ?1 AND "
                                      "observer_id = ?2 ORDER BY subject_id");
  if (!statement) return internal(statement.error());
  if (auto bound = statement->bind(workspace_id, observer); !bound) return internal(bound.error());
  json::Value ids = json::Value::array();
  while (true) {
    auto row = statement->step();
    if (!row) return internal(row.error());
    if (!*row) break;
    if (auto id = statement->optional_text(0).value_or(std::nullopt)) ids.push_back(std::move(*id));
  }
  json::Value answer = json::Value::object();
  answer["visible_user_ids"] = std::move(ids);
  return json_response(200, answer);
}

HttpResponse replace_visibility(const LockedDatabase& db, const HttpRequest& request, const std::string& workspace_id,
                                const std::string& observer, const std::string& caller) {
  if (auto refused = refuse_unless_owner(db, workspace_id, caller)) return *refused;
  json::Value body = parse_json_body(request.body);
  std::vector<std::string> subjects;
  // A body without the list (a misspelt key) would clear it, which widens
  // what the observer sees: only a list of member ids replaces it.
  auto list = body.is_object() ? body.find("visible_user_ids") : body.end();
  if (!body.is_object() || list == body.end() || !list->is_array()) {
    return refuse(Refusal::invalid_request, "visible_user_ids must be a list of user ids");
  }
  // Each id is one insert under the database lock; a team is far smaller.
  if (list->size() > limits::kMaxVisibleUsers) {
    return json_error(400, "invalid_request",
                      "a visibility list holds at most " + std::to_string(limits::kMaxVisibleUsers) + " ids");
  }
  for (const json::Value& item : *list) {
    if (!item.is_string()) continue;  // lenient, as every body: no id at all
    auto member = is_workspace_member(db.connection(), workspace_id, item.get<std::string>());
    if (!member) return internal(member.error());
    if (!*member) return refuse(Refusal::invalid_request, "visible_user_ids names someone who is not a member");
    subjects.push_back(item.get<std::string>());
  }
  auto replace = [&]() -> Status {
    auto transaction = TH_TRY(store::Transaction::begin_write(db.connection()));
    auto clear = TH_TRY(Statement::prepare(
        db.connection(), "DELETE FROM workspace_member_visibility WHERE workspace_id = ?1 AND observer_id = ?2"));
    TH_TRY_VOID(clear.bind(workspace_id, observer));
    TH_TRY_VOID(clear.run());
    for (const std::string& subject : subjects) {
      auto insert = TH_TRY(Statement::prepare(db.connection(),
                                              "INSERT OR IGNORE INTO workspace_member_visibility (workspace_id, "
                                              "observer_id, subject_id) VALUES (?1, ?2, ?3)"));
      TH_TRY_VOID(insert.bind(workspace_id, observer, subject));
      TH_TRY_VOID(insert.run());
    }
    TH_TRY_VOID(mark_view_changed(db.connection(), workspace_id, observer));
    return transaction.commit();
  };
  if (auto done = replace(); !done) return internal(done.error());
  return empty_json_response(200);
}

}  // namespace

Result<std::string> new_invite_code() {
  std::array<std::uint8_t, 8> bytes{};
  records::fill_random(bytes, "invite codes");
  std::string code = "TH-";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4) code += '-';
    code += kCodeSymbols[bytes[i] & 31];
  }
  return code;
}

HttpResponse list_members_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  auto workspace_id = capture(request, "id");
  if (!workspace_id) return refuse(Refusal::invalid_request, "workspace id is required");
  if (auto refused = refuse_unless_member(db, *workspace_id, user.id)) return *refused;

  auto statement = Statement::prepare(
      db.connection(),
      "SELECT m.user_id, m.role, COALESCE(m.display_name, u.full_name, u.login), m.email, u.email, m.color, "
      "u.last_seen_at FROM workspace_members m LEFT JOIN local_users u ON u.id = m.user_id "
      "WHERE m.workspace_id = ?1 "
      "ORDER BY CASE m.role WHEN 'owner' THEN 0 WHEN 'member' THEN 1 ELSE 2 END, m.user_id");
  if (!statement) return internal(statement.error());
  if (auto bound = statement->bind(*workspace_id); !bound) return internal(bound.error());
  json::Value members = json::Value::array();
  while (true) {
    auto row = statement->step();
    if (!row) return internal(row.error());
    if (!*row) break;
    auto user_id = read_text(*statement, 0);
    auto role = read_text(*statement, 1);
    auto display = read_text(*statement, 2);
    auto member_email = read_text(*statement, 3);
    auto account_email = read_text(*statement, 4);
    auto color = read_text(*statement, 5);
    auto last_seen = read_text(*statement, 6);
    if (!user_id || !*user_id || !role || !display || !member_email || !account_email || !color || !last_seen) continue;
    std::string name = display->value_or("");
    json::Value item = json::Value::object();
    item["user_id"] = **user_id;
    item["role"] = role->value_or("member");
    item["login"] = name;
    item["full_name"] = name;
    item["display_name"] = name;
    item["email"] = member_email->has_value() ? **member_email : account_email->value_or("");
    item["color"] = *color ? json::Value(**color) : json::Value(nullptr);
    item["status"] = "active";
    item["last_seen_at"] = *last_seen ? json::Value(**last_seen) : json::Value(nullptr);
    members.push_back(std::move(item));
  }
  // Former members follow, marked "removed": their entries stay in the team's
  // lists and exports, under the name the team knew them by.
  auto former = Statement::prepare(
      db.connection(),
      "SELECT r.user_id, COALESCE(NULLIF(TRIM(r.display_name), ''), NULLIF(TRIM(u.full_name), ''), u.login), "
      "COALESCE(NULLIF(TRIM(r.email), ''), u.email), r.color FROM workspace_removals r LEFT JOIN local_users u ON "
      "u.id = r.user_id WHERE r.workspace_id = ?1 AND NOT EXISTS (SELECT 1 FROM workspace_members m WHERE "
      "m.workspace_id = r.workspace_id AND m.user_id = r.user_id) ORDER BY r.user_id");
  if (!former) return internal(former.error());
  if (auto bound = former->bind(*workspace_id); !bound) return internal(bound.error());
  while (true) {
    auto row = former->step();
    if (!row) return internal(row.error());
    if (!*row) break;
    auto user_id = read_text(*former, 0);
    auto display = read_text(*former, 1);
    auto email = read_text(*former, 2);
    auto color = read_text(*former, 3);
    if (!user_id || !*user_id || !display || !email || !color) continue;
    std::string name = display->value_or("");
    json::Value item = json::Value::object();
    item["user_id"] = **user_id;
    item["role"] = "member";
    item["login"] = name;
    item["full_name"] = name;
    item["display_name"] = name;
    item["email"] = email->value_or("");
    item["color"] = *color ? json::Value(**color) : json::Value(nullptr);
    item["status"] = "removed";
    item["last_seen_at"] = nullptr;
    members.push_back(std::move(item));
  }
  json::Value answer = json::Value::object();
  answer["members"] = std::move(members);
  return json_response(200, answer);
}

HttpResponse change_member_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request,
                                   MethodKind kind) {
  auto workspace_id = capture(request, "id");
  auto target = capture(request, "user");
  if (!workspace_id || !target) return refuse(Refusal::invalid_request, "workspace and user ids are required");
  if (kind == MethodKind::read_or_change) return change_role(db, request, *workspace_id, *target, user.id);
  return remove_member(db, *workspace_id, *target, user.id);
}

HttpResponse invites_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request, MethodKind kind) {
  auto workspace_id = capture(request, "id");
  if (!workspace_id) return refuse(Refusal::invalid_request, "workspace id is required");
  if (kind == MethodKind::read_or_change) return list_invites(db, *workspace_id, user.id);
  return create_invite(db, request, *workspace_id, user.id);
}

HttpResponse revoke_invite_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  auto workspace_id = capture(request, "id");
  auto invite = capture(request, "invite");
  if (!workspace_id || !invite) return refuse(Refusal::invalid_request, "workspace and invite ids are required");
  if (auto refused = refuse_unless_owner(db, *workspace_id, user.id)) return *refused;
  auto statement = Statement::prepare(
      db.connection(), "UPDATE workspace_invites SET revoked_at = ?3 WHERE id = ?1 AND workspace_id = ?2");
  if (!statement) return internal(statement.error());
  if (auto bound = statement->bind(*invite, *workspace_id, db.state().now_text()); !bound)
    return internal(bound.error());
  if (auto done = statement->run(); !done) return internal(done.error());
  return empty_json_response(200);
}

HttpResponse visibility_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request,
                                MethodKind kind) {
  auto workspace_id = capture(request, "id");
  auto observer = capture(request, "observer");
  if (!workspace_id || !observer) return refuse(Refusal::invalid_request, "workspace and observer ids are required");
  if (kind == MethodKind::read_or_change) return read_visibility(db, *workspace_id, *observer, user.id);
  return replace_visibility(db, request, *workspace_id, *observer, user.id);
}

}  // namespace th::server
