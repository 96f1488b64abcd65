// The writes of one pushed operation: rights, last write wins, change number, columns.
#include "server/detail/record_writes.hpp"
#include "records/text/text.hpp"
#include "records/time/time.hpp"

#include <algorithm>
#include <span>

#include "server/database.hpp"
#include "server/detail/change_requests.hpp"
#include "server/detail/entry_inserts.hpp"
#include "server/detail/push_checks.hpp"
#include "server/detail/time_text.hpp"
#include "server/workspaces.hpp"
#include "store/sql.hpp"

namespace th::server::detail {
namespace {

using store::query_first;

// A statement text for each synced record table, built once: the statement
// cache finds its statement by the text, so a text built per row would cost
// its building and a long comparison each time.
class PerTable {
 public:
  static constexpr std::string_view kTables[] = {"clients", "projects", "tags", "time_entries"};
  template <class Build>
  explicit PerTable(Build build) {
    for (std::size_t i = 0; i < std::size(kTables); ++i) texts_[i] = build(kTables[i]);
  }
  // `table` is one of the fixed names, never outside input.
  const std::string& of(std::string_view table) const {
    for (std::size_t i = 0; i < std::size(kTables); ++i) {
      if (kTables[i] == table) return texts_[i];
    }
    return texts_[0];
  }

 private:
  std::string texts_[std::size(kTables)];
};

// The stored row's seven columns from `first` on, as both reads select them.
Result<StoredRead> stored_columns(const store::Statement& row, int first) {
  StoredRead read;
  StoredRow& stored = read.row.emplace();
  stored.updated_at = TH_TRY(row.optional_text(first));
  stored.user_id = TH_TRY(row.optional_text(first + 1)).value_or("");
  stored.workspace_id = TH_TRY(row.optional_text(first + 2)).value_or("");
  stored.creator = TH_TRY(row.optional_text(first + 3)).value_or("");
  stored.deleted_at = TH_TRY(row.optional_text(first + 4));
  stored.version = TH_TRY(row.integer(first + 5));
  read.has_links = TH_TRY(row.flag(first + 6));
  return read;
}

// Ids read at once by one statement; unused places stay NULL, which no id equals.
constexpr std::size_t kEarlyReadIds = 128;

const std::string& early_read_text() {
  static const std::string text = [] {
    std::string sql =
        "SELECT id, updated_at, user_id, workspace_id, COALESCE(created_by, user_id), deleted_at, COALESCE(version, 1), "
        "EXISTS (SELECT 1 FROM time_entry_tags WHERE time_entry_id = time_entries.id) FROM time_entries WHERE id IN (";
    for (std::size_t i = 1; i <= kEarlyReadIds; ++i) sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
    return sql + ")";
  }();
  return text;
}

Result<StoredRead> read_stored(const LockedDatabase& db, PushTarget& target, std::string_view table,
                               std::string_view id) {
  if (table == "time_entries") {
    auto early = std::lower_bound(target.early.begin(), target.early.end(), id,
                                  [](const EarlyRead& read, std::string_view key) { return read.id < key; });
    // Unused, it was read with no operation of the request on its id before:
    // it is what the table holds now.
    if (early != target.early.end() && early->id == id && !early->used) {
      early->used = true;
      return std::move(early->read);
    }
  }
  // The table name is one of the fixed synced tables, never outside input.
  static const PerTable texts([](std::string_view name) {
    std::string sql = "SELECT updated_at, user_id, workspace_id, COALESCE(created_by, user_id), deleted_at, ";
    sql += name == "time_entries"
               ? "COALESCE(version, 1), EXISTS (SELECT 1 FROM time_entry_tags WHERE time_entry_id = ?1)"
               : "1, 0";
    return sql + " FROM " + std::string(name) + " WHERE id = ?1";
  });
  return with_held(db, target, texts.of(table), [&](store::Statement& row) -> Result<StoredRead> {
    TH_TRY_VOID(row.bind_one(1, id, store::BindLifetime::borrow));
    if (!TH_TRY(row.step())) return StoredRead{};
    return stored_columns(row, 0);
  });
}

// Rights over a stored row: decided in the row's own workspace, which a push
// never changes.
Status check_change(const LockedDatabase& db, PushTarget& target, const StoredRow& stored) {
  if (stored.workspace_id.empty()) {
    // A row outside every workspace belongs to whoever first pushed it.
    if (stored.user_id == target.user_id) return {};
    return fail(Error::message(std::string(kForbidden)));
  }
  Standing standing = TH_TRY(push_standing(db, target, stored.workspace_id));
  if (!may_change(standing, stored.creator, target.user_id)) return fail(Error::message(std::string(kForbidden)));
  return {};
}

// Where a new row goes: the workspace the payload names when the caller may
// create there, else the push's default one. A workspace where the caller
// holds a role without that right (an observer) refuses instead of sending
// the row elsewhere. A view into the payload or the target, alive for the request.
Result<std::string_view> workspace_for_new_row(const LockedDatabase& db, PushTarget& target, const Payload& payload) {
  auto named = payload_opt_str_view(payload, "workspace_id");
  if (named && !named->empty() && *named != target.default_workspace) {
    Standing standing = TH_TRY(push_standing(db, target, *named));
    if (may_create(standing)) return *named;
    if (standing.role) return fail(Error::message(std::string(kForbidden)));
  }
  if (target.default_workspace.empty()) return std::string_view();
  Standing standing = TH_TRY(push_standing(db, target, target.default_workspace));
  if (!may_create(standing)) return fail(Error::message(std::string(kForbidden)));
  return std::string_view(target.default_workspace);
}

// The maker an entry is stored under from this write on: the stored one,
// or the pusher for a new row. A team's owner may name another member of
// the entry's workspace, so that an owner re-sending what a server put back
// from a copy lost gives members' entries back to their makers, and a
// newer copy of the owner's carries a hand-over. Nobody else moves a maker.
// The maker named must be able to make entries there (an owner or a member):
// an observer or an outsider made maker of an entry could never change it.
// A view into the stored row, the target or the payload.
Result<std::string_view> entry_creator(const LockedDatabase& db, PushTarget& target, std::string_view workspace,
                                       const Payload& payload, const StoredRow* stored) {
  const std::string_view creator = stored ? std::string_view(stored->creator) : std::string_view(target.user_id);
  auto named = payload_opt_str_view(payload, "created_by");
  if (!named || named->empty() || *named == creator || workspace.empty()) return creator;
  const Standing standing = TH_TRY(push_standing(db, target, workspace));
  if (standing.personal || standing.role != "owner") return creator;
  if (!may_make_entries(TH_TRY(standing_in(db, workspace, *named)))) {
    return fail(Error::message(std::string(kMakerNotMember)));
  }
  return *named;
}

// An entry that ends before it starts is refused: every report would count it
// negative. As found when the request was read, when it was.
bool ends_before_start(const SyncOperation& operation) {
  return operation.checked ? operation.checked->ends_before_start : entry_ends_before_start(operation.payload);
}

// A start or end that is no instant is refused, by the one reader both
// programs share: every device that pulled it would hold a row its lists and
// reports cannot place. A null or missing end is a running entry's.
std::optional<std::string_view> times_refusal(const Payload& payload) {
  switch (
      records::entry_times_fault(payload_str_view(payload, "start_time"), payload_opt_str_view(payload, "end_time"))) {
    case records::EntryTimesFault::start_not_instant: return kStartNotInstant;
    case records::EntryTimesFault::end_not_instant: return kEndNotInstant;
    case records::EntryTimesFault::none:
    case records::EntryTimesFault::ends_before_start: break;
  }
  return std::nullopt;
}

// Stamps compare as instants: texts of one instant in other offsets or
// fraction lengths are equal. A stored stamp that is no instant at all is
// older than any sound one, so it cannot block corrections; one that reads
// as an instant keeps its place however far past the server's clock it lies
// (a server clock set back must not let an older copy win), since the bound
// on stamps refuses only what is being pushed.
enum class Order { older, equal, newer };

Order compare_stamps(std::string_view stored, std::string_view incoming) {
  auto incoming_instant = parse_rfc3339(incoming);
  auto stored_instant = parse_rfc3339(stored);
  if (!incoming_instant) return Order::older;
  if (!stored_instant || *incoming_instant > *stored_instant) return Order::newer;
  return *incoming_instant == *stored_instant ? Order::equal : Order::older;
}

bool reference_is_newer(const std::optional<std::string>& stored, std::string_view incoming) {
  if (!stored) return true;
  return !incoming.empty() && compare_stamps(*stored, incoming) == Order::newer;
}

bool entry_is_newer(const std::optional<std::string>& stored, std::int64_t stored_version, std::string_view incoming,
                    std::int64_t incoming_version) {
  if (!stored) return true;
  if (incoming.empty()) return false;
  Order order = compare_stamps(*stored, incoming);
  return order == Order::newer || (order == Order::equal && incoming_version > stored_version);
}

// One row's write as decided: which row, from what payload, under which
// stamp and change number. Views into the operation and the write's own
// values, alive for the write.
struct RowWrite {
  std::string_view table;  // one of the fixed synced tables, never outside input
  std::string_view id;
  std::string_view workspace;  // the row's: a new row's as chosen, a stored row's as stored
  const Payload* payload = nullptr;
  std::string_view updated_at;  // the stamp stored, the pushed one or the server's
  std::int64_t revision = 0;
  std::string_view server_time;
};

// The delete of a stored row: the delete mark, the time and the change
// number change, and an entry's description and request text go, so that
// what nobody sees again holds no room of its account. Every other column
// stays as stored: an entry's task (a stored entry always has one), and a
// client's, project's or tag's name, which the entries pointing to it show.
Status mark_deleted(const LockedDatabase& db, const RowWrite& write) {
  const Payload& payload = *write.payload;
  auto deleted_at = payload_opt_str_view(payload, "deleted_at");
  if (!deleted_at || deleted_at->empty()) deleted_at = write.updated_at;
  static const PerTable texts([](std::string_view name) {
    std::string sql = "UPDATE " + std::string(name) +
                      " SET deleted_at = ?2, updated_at = ?3, is_synced = 1, revision = ?4, server_updated_at = ?5";
    if (name == "time_entries") sql += ", version = COALESCE(?6, version), description = NULL, fix_request_text = NULL";
    return sql + " WHERE id = ?1";
  });
  const std::string& sql = texts.of(write.table);
  if (write.table == "time_entries") {
    TH_TRY(store::execute(db.connection(), sql, write.id, *deleted_at, write.updated_at, write.revision,
                          write.server_time, payload_i64(payload, "version")));
  } else {
    TH_TRY(store::execute(db.connection(), sql, write.id, *deleted_at, write.updated_at, write.revision,
                          write.server_time));
  }
  return {};
}

constexpr std::string_view kProjectUpsert =
    "INSERT INTO projects (id, user_id, workspace_id, created_by, name, color, archived, updated_at, deleted_at, "
    "is_synced, revision, server_updated_at, client_id, billable_default, hourly_rate, budget, currency) "
    "VALUES (?1, ?2, ?3, ?2, ?4, ?5, ?6, ?7, ?8, 1, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, color = excluded.color, archived = excluded.archived, "
    "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at, is_synced = 1, "
    "revision = excluded.revision, server_updated_at = excluded.server_updated_at, "
    "client_id = excluded.client_id, billable_default = excluded.billable_default, "
    "hourly_rate = excluded.hourly_rate, budget = excluded.budget, currency = excluded.currency";

Status write_reference_row(const LockedDatabase& db, PushTarget& target, const RowWrite& write) {
  const Payload& payload = *write.payload;
  const std::string_view id = write.id;
  const std::string_view workspace = write.workspace;
  const std::string_view updated_at = write.updated_at;
  const std::int64_t revision = write.revision;
  const std::string_view server_time = write.server_time;
  static const PerTable texts([](std::string_view name) {
    return "INSERT INTO " + std::string(name) +
           " (id, user_id, workspace_id, created_by, name, color, archived, updated_at, deleted_at, is_synced, "
           "revision, server_updated_at) VALUES (?1, ?2, ?3, ?2, ?4, ?5, ?6, ?7, ?8, 1, ?9, ?10) "
           "ON CONFLICT(id) DO UPDATE SET name = excluded.name, color = excluded.color, archived = excluded.archived, "
           "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at, is_synced = 1, "
           "revision = excluded.revision, server_updated_at = excluded.server_updated_at";
  });
  if (write.table == "projects") {
    TH_TRY(execute_held(db, target, kProjectUpsert, id, target.user_id, workspace, payload_str_view(payload, "name"),
                        payload_opt_str_view(payload, "color"), payload_flag(payload, "archived"), updated_at,
                        payload_opt_str_view(payload, "deleted_at"), revision, server_time,
                        payload_opt_str_view(payload, "client_id"), payload_flag(payload, "billable_default"),
                        payload_f64(payload, "hourly_rate"), payload_f64(payload, "budget"),
                        payload_opt_str_view(payload, "currency")));
    return {};
  }
  TH_TRY(execute_held(db, target, texts.of(write.table), id, target.user_id, workspace,
                      payload_str_view(payload, "name"), payload_opt_str_view(payload, "color"),
                      payload_flag(payload, "archived"), updated_at, payload_opt_str_view(payload, "deleted_at"),
                      revision, server_time));
  return {};
}

}  // namespace

Result<Standing> standing_in(const LockedDatabase& db, std::string_view workspace_id, std::string_view user_id) {
  auto row = TH_TRY(query_first(
      db.connection(),
      "SELECT (SELECT role FROM workspace_members WHERE workspace_id = ?1 AND user_id = ?2), "
      "EXISTS (SELECT 1 FROM workspaces WHERE workspace_id = ?1 AND is_personal = 1), "
      "EXISTS (SELECT 1 FROM workspaces WHERE workspace_id = ?1 AND user_id = ?2 AND is_personal = 1)",
      [](const store::Statement& statement) -> Result<Standing> {
        Standing standing;
        // A role of another storage class is no role anyone can hold.
        if (statement.column_type(0) == SQLITE_TEXT) standing.role = TH_TRY(statement.text(0));
        standing.personal = TH_TRY(statement.flag(1));
        standing.personal_owner = TH_TRY(statement.flag(2));
        return standing;
      },
      workspace_id, user_id));
  return row.value_or(Standing{});
}

Result<Standing> push_standing(const LockedDatabase& db, PushTarget& target, std::string_view workspace_id) {
  if (auto known = target.standings.find(workspace_id); known != target.standings.end()) return known->second;
  Standing standing = TH_TRY(standing_in(db, workspace_id, target.user_id));
  target.standings.emplace(std::string(workspace_id), standing);
  return standing;
}

Result<store::Statement*> held_statement(const LockedDatabase& db, PushTarget& target, std::string_view sql) {
  for (auto& [text, statement] : target.held) {
    if (text == sql.data()) return &statement;
  }
  target.held.emplace_back(sql.data(), TH_TRY(store::Statement::prepare_cached(db.connection(), sql)));
  return &target.held.back().second;
}

void read_stored_entries(const LockedDatabase& db, PushTarget& target, std::span<const SyncOperation> operations) {
  target.early.clear();
  for (const SyncOperation& operation : operations) {
    if (operation.entity_type != "time_entry") continue;
    std::string_view id = payload_str_view(operation.payload, "id");
    if (!id.empty()) target.early.push_back({id, {}, false});
  }
  std::sort(target.early.begin(), target.early.end(),
            [](const EarlyRead& a, const EarlyRead& b) { return a.id < b.id; });
  target.early.erase(std::unique(target.early.begin(), target.early.end(),
                                 [](const EarlyRead& a, const EarlyRead& b) { return a.id == b.id; }),
                     target.early.end());
  auto read = [&]() -> Status {
    for (std::size_t at = 0; at < target.early.size(); at += kEarlyReadIds) {
      const std::size_t count = std::min(kEarlyReadIds, target.early.size() - at);
      TH_TRY(with_held(db, target, early_read_text(), [&](store::Statement& rows) -> Result<std::int64_t> {
        for (std::size_t i = 0; i < count; ++i) {
          TH_TRY_VOID(rows.bind_one(static_cast<int>(i + 1), target.early[at + i].id, store::BindLifetime::borrow));
        }
        while (TH_TRY(rows.step())) {
          // The key compares bytes alike with the bound text, so the row's id is one of them.
          const std::string_view id = TH_TRY(rows.text_view(0));
          const auto first = target.early.begin() + static_cast<std::ptrdiff_t>(at);
          const auto last = first + static_cast<std::ptrdiff_t>(count);
          auto place = std::lower_bound(first, last, id,
                                        [](const EarlyRead& early, std::string_view key) { return early.id < key; });
          if (place == last || place->id != id) return fail(Error::message("an unasked row"));
          place->read = TH_TRY(stored_columns(rows, 1));
        }
        return 0;
      }));
    }
    return {};
  }();
  // Every operation then reads its own row, and meets any fault there itself.
  if (!read) target.early.clear();
}

Result<std::int64_t> take_revision(const LockedDatabase& db, PushTarget& target) {
  if (!target.revision) {
    target.revision = TH_TRY(next_revision(db.connection()));
    target.first_revision = *target.revision;
    return *target.revision;
  }
  return ++*target.revision;
}

Status store_revision(const LockedDatabase& db, const PushTarget& target) {
  if (!target.revision) return {};
  std::string text;
  json::append_integer(text, *target.revision);
  TH_TRY(store::execute(db.connection(), "UPDATE server_meta SET value = ?1 WHERE key = 'revision'", text));
  return {};
}

bool may_make_entries(const Standing& standing) {
  return !standing.personal && (standing.role == "owner" || standing.role == "member");
}

bool may_create(const Standing& standing) {
  if (standing.personal) return standing.personal_owner;
  return standing.role == "owner" || standing.role == "member";
}

bool may_change(const Standing& standing, std::string_view creator, std::string_view user_id) {
  if (standing.personal) return standing.personal_owner;
  if (standing.role == "owner") return true;
  return standing.role == "member" && creator == user_id;
}

bool is_delete(const SyncOperation& operation) {
  if (operation.action == "delete") return true;
  auto deleted_at = payload_opt_str_view(operation.payload, "deleted_at");
  return deleted_at && !deleted_at->empty();
}

Result<WriteOutcome> upsert_reference(const LockedDatabase& db, PushTarget& target, std::string_view table,
                                      const SyncOperation& operation) {
  if (table != "clients" && table != "projects" && table != "tags") {
    return fail(Error::message("unsupported entity: " + std::string(table)));
  }
  const Payload& payload = operation.payload;
  std::string_view id = payload_str_view(payload, "id");
  if (id.empty()) return fail(Error::message("missing id"));
  std::string_view incoming = payload_str_view(payload, "updated_at");

  auto read = TH_TRY(read_stored(db, target, table, id));
  const std::optional<StoredRow>& stored = read.row;
  std::string_view workspace;
  const StampBound bound =
      bound_stamp(operation, incoming, stored ? stored->updated_at : std::nullopt, db.state().now());
  if (bound.refusal) return fail(Error::message(*bound.refusal));
  if (stored) {
    TH_TRY_VOID(check_change(db, target, *stored));
    if (!reference_is_newer(stored->updated_at, incoming)) return WriteOutcome::stale;
    workspace = stored->workspace_id;
  } else if (is_delete(operation)) {
    // Nothing stored to mark; a delete never makes a row of its own.
    return WriteOutcome::written;
  } else {
    workspace = TH_TRY(workspace_for_new_row(db, target, payload));
  }
  if (table == "projects" && !is_delete(operation)) {
    // Checked before anything is written, so the refusal leaves nothing to undo.
    const auto client = payload_opt_str_view(payload, "client_id");
    if (client && !client->empty()) {
      auto known = TH_TRY(query_first(db.connection(), "SELECT EXISTS (SELECT 1 FROM clients WHERE id = ?1)",
                                      store::read_integer0, *client));
      if (!known || *known == 0) return fail(Error::message(std::string(kMissingClient)));
    }
  }

  std::int64_t revision = TH_TRY(take_revision(db, target));
  std::string server_time = db.state().now_text();
  std::string_view updated_at = bound.restamp      ? std::string_view(*bound.restamp)
                                : incoming.empty() ? std::string_view(server_time)
                                                   : incoming;
  const RowWrite write{.table = table,
                       .id = id,
                       .workspace = workspace,
                       .payload = &payload,
                       .updated_at = updated_at,
                       .revision = revision,
                       .server_time = server_time};
  if (stored && is_delete(operation)) {
    TH_TRY_VOID(mark_deleted(db, write));
  } else {
    TH_TRY_VOID(write_reference_row(db, target, write));
  }
  return bound.restamp ? WriteOutcome::restamped : WriteOutcome::written;
}

Result<WriteOutcome> write_time_entry(const LockedDatabase& db, PushTarget& target, const SyncOperation& operation) {
  const Payload& payload = operation.payload;
  std::string_view id = payload_str_view(payload, "id");
  if (id.empty()) return fail(Error::message("missing id"));
  const bool deleting = is_delete(operation);
  if (!deleting) {
    std::string_view task = payload_str_view(payload, "task");
    // Ill-formed bytes are no white space: such a task is not blank.
    const bool blank = records::trim_unicode_white_space(task).empty();
    if (blank) return fail(Error::message("task is required"));
  }
  std::string_view incoming = payload_str_view(payload, "updated_at");
  std::int64_t version = payload_i64(payload, "version").value_or(1);

  auto read = TH_TRY(read_stored(db, target, "time_entries", id));
  const std::optional<StoredRow>& stored = read.row;
  std::string_view workspace;
  bool with_request = true;
  if (stored && is_request_change(operation)) return write_request(db, target, operation, *stored);
  const StampBound bound =
      bound_stamp(operation, incoming, stored ? stored->updated_at : std::nullopt, db.state().now());
  if (bound.refusal) return fail(Error::message(*bound.refusal));
  if (stored) {
    TH_TRY_VOID(check_change(db, target, *stored));
    if (!entry_is_newer(stored->updated_at, stored->version, incoming, version)) {
      return WriteOutcome::stale;
    }
    workspace = stored->workspace_id;
  } else if (deleting) {
    return WriteOutcome::written;
  } else {
    workspace = TH_TRY(workspace_for_new_row(db, target, payload));
    with_request = TH_TRY(take_new_request(db, target, workspace, payload));
  }
  if (!deleting) {
    if (auto refusal = times_refusal(payload)) return fail(Error::message(std::string(*refusal)));
  }
  if (!deleting && ends_before_start(operation)) return fail(Error::message(std::string(kEndsBeforeStart)));

  std::int64_t revision = TH_TRY(take_revision(db, target));
  std::string server_time = db.state().now_text();
  std::string_view updated_at = bound.restamp      ? std::string_view(*bound.restamp)
                                : incoming.empty() ? std::string_view(server_time)
                                                   : incoming;
  if (stored && deleting) {
    TH_TRY_VOID(mark_deleted(db, {.table = "time_entries",
                                  .id = id,
                                  .workspace = workspace,
                                  .payload = &payload,
                                  .updated_at = updated_at,
                                  .revision = revision,
                                  .server_time = server_time}));
  } else {
    const std::string_view creator = TH_TRY(entry_creator(db, target, workspace, payload, stored ? &*stored : nullptr));
    const EntryRow row{id, &payload, workspace, creator, version, updated_at, revision, server_time, with_request};
    TH_TRY_VOID(insert_entry(db, target, row));
    TH_TRY_VOID(write_tag_links(db, target, id, payload, read.has_links));
  }
  return bound.restamp ? WriteOutcome::restamped : WriteOutcome::written;
}

Result<WriteOutcome> write_settings(const LockedDatabase& db, PushTarget& target, const SyncOperation& operation) {
  const Payload& payload = operation.payload;
  std::string incoming = payload_str(payload, "updated_at");
  auto stored = TH_TRY(query_first(db.connection(), "SELECT updated_at FROM user_settings WHERE user_id = ?1",
                                   store::read_optional_text0, target.user_id));
  std::optional<std::string> stored_time = stored ? *stored : std::nullopt;
  const StampBound bound = bound_stamp(operation, incoming, stored_time, db.state().now());
  if (bound.refusal) return fail(Error::message(*bound.refusal));
  if (!reference_is_newer(stored_time, incoming)) return WriteOutcome::stale;

  std::int64_t revision = TH_TRY(take_revision(db, target));
  std::string updated_at = bound.restamp ? *bound.restamp : incoming.empty() ? db.state().now_text() : incoming;
  TH_TRY(store::execute(
      db.connection(),
      "INSERT INTO user_settings (user_id, week_start, time_format, date_format, idle_detection_enabled, "
      "idle_threshold_min, idle_action, autotracking_enabled, autotracking_action, billing_mode, "
      "default_hourly_rate, currency, theme, filter_list_limit, language, updated_at, revision, server_updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?16) "
      "ON CONFLICT(user_id) DO UPDATE SET week_start = excluded.week_start, time_format = excluded.time_format, "
      "date_format = excluded.date_format, idle_detection_enabled = excluded.idle_detection_enabled, "
      "idle_threshold_min = excluded.idle_threshold_min, idle_action = excluded.idle_action, "
      "autotracking_enabled = excluded.autotracking_enabled, autotracking_action = excluded.autotracking_action, "
      "billing_mode = excluded.billing_mode, default_hourly_rate = excluded.default_hourly_rate, "
      "currency = excluded.currency, theme = excluded.theme, filter_list_limit = excluded.filter_list_limit, "
      "language = excluded.language, updated_at = excluded.updated_at, revision = excluded.revision, "
      "server_updated_at = excluded.server_updated_at",
      target.user_id, payload_str_view(payload, "week_start"), payload_str_view(payload, "time_format"),
      payload_str_view(payload, "date_format"), payload_flag(payload, "idle_detection_enabled"),
      payload_i64(payload, "idle_threshold_min").value_or(0), payload_str_view(payload, "idle_action"),
      payload_flag(payload, "autotracking_enabled"), payload_str_view(payload, "autotracking_action"),
      payload_str_view(payload, "billing_mode"), payload_f64(payload, "default_hourly_rate"),
      payload_str_view(payload, "currency"), payload_str_view(payload, "theme"),
      payload_i64(payload, "filter_list_limit").value_or(10), payload_str_view(payload, "language"), updated_at,
      revision));
  return bound.restamp ? WriteOutcome::restamped : WriteOutcome::written;
}

}  // namespace th::server::detail
