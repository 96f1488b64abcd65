// Full re-sync, the reference and entry back-fills, marking pushed references, forgetting a server.
#include "store/resync.hpp"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "records/json/json.hpp"
#include "records/settings.hpp"
#include "store/entry_rights.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "store/user_settings.hpp"

namespace th::store {
namespace {

struct ReferenceTable {
  std::string_view table;
  std::string_view entity_type;
};

// Clients before projects, so that the server knows a project's client first.
constexpr ReferenceTable kReferenceTables[] = {
    {"clients", "client"},
    {"projects", "project"},
    {"tags", "tag"},
};

// The ids the user's queued operations of the type stand for: the same test
// as queue_has_entity, read once per table instead of once per row, since a
// full re-sync would otherwise rescan a growing queue for every record.
Result<std::set<std::string>> queued_entity_ids(Connection& db, std::string_view user_id,
                                                std::string_view entity_type) {
  std::set<std::string> ids;
  Statement statement =
      TH_TRY(Statement::prepare_cached(db, "SELECT payload FROM sync_queue WHERE user_id = ?1 AND entity_type = ?2"));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, user_id, entity_type));
  while (TH_TRY(statement.step())) {
    auto payload = json::parse(TH_TRY(statement.text_view(0)));
    if (!payload || !payload->is_object()) continue;
    auto id = payload->find("id");
    if (id != payload->end() && id->is_string()) ids.insert(id->get<std::string>());
  }
  return ids;
}

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value number_or_null(const std::optional<double>& number) {
  return number && std::isfinite(*number) ? json::Value(*number) : json::Value(nullptr);
}

// One unsent reference row with its payload built from the columns.
struct UnsentReference {
  std::string id;
  json::Value payload;
  bool deleted = false;
};

Result<std::vector<UnsentReference>> load_unsent_references(Connection& db, std::string_view user_id,
                                                            std::string_view table) {
  if (table == "projects") {
    return query_rows(
        db,
        "SELECT id, client_id, name, color, COALESCE(billable_default,0), hourly_rate, budget, currency, "
        "COALESCE(archived,0), COALESCE(updated_at,''), workspace_id, deleted_at FROM projects WHERE user_id = ?1 "
        "AND COALESCE(is_synced,0) = 0",
        [&](const Statement& s) -> Result<UnsentReference> {
          UnsentReference row;
          row.id = TH_TRY(s.text(0));
          json::Value& p = row.payload = json::Value::object();
          p["id"] = row.id;
          p["client_id"] = text_or_null(TH_TRY(s.optional_text(1)));
          p["name"] = TH_TRY(s.text(2));
          p["color"] = text_or_null(TH_TRY(s.optional_text(3)));
          p["billable_default"] = TH_TRY(s.flag(4));
          p["hourly_rate"] = number_or_null(TH_TRY(s.optional_number(5)));
          p["budget"] = number_or_null(TH_TRY(s.optional_number(6)));
          p["currency"] = text_or_null(TH_TRY(s.optional_text(7)));
          p["archived"] = TH_TRY(s.flag(8));
          p["updated_at"] = TH_TRY(s.text(9));
          p["workspace_id"] = text_or_null(TH_TRY(s.optional_text(10)));
          p["user_id"] = std::string(user_id);
          const auto deleted_at = TH_TRY(s.optional_text(11));
          p["deleted_at"] = text_or_null(deleted_at);
          row.deleted = deleted_at.has_value();
          return row;
        },
        user_id);
  }
  // The table name is one of the fixed reference tables.
  const std::string t(table == "clients" ? "clients" : "tags");
  return query_rows(
      db,
      "SELECT id, name, color, COALESCE(archived,0), COALESCE(updated_at, ''), workspace_id, deleted_at FROM " + t +
          " WHERE user_id = ?1 AND COALESCE(is_synced,0) = 0",
      [&](const Statement& s) -> Result<UnsentReference> {
        UnsentReference row;
        row.id = TH_TRY(s.text(0));
        json::Value& p = row.payload = json::Value::object();
        p["id"] = row.id;
        p["name"] = TH_TRY(s.text(1));
        p["color"] = text_or_null(TH_TRY(s.optional_text(2)));
        p["archived"] = TH_TRY(s.flag(3));
        p["updated_at"] = TH_TRY(s.text(4));
        p["workspace_id"] = text_or_null(TH_TRY(s.optional_text(5)));
        p["user_id"] = std::string(user_id);
        const auto deleted_at = TH_TRY(s.optional_text(6));
        p["deleted_at"] = text_or_null(deleted_at);
        row.deleted = deleted_at.has_value();
        return row;
      },
      user_id);
}

struct UnsentEntry {
  std::string id;
  bool deleted = false;
};

Status queue_entries(Connection& db, std::string_view user_id, const std::vector<UnsentEntry>& entries) {
  for (const UnsentEntry& entry : entries) {
    TH_TRY_VOID(queue_entry_op(db, user_id, entry.id, entry.deleted ? "delete" : "create"));
  }
  return {};
}

Result<UnsentEntry> read_unsent_entry(const Statement& s) { return UnsentEntry{TH_TRY(s.text(0)), TH_TRY(s.flag(1))}; }

enum class EntryScope { every, unsent };

// The user's entries of the scope that the user may change: another member's entry, or one of a workspace
// where the user only looks on, would be refused, and a refused change is
// never sent a second time.
Result<std::vector<UnsentEntry>> load_changeable_entries(Connection& db, std::string_view user_id, EntryScope scope) {
  const EntryRights rights = TH_TRY(EntryRights::load(db, user_id));
  auto rows = TH_TRY(query_rows(
      db,
      "SELECT id, deleted_at IS NOT NULL, workspace_id, created_by FROM time_entries WHERE user_id = ?1" +
          std::string(scope == EntryScope::unsent ? " AND COALESCE(is_synced,0) = 0" : ""),
      [&](const Statement& s) -> Result<std::optional<UnsentEntry>> {
        records::TimeEntry entry;
        entry.workspace_id = TH_TRY(s.optional_text(2));
        entry.created_by = TH_TRY(s.optional_text(3));
        if (rights.of(entry) != EntryRight::change) return std::nullopt;
        return TH_TRY(read_unsent_entry(s));
      },
      user_id));
  std::vector<UnsentEntry> entries;
  for (std::optional<UnsentEntry>& row : rows) {
    if (row) entries.push_back(std::move(*row));
  }
  return entries;
}

Result<bool> queue_has_entity_type(Connection& db, std::string_view user_id, std::string_view entity_type) {
  return TH_TRY(query_first(db, "SELECT 1 FROM sync_queue WHERE user_id = ?1 AND entity_type = ?2 LIMIT 1",
                            read_integer0, user_id, entity_type))
      .has_value();
}

}  // namespace

Status requeue_everything(Connection& db, std::string_view user_id) {
  TH_TRY_VOID(execute(db, "DELETE FROM sync_queue WHERE user_id = ?1", user_id));
  TH_TRY_VOID(execute(db, "DELETE FROM sync_state WHERE user_id = ?1", user_id));
  for (std::string_view table : {"clients", "projects", "tags"}) {
    TH_TRY_VOID(execute(db, "UPDATE " + std::string(table) + " SET is_synced = 0 WHERE user_id = ?1", user_id));
  }
  TH_TRY_VOID(queue_unsynced_references(db, user_id));

  // Only entries the user may change go again.
  const std::vector<UnsentEntry> entries = TH_TRY(load_changeable_entries(db, user_id, EntryScope::every));
  for (const UnsentEntry& entry : entries) {
    TH_TRY_VOID(execute(db, "UPDATE time_entries SET is_synced = 0 WHERE id = ?1 AND user_id = ?2", entry.id, user_id));
  }
  TH_TRY_VOID(queue_entries(db, user_id, entries));

  // The stored row keeps its own stamp; the queued copy must beat the server's.
  json::Value settings = records::user_settings_to_json_value(TH_TRY(load_user_settings(db, user_id)));
  settings["updated_at"] = db.now();
  return enqueue_sync_op(db, user_id, "settings", "update", json::write(settings));
}

Status requeue_for_server_that_went_back(Connection& db, std::string_view user_id) {
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  TH_TRY_VOID(execute(db, "DELETE FROM sync_revisions WHERE user_id = ?1", user_id));
  // Every entry the user may change goes again, others' too where the user
  // owns the team (edits, deletes and hand-overs of members' entries, and
  // entries of devices the server will never hear from again): the server
  // keeps a stored newer copy and the maker an owner names. Entries the user
  // may not change come back from the server with the pull.
  const auto entries = TH_TRY(load_changeable_entries(db, user_id, EntryScope::every));
  const auto queued = TH_TRY(queued_entity_ids(db, user_id, "time_entry"));
  std::vector<UnsentEntry> missing;
  for (const UnsentEntry& entry : entries) {
    if (!queued.contains(entry.id)) missing.push_back(entry);
  }
  TH_TRY_VOID(queue_entries(db, user_id, missing));
  for (const ReferenceTable& kind : kReferenceTables) {
    TH_TRY_VOID(execute(db,
                        "UPDATE " + std::string(kind.table) +
                            " SET is_synced = 0 WHERE user_id = ?1 AND (created_by = ?1 OR COALESCE(workspace_id, '') "
                            "= '' OR workspace_id IN (SELECT workspace_id FROM workspaces WHERE user_id = ?1 AND "
                            "(is_personal = 1 OR role = 'owner')))",
                        user_id));
  }
  TH_TRY_VOID(queue_unsynced_references(db, user_id));
  if (!TH_TRY(queue_has_entity_type(db, user_id, "settings"))) {
    json::Value settings = records::user_settings_to_json_value(TH_TRY(load_user_settings(db, user_id)));
    // The stored stamp: a newer copy the server kept wins over it.
    const auto stamp = settings.find("updated_at");
    if (stamp == settings.end() || !stamp->is_string() || stamp->get_ref<const std::string&>().empty()) {
      settings["updated_at"] = db.now();
    }
    TH_TRY_VOID(enqueue_sync_op(db, user_id, "settings", "update", json::write(settings)));
  }
  return transaction.commit();
}

Status queue_unsynced_references(Connection& db, std::string_view user_id) {
  for (const ReferenceTable& kind : kReferenceTables) {
    const auto rows = TH_TRY(load_unsent_references(db, user_id, kind.table));
    if (rows.empty()) continue;
    const auto queued = TH_TRY(queued_entity_ids(db, user_id, kind.entity_type));
    for (const UnsentReference& row : rows) {
      if (queued.contains(row.id)) continue;
      TH_TRY_VOID(
          enqueue_sync_op(db, user_id, kind.entity_type, row.deleted ? "delete" : "create", json::write(row.payload)));
    }
  }
  return {};
}

Status queue_unsynced_entries(Connection& db, std::string_view user_id) {
  auto entries = TH_TRY(load_changeable_entries(db, user_id, EntryScope::unsent));
  if (entries.empty()) return {};
  const auto queued = TH_TRY(queued_entity_ids(db, user_id, "time_entry"));
  std::erase_if(entries, [&](const UnsentEntry& entry) { return queued.contains(entry.id); });
  return queue_entries(db, user_id, entries);
}

Status mark_pushed_references_synced(Connection& db, std::string_view user_id) {
  for (const ReferenceTable& kind : kReferenceTables) {
    const std::string table(kind.table);
    const auto ids = TH_TRY(query_rows(
        db, "SELECT id FROM " + table + " WHERE user_id = ?1 AND COALESCE(is_synced,0) = 0", read_text0, user_id));
    if (ids.empty()) continue;
    const auto queued = TH_TRY(queued_entity_ids(db, user_id, kind.entity_type));
    for (const std::string& id : ids) {
      if (queued.contains(id)) continue;
      TH_TRY_VOID(execute(db, "UPDATE " + table + " SET is_synced = 1 WHERE id = ?1", id));
    }
  }
  return {};
}

Status flag_client_unsynced(Connection& db, std::string_view client_ref_id, std::string_view user_id) {
  TH_TRY_VOID(execute(db, "UPDATE clients SET is_synced = 0 WHERE id = ?1 AND user_id = ?2", client_ref_id, user_id));
  return {};
}

Status clear_sync_data(Connection& db, std::string_view user_id) {
  Transaction transaction = TH_TRY(Transaction::begin(db));
  for (std::string_view sql : {
           "DELETE FROM sync_revisions WHERE user_id = ?1",
           "DELETE FROM sync_state WHERE user_id = ?1",
           "DELETE FROM sync_origins WHERE user_id = ?1",
           // The personal workspace is the user's own and holds the entries; the
           // next server's list adopts it. Team workspaces belong to the old server.
           "DELETE FROM workspaces WHERE user_id = ?1 AND COALESCE(is_personal,0) = 0",
           "DELETE FROM workspace_members WHERE user_id = ?1",
           "UPDATE user_settings SET active_workspace_id = NULL WHERE user_id = ?1 AND "
           "COALESCE(active_workspace_id,'') NOT IN (SELECT workspace_id FROM workspaces WHERE user_id = ?1)",
       }) {
    TH_TRY_VOID(execute(db, sql, user_id));
  }
  return transaction.commit();
}

}  // namespace th::store
