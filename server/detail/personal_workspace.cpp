// The personal-workspace steps of registration.
#include "server/detail/personal_workspace.hpp"

#include "server/detail/secrets.hpp"

namespace th::server::detail {

// Finds a user's personal workspace, or creates it on first need and makes it the active one if
// the user has none. The lookup prefers the default workspace, then the latest updated, and gives
// none when no row matches; the creating step relies on that to avoid a second workspace.
Result<std::optional<std::string>> load_personal_workspace_id(sqlite3* db, std::string_view user_id) {
  auto statement = TH_TRY(Statement::prepare(
      db,
      "SELECT workspace_id FROM workspaces WHERE user_id = ?1 AND is_personal = 1 "
      "ORDER BY is_default DESC, updated_at DESC LIMIT 1"));
  statement.bind_text(1, user_id);
  if (!TH_TRY(statement.step())) return std::optional<std::string>();
  return statement.text(0);
}

// An existing workspace is returned before the active one is looked at, so a repeated call does
// not complete a half-done set-up: the caller should hold both writes in one transaction.
Result<std::string> ensure_personal_workspace(sqlite3* db, std::string_view user_id, std::string_view now_text) {
  if (auto existing = TH_TRY(load_personal_workspace_id(db, user_id))) return *existing;

  // A blank full name falls back to the login: '  ' with login 'ana' gives 'ana'. With neither, or
  // no user row, the name is empty.
  auto name_query = TH_TRY(Statement::prepare(
      db, "SELECT COALESCE(NULLIF(trim(full_name), ''), NULLIF(trim(login), ''), '') FROM local_users WHERE id = ?1"));
  name_query.bind_text(1, user_id);
  std::string name = TH_TRY(name_query.step()) ? name_query.text(0).value_or("") : std::string();

  std::string id = TH_TRY(new_uuid());
  auto insert = TH_TRY(Statement::prepare(
      db,
      "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, color, archived_at, settings, "
      "role, updated_at) VALUES (?1, ?2, ?3, 1, 1, NULL, NULL, '{}', 'owner', ?4)"));
  insert.bind_text(1, id).bind_text(2, user_id).bind_text(3, name).bind_text(4, now_text);
  TH_TRY_VOID(insert.run());

  auto active = TH_TRY(Statement::prepare(db, "SELECT active_workspace_id FROM user_settings WHERE user_id = ?1"));
  active.bind_text(1, user_id);
  // No settings row, a null and an empty text all count as no active workspace.
  bool has_active = TH_TRY(active.step()) && !active.text(0).value_or("").empty();
  if (!has_active) {
    // The user may already have a settings row; the conflict rule then changes only its active
    // workspace and keeps the other settings.
    auto store = TH_TRY(Statement::prepare(
        db,
        "INSERT INTO user_settings (user_id, active_workspace_id) VALUES (?1, ?2) "
        "ON CONFLICT(user_id) DO UPDATE SET active_workspace_id = excluded.active_workspace_id"));
    store.bind_text(1, user_id).bind_text(2, id);
    TH_TRY_VOID(store.run());
  }
  return id;
}

}  // namespace th::server::detail
