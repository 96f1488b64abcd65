// The workspace cache, pending renames, member cache and active workspace.
#include "store/workspaces.hpp"

#include <algorithm>
#include <set>

#include "records/base/ids.hpp"
#include "records/text/text.hpp"
#include "store/instants.hpp"
#include "store/sql.hpp"

namespace th::store {
namespace {

// Two kinds of "none" can come out of this: no settings row for the user, or a row with a null
// column. load_active_workspace_id folds them into one.
constexpr std::string_view kActiveWorkspaceSql = "SELECT active_workspace_id FROM user_settings WHERE user_id = ?1";
// Null names and colours read as empty strings, so read_pending_update can treat each column as
// plain text. For the colour, replace_workspaces_cache turns empty back into null.
constexpr std::string_view kPendingUpdatesSql =
    "SELECT workspace_id, COALESCE(name,''), COALESCE(color,'') FROM workspace_updates WHERE user_id = ?1";

Result<PendingWorkspaceUpdate> read_pending_update(const Statement& s) {
  return PendingWorkspaceUpdate{TH_TRY(s.text(0)), TH_TRY(s.text(1)), TH_TRY(s.text(2))};
}

// Removes one cached workspace of the user together with its members.
Status delete_cached_workspace(Connection& db, std::string_view user_id, std::string_view workspace_id) {
  // The cache row belongs to one local user, but members are stored per workspace, so they go for
  // every local user. There is no transaction here; replace_workspaces_cache holds one around both
  // of its calls.
  TH_TRY_VOID(execute(db, "DELETE FROM workspaces WHERE user_id = ?1 AND workspace_id = ?2", user_id, workspace_id));
  TH_TRY_VOID(execute(db, "DELETE FROM workspace_members WHERE workspace_id = ?1", workspace_id));
  return {};
}

// The first name that is not blank wins, in the order display name, full name, login, email, and
// finally the id. With display name " ", an empty full name and login "kim", the label is "kim".
// The chosen text is returned as it is, without trimming.
std::string member_label(const records::RemoteMember& m) {
  if (m.display_name && !records::is_unicode_blank(*m.display_name)) return *m.display_name;
  for (const std::string* candidate : {&m.full_name, &m.login, &m.email}) {
    if (!records::is_unicode_blank(*candidate)) return *candidate;
  }
  return m.user_id;
}

}  // namespace

// Personal workspaces come first, then default ones, then by name. resolve_active_workspace ranks
// default before personal, so the first row here need not be its fallback.
Result<std::vector<records::RemoteWorkspace>> load_workspaces(Connection& db, std::string_view user_id) {
  return query_rows(
      db,
      "SELECT workspace_id, name, is_personal, is_default, role, color, archived_at, settings, updated_at FROM "
      "workspaces WHERE user_id = ?1 ORDER BY is_personal DESC, is_default DESC, name",
      [](const Statement& s) -> Result<records::RemoteWorkspace> {
        records::RemoteWorkspace w;
        w.id = TH_TRY(s.text(0));
        w.name = TH_TRY(s.text(1));
        w.is_personal = TH_TRY(s.flag(2));
        w.is_default = TH_TRY(s.flag(3));
        w.role = TH_TRY(s.text(4));
        w.color = TH_TRY(s.optional_text(5));
        w.archived_at = TH_TRY(s.optional_text(6));
        // Settings that do not parse read as absent rather than failing the list.
        if (s.column_type(7) == SQLITE_TEXT) {
          if (auto text = s.text_view(7)) {
            // A JSON null counts as absent too, so settings are set only when there is a real
            // value.
            if (auto value = json::parse(*text); value && !value->is_null()) w.settings = std::move(*value);
          }
        }
        w.updated_at = TH_TRY(s.optional_text(8));
        return w;
      },
      user_id);
}

Result<std::optional<std::string>> load_active_workspace_id(Connection& db, std::string_view user_id) {
  auto row = TH_TRY(query_first(db, kActiveWorkspaceSql, read_optional_text0, user_id));
  // A missing row and a null column both return an empty optional. An empty string is passed
  // through, which is why callers test for it as well.
  return row.value_or(std::nullopt);
}

Result<WorkspaceScope> active_workspace_scope(Connection& db, std::string_view user_id) {
  auto active = TH_TRY(load_active_workspace_id(db, user_id));
  // No active workspace gives the default scope, without asking the cache.
  if (!active || active->empty()) return WorkspaceScope{};
  auto personal = TH_TRY(query_first(db,
                                     "SELECT COALESCE(is_personal,0) FROM workspaces WHERE workspace_id = ?1 AND "
                                     "user_id = ?2",
                                     read_integer0, *active, user_id));
  // An active workspace that is not in the cache counts as not personal.
  return WorkspaceScope{std::move(active), personal.value_or(0)};
}

Status store_active_workspace(Connection& db, std::string_view user_id, std::string_view workspace_id) {
  // The user may have no settings row yet, so this inserts one or changes just this column,
  // leaving the other settings alone. The id is not checked against the cache;
  // resolve_active_workspace does that when it reads.
  TH_TRY_VOID(
      execute(db,
              "INSERT INTO user_settings (user_id, active_workspace_id) VALUES (?1, ?2) ON CONFLICT(user_id) DO "
              "UPDATE SET active_workspace_id = excluded.active_workspace_id",
              user_id, workspace_id));
  return {};
}

// Returns the active workspace if it is still valid, and otherwise picks another and stores it, so
// this read can write. With A (default) and B cached and C active, C is unknown, so A is stored
// and returned.
Result<std::optional<std::string>> resolve_active_workspace(Connection& db, std::string_view user_id) {
  const std::int64_t cached =
      TH_TRY(query_first(db, "SELECT COUNT(*) FROM workspaces WHERE user_id = ?1", read_integer0, user_id)).value_or(0);
  auto active = TH_TRY(load_active_workspace_id(db, user_id));
  if (active && !active->empty()) {
    // An empty cache says nothing about which workspaces exist, so the stored choice is kept
    // rather than lost before a list has arrived.
    if (cached == 0) return active;
    const auto known =
        TH_TRY(query_first(db, "SELECT EXISTS(SELECT 1 FROM workspaces WHERE user_id = ?1 AND workspace_id = ?2)",
                           read_integer0, user_id, *active));
    if (known.value_or(0) != 0) return active;
  }
  // Default first, then personal, then by name, so the same cache leads to the same choice.
  auto fallback = TH_TRY(query_first(
      db,
      "SELECT workspace_id FROM workspaces WHERE user_id = ?1 ORDER BY is_default DESC, is_personal DESC, name LIMIT 1",
      read_text0, user_id));
  if (fallback) {
    TH_TRY_VOID(store_active_workspace(db, user_id, *fallback));
    return fallback;
  }
  if (cached > 0) {
    TH_TRY_VOID(execute(db, "UPDATE user_settings SET active_workspace_id = NULL WHERE user_id = ?1", user_id));
  }
  return std::optional<std::string>{};
}

Result<std::optional<std::string>> load_personal_workspace_id(Connection& db, std::string_view user_id) {
  // The default one is preferred, then the newest; updated_at is compared as text and SQLite sorts
  // nulls last in this direction. Nothing is created when there is none; ensure_personal_workspace
  // does that.
  return query_first(db,
                     "SELECT workspace_id FROM workspaces WHERE user_id = ?1 AND is_personal = 1 ORDER BY is_default "
                     "DESC, updated_at DESC LIMIT 1",
                     read_text0, user_id);
}

Result<std::string> ensure_personal_workspace(Connection& db, std::string_view user_id) {
  // Repeated calls return the same id: the row inserted below has is_personal set, so this lookup
  // finds it the next time.
  if (auto personal = TH_TRY(load_personal_workspace_id(db, user_id))) return *personal;
  // NULLIF turns a name of spaces into null so that COALESCE moves on to the login. A user without
  // a local row gets an empty name.
  const std::string name = TH_TRY(query_first(db,
                                              "SELECT COALESCE(NULLIF(trim(full_name), ''), NULLIF(trim(login), ''), "
                                              "'') FROM local_users WHERE id = ?1",
                                              read_text0, user_id))
                               .value_or("");
  // The id is made on this device. Once the server's list is known, adopt_into_personal_workspace
  // moves the rows filed under it to the server's personal workspace.
  const std::string id = records::new_record_id();
  const std::string now = db.now();
  TH_TRY_VOID(execute(db,
                      "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, color, "
                      "archived_at, settings, role, updated_at) VALUES (?1, ?2, ?3, 1, 1, NULL, NULL, '{}', 'owner', "
                      "?4)",
                      id, user_id, name, now));
  const auto active = TH_TRY(load_active_workspace_id(db, user_id));
  // A workspace the user has already chosen stays active; the new one is activated only when there
  // was none.
  if (!active || active->empty()) TH_TRY_VOID(store_active_workspace(db, user_id, id));
  return id;
}

Status replace_workspaces_cache(Connection& db, std::string_view user_id,
                                const std::vector<records::RemoteWorkspace>& workspaces) {
  Transaction transaction = TH_TRY(Transaction::begin(db));
  // Holds views into the caller's list, which outlives the set.
  std::set<std::string_view> listed;
  for (const auto& w : workspaces) listed.insert(w.id);

  const auto cached =
      TH_TRY(query_rows(db, "SELECT workspace_id FROM workspaces WHERE user_id = ?1", read_text0, user_id));
  for (const std::string& id : cached) {
    // Cached workspaces the server does not list go together with their members; an empty list
    // therefore clears the user's cache. The entries, projects and other data of those workspaces
    // are not touched here.
    if (!listed.contains(id)) TH_TRY_VOID(delete_cached_workspace(db, user_id, id));
  }

  // Renames the server may not have yet. They are laid over the incoming list below, so that a
  // refresh does not bring the old name back on screen.
  std::map<std::string, PendingWorkspaceUpdate, std::less<>> pending;
  for (auto& update : TH_TRY(query_rows(db, kPendingUpdatesSql, read_pending_update, user_id))) {
    // The key is copied out before the update is moved into the map.
    std::string key = update.workspace_id;
    pending.emplace(std::move(key), std::move(update));
  }

  Statement upsert = TH_TRY(Statement::prepare_cached(
      db,
      "INSERT INTO workspaces (workspace_id, user_id, name, is_personal, is_default, color, archived_at, settings, "
      "role, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(workspace_id, user_id) DO UPDATE "
      "SET name = excluded.name, is_personal = excluded.is_personal, is_default = excluded.is_default, color = "
      "excluded.color, archived_at = excluded.archived_at, settings = excluded.settings, role = excluded.role, "
      "updated_at = excluded.updated_at"));
  for (const auto& w : workspaces) {
    const std::string settings = w.settings ? json::write(*w.settings) : std::string("{}");
    // A view into the list or into pending. Both live until the statement has run, as the borrowed
    // binding below requires.
    std::string_view name = w.name;
    std::optional<std::string> color = w.color;
    // A pending update replaces both values at once. An empty colour means none and is stored as
    // null, so it also clears a colour the server sent.
    if (auto found = pending.find(w.id); found != pending.end()) {
      name = found->second.name;
      color = found->second.color.empty() ? std::nullopt : std::optional<std::string>(found->second.color);
    }
    // The personal workspace is chosen by updated_at compared as text.
    const std::optional<std::string> archived_at = normalize_optional_instant(w.archived_at);
    const std::optional<std::string> updated_at = normalize_optional_instant(w.updated_at);
    // SQLite rejects new bindings on a statement that has been stepped and not reset, so the reset
    // comes first in each round.
    upsert.reset();
    // Borrowed values are not to change or vanish before run(). The converted settings and
    // instants are therefore named locals of this round and not temporaries.
    TH_TRY_VOID(upsert.bind_with(BindLifetime::borrow, w.id, user_id, name, w.is_personal, w.is_default, color,
                                 archived_at, settings, w.role, updated_at));
    TH_TRY_VOID(upsert.run());
  }

  // One personal workspace survives: the default one, else the newest.
  const auto personal = TH_TRY(query_rows(db,
                                          "SELECT workspace_id FROM workspaces WHERE user_id = ?1 AND is_personal = 1 "
                                          "ORDER BY is_default DESC, updated_at DESC",
                                          read_text0, user_id));
  // Starts at 1 to spare the first row. With P1 the default and P2 and P3 beside it, P2 and P3 go,
  // even if the server listed them. The order matches load_personal_workspace_id, so the survivor
  // is the one it returns.
  for (std::size_t i = 1; i < personal.size(); ++i) TH_TRY_VOID(delete_cached_workspace(db, user_id, personal[i]));
  return transaction.commit();
}

Status replace_workspace_members(Connection& db, std::string_view workspace_id,
                                 const std::vector<records::RemoteMember>& members) {
  // Clearing first is what removes people who are no longer in the list; the upsert alone would
  // leave them. Its conflict clause covers a member listed twice, where the later entry wins.
  TH_TRY_VOID(execute(db, "DELETE FROM workspace_members WHERE workspace_id = ?1", workspace_id));
  Statement upsert = TH_TRY(Statement::prepare_cached(
      db,
      "INSERT INTO workspace_members (workspace_id, user_id, role, color, display_name, label, email, status, "
      "last_seen_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(workspace_id, user_id) DO UPDATE SET "
      "role = excluded.role, color = excluded.color, display_name = excluded.display_name, label = excluded.label, "
      "email = excluded.email, status = excluded.status, last_seen_at = excluded.last_seen_at"));
  for (const auto& m : members) {
    // An empty role is stored as "member" and, below, an empty status as "active", so readers do
    // not meet empty values.
    const std::string_view role = m.role.empty() ? std::string_view("member") : std::string_view(m.role);
    // Worked out once when stored, so load_workspace_members reads a finished label and need not
    // repeat the choice.
    const std::string label = member_label(m);
    const std::string_view status = m.status.empty() ? std::string_view("active") : std::string_view(m.status);
    const std::optional<std::string> last_seen_at = normalize_optional_instant(m.last_seen_at);
    upsert.reset();
    TH_TRY_VOID(upsert.bind_with(BindLifetime::borrow, workspace_id, m.user_id, role, m.color, m.display_name, label,
                                 m.email, status, last_seen_at));
    TH_TRY_VOID(upsert.run());
  }
  return {};
}

Result<std::map<std::string, MemberDetails>> load_workspace_members(Connection& db, std::string_view workspace_id) {
  // Pairs the key with its details until the rows are moved into the map.
  struct Row {
    std::string user_id;
    MemberDetails details;
  };
  auto rows = TH_TRY(query_rows(
      db,
      "SELECT user_id, COALESCE(label, ''), color, COALESCE(status, 'active'), COALESCE(email, '') FROM "
      "workspace_members WHERE workspace_id = ?1",
      [](const Statement& s) -> Result<Row> {
        // Only the exact status "removed" sets the flag; a null status reads as active. Removed
        // members stay in the result, so callers can still name them.
        return Row{TH_TRY(s.text(0)), MemberDetails{TH_TRY(s.text(1)), TH_TRY(s.optional_text(2)),
                                                    TH_TRY(s.text_view(3)) == "removed", TH_TRY(s.text(4))}};
      },
      workspace_id));
  std::map<std::string, MemberDetails> members;
  for (Row& row : rows) members.insert_or_assign(std::move(row.user_id), std::move(row.details));
  return members;
}

Status store_workspace_meta(Connection& db, std::string_view user_id, std::string_view workspace_id,
                            std::string_view name, std::string_view color) {
  // Without an id there is nothing to rename; this counts as success and writes nothing.
  if (workspace_id.empty()) return {};
  const std::string now = db.now();
  Transaction transaction = TH_TRY(Transaction::begin(db));
  // One pending row is kept per workspace, so a second rename replaces the first and only the
  // latest is left to send.
  TH_TRY_VOID(execute(db,
                      "INSERT INTO workspace_updates (workspace_id, user_id, name, color, updated_at) VALUES (?1, ?2, "
                      "?3, ?4, ?5) ON CONFLICT(workspace_id, user_id) DO UPDATE SET name = excluded.name, color = "
                      "excluded.color, updated_at = excluded.updated_at",
                      workspace_id, user_id, name, color, now));
  // The cache is changed in the same transaction, so the new name shows at once and cannot part
  // from the pending row. If the workspace is not cached, this changes nothing and the pending row
  // still stands.
  TH_TRY_VOID(execute(db,
                      "UPDATE workspaces SET name = ?3, color = ?4, updated_at = ?5 WHERE user_id = ?1 AND "
                      "workspace_id = ?2",
                      user_id, workspace_id, name, color, now));
  return transaction.commit();
}

Result<std::vector<PendingWorkspaceUpdate>> load_workspace_updates(Connection& db, std::string_view user_id) {
  return query_rows(db, kPendingUpdatesSql, read_pending_update, user_id);
}

Status drop_workspace_update(Connection& db, std::string_view user_id, std::string_view workspace_id) {
  // Once the pending row is gone, the next replace_workspaces_cache takes the server's name and
  // colour again. Dropping one that does not exist succeeds.
  TH_TRY_VOID(
      execute(db, "DELETE FROM workspace_updates WHERE user_id = ?1 AND workspace_id = ?2", user_id, workspace_id));
  return {};
}

}  // namespace th::store
