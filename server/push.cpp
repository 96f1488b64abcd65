// The push route: reading the operations, the entity order, and one
// savepoint per operation inside the request's one transaction, with its
// rights and last-write-wins test.
#include <algorithm>
#include <map>
#include <set>

#include "server/auth.hpp"
#include "server/detail/push_checks.hpp"
#include "server/detail/record_writes.hpp"
#include "server/limits.hpp"
#include "server/log.hpp"
#include "server/sync.hpp"
#include "server/workspaces.hpp"
#include "store/sql.hpp"
#include "store/workspaces.hpp"

namespace th::server {
namespace {

// The one place an operation's outcome is decided.
Result<detail::WriteOutcome> write_operation(const LockedDatabase& db, detail::PushTarget& target,
                                             const SyncOperation& operation) {
  const std::string& type = operation.entity_type;
  if (type == "client") return detail::upsert_reference(db, target, "clients", operation);
  if (type == "project") return detail::upsert_reference(db, target, "projects", operation);
  if (type == "tag") return detail::upsert_reference(db, target, "tags", operation);
  if (type == "settings") return detail::write_settings(db, target, operation);
  if (type == "time_entry") return detail::write_time_entry(db, target, operation);
  return fail(Error::message("unsupported entity: " + type));
}

}  // namespace

namespace {

// A refused operation; a refusal with a code of its own is sent with it.
PushRejection rejection_of(const std::string& id, std::string reason) {
  if (reason == detail::kMissingClient) return {id, std::string(detail::kMissingClientReason), reason};
  if (reason == detail::kMakerNotMember) return {id, std::move(reason), std::string(detail::kMakerNotMemberCode)};
  return {id, std::move(reason), {}};
}

// What the accounts a push writes to hold while it is applied. Near the
// pusher's budget each written row of the pusher's is measured, before and
// after, so that only a request that grows the account past the budget is
// refused. A stored row of another account (a team's owner writes every
// entry of the team) is always measured, and its growth is counted to the
// account the row counts to, against that account's budget.
struct StorageMeter {
  bool near = false;      // the pusher's own rows are measured
  std::int64_t used = 0;  // near: counted from the pusher's rows before the request
  std::int64_t budget = 0;
  std::int64_t growth = 0;   // near: of the pusher's rows, over the operations written so far
  bool others_full = false;  // another account the request grows is past its budget

  bool own_full() const { return near && growth > 0 && used + growth > budget; }
  bool over() const { return others_full || own_full(); }
};

// The size expression of a row as the account's usage counts it: its texts
// and a fixed amount for the rest. A delete clears an entry's description
// and request text; its task stays (the store never holds an entry without
// one), as does the name of a client, project or tag (a deleted reference
// still names itself in the entries that point to it): both count.
constexpr std::string_view kEntryBytes =
    "LENGTH(CAST(id AS BLOB)) + COALESCE(LENGTH(CAST(task AS BLOB)), 0) + "
    "COALESCE(LENGTH(CAST(description AS BLOB)), 0) + COALESCE(LENGTH(CAST(fix_request_text AS BLOB)), 0) + ?2";
constexpr std::string_view kReferenceBytes = "COALESCE(LENGTH(CAST(name AS BLOB)), 0) + ?2";

// A stored row as the usage counts it: the account it counts to (the one
// whose rows counted_usage sums it with) and its bytes.
struct RowSize {
  std::string account;  // empty: no such row
  std::int64_t bytes = 0;
};

std::string_view table_of(std::string_view type) {
  return type == "time_entry" ? "time_entries"
         : type == "client"   ? "clients"
         : type == "project"  ? "projects"
         : type == "tag"      ? "tags"
                              : "";
}

Result<RowSize> row_size(const LockedDatabase& db, const SyncOperation& operation) {
  const std::string& type = operation.entity_type;
  const std::string_view table = table_of(type);
  const std::string_view id = payload_str_view(operation.payload, "id");
  if (table.empty() || id.empty()) return RowSize{};
  const std::string sql = "SELECT user_id, " + std::string(type == "time_entry" ? kEntryBytes : kReferenceBytes) +
                          " FROM " + std::string(table) + " WHERE id = ?1";
  auto statement = TH_TRY(store::Statement::prepare_cached(db.connection(), sql));
  TH_TRY_VOID(statement.bind(id, limits::kStoredRowOverheadBytes));
  if (!TH_TRY(statement.step())) return RowSize{};
  return RowSize{TH_TRY(statement.optional_text(0)).value_or(""), TH_TRY(statement.integer(1))};
}

// Whether the operation's row is stored and counts to an account other than
// the pusher's. A time entry is looked up in what the request read of its
// entries at its start, while no operation has used that read: most pushes
// then measure nothing.
Result<bool> is_others_row(const LockedDatabase& db, const detail::PushTarget& target, const SyncOperation& operation) {
  if (table_of(operation.entity_type).empty()) return false;
  if (operation.entity_type == "time_entry") {
    const std::string_view id = payload_str_view(operation.payload, "id");
    auto early = std::lower_bound(target.early.begin(), target.early.end(), id,
                                  [](const detail::EarlyRead& read, std::string_view key) { return read.id < key; });
    if (early != target.early.end() && early->id == id && !early->used) {
      return early->read.row && early->read.row->user_id != target.user_id;
    }
  }
  const RowSize stored = TH_TRY(row_size(db, operation));
  return !stored.account.empty() && stored.account != target.user_id;
}

Status set_usage(const LockedDatabase& db, std::string_view user_id, std::int64_t bytes) {
  auto store = TH_TRY(
      store::Statement::prepare_cached(db.connection(),
                                       "INSERT INTO account_usage (user_id, stored_bytes) VALUES (?1, ?2) "
                                       "ON CONFLICT(user_id) DO UPDATE SET stored_bytes = excluded.stored_bytes"));
  TH_TRY_VOID(store.bind(user_id, bytes));
  TH_TRY_VOID(store.run());
  return {};
}

Status add_usage(const LockedDatabase& db, std::string_view user_id, std::int64_t bytes) {
  auto statement = TH_TRY(store::Statement::prepare_cached(
      db.connection(),
      "INSERT INTO account_usage (user_id, stored_bytes) VALUES (?1, ?2) "
      "ON CONFLICT(user_id) DO UPDATE SET stored_bytes = stored_bytes + excluded.stored_bytes"));
  TH_TRY_VOID(statement.bind(user_id, bytes));
  TH_TRY_VOID(statement.run());
  return {};
}

Result<std::int64_t> counted_usage(store::Connection& db, std::string_view user_id);

// Counts `growth`, written in this transaction to rows of another account
// than the pusher's, to that account's record; whether the account stays
// within its budget. The record is never below what the rows hold, so only
// a record that would pass the budget has the rows counted (this push's
// writes among them), and the count becomes the record.
Result<bool> count_others_growth(const LockedDatabase& db, std::string_view account, std::int64_t growth,
                                 std::int64_t budget) {
  auto recorded = TH_TRY(
      store::Statement::prepare_cached(db.connection(), "SELECT stored_bytes FROM account_usage WHERE user_id = ?1"));
  TH_TRY_VOID(recorded.bind(account));
  const std::int64_t so_far = TH_TRY(recorded.step()) ? TH_TRY(recorded.optional_integer(0)).value_or(0) : 0;
  recorded.reset();
  if (growth <= 0 || so_far + growth <= budget) {
    TH_TRY_VOID(add_usage(db, account, growth));
    return true;
  }
  const std::int64_t counted = TH_TRY(counted_usage(db.connection(), account));
  TH_TRY_VOID(set_usage(db, account, counted));
  return counted <= budget;
}

// The request's bytes, of which the account's usage record gains the share
// of its operations that were written.
struct UsageCount {
  std::int64_t request_bytes = 0;
  std::int64_t operations = 0;
};

// How an operation that fails is undone.
enum class Undo {
  operation,  // each operation inside a savepoint of its own, rolled back alone
  request,    // no savepoints: the first operation that fails rolls the whole transaction back
};

// The workspaces the caller may read, and the push's default one. Read in
// the request's transaction: before it, each read paid a read transaction
// of its own, together some 0.02 ms of the 1.4 ms a batch of 100 new
// entries holds the lock (sync_bench).
Status read_workspaces(const LockedDatabase& db, detail::PushTarget& target,
                       std::optional<std::vector<std::string>>& readable) {
  if (readable) return {};
  readable = TH_TRY(accessible_workspaces(db.connection(), target.user_id));
  auto personal = TH_TRY(store::load_personal_workspace_id(db.connection(), target.user_id));
  target.default_workspace = personal ? *personal : readable->empty() ? std::string() : readable->front();
  return {};
}

// What a push's runs over its operations work on: the same for both runs
// of apply_in_transaction, which puts the target and the meter back between them.
struct PushRun {
  detail::PushTarget& target;                         // the pusher, their standings, the numbers taken
  std::optional<std::vector<std::string>>& readable;  // the pusher's workspaces, read by the first run
  const std::vector<SyncOperation>& operations;       // in entity order
  StorageMeter& meter;
  const UsageCount& usage;
};

// The request's operations in its transaction, every row written by its own
// operation. With Undo::operation each operation is inside a savepoint that
// is rolled back when the operation fails, and the run always ends in
// `outcome` (true). With Undo::request the first operation that fails ends
// the run with the transaction rolled back (false): the caller runs them
// again with savepoints.
Result<bool> apply_operations(const LockedDatabase& db, const PushRun& run, Undo undo, PushOutcome& outcome) {
  detail::PushTarget& target = run.target;
  const std::vector<SyncOperation>& operations = run.operations;
  StorageMeter& meter = run.meter;
  store::Connection& connection = db.connection();
  sqlite3* handle = db.handle();
  const bool savepoints = undo == Undo::operation;
  TH_TRY(store::execute(connection, "BEGIN IMMEDIATE"));
  TH_TRY_VOID(read_workspaces(db, target, run.readable));
  detail::read_stored_entries(db, target, operations);
  outcome = PushOutcome{};
  outcome.applied.reserve(operations.size());
  // The growth of rows of other accounts, by account.
  std::map<std::string, std::int64_t, std::less<>> others_growth;
  for (const SyncOperation& operation : operations) {
    if (auto refused = detail::refuse_operation(operation, db.state().now())) {
      outcome.rejected.push_back(rejection_of(operation.id, std::move(*refused)));
      continue;
    }
    if (savepoints) TH_TRY(store::execute(connection, "SAVEPOINT push_operation"));
    const std::optional<std::int64_t> revision_before = target.revision;
    const bool measured = meter.near || TH_TRY(is_others_row(db, target, operation));
    const RowSize before = measured ? TH_TRY(row_size(db, operation)) : RowSize{};
    auto written = write_operation(db, target, operation);
    // A storage fault is no fault of the operation's: the whole request
    // fails with it (rolled back as the lock is let go), never 200 with the
    // operation refused.
    if (!written && storage_refusal(written.error())) return fail(written.error());
    if (!written && !savepoints) {
      TH_TRY(store::execute(connection, "ROLLBACK"));
      return false;
    }
    if (!written) {
      // Back to before the operation: its rows, tag links and change number go.
      TH_TRY(store::execute(connection, "ROLLBACK TO push_operation"));
      target.revision = revision_before;
      outcome.rejected.push_back(rejection_of(operation.id, client_reason(written.error())));
    } else if (*written != detail::WriteOutcome::stale) {
      outcome.applied.push_back(operation.id);
      if (*written == detail::WriteOutcome::restamped) outcome.restamped.push_back(operation.id);
      if (measured) {
        const RowSize after = TH_TRY(row_size(db, operation));
        // A write never moves a row to another account; a new row is the pusher's.
        const std::string& account = before.account.empty() ? after.account : before.account;
        if (account.empty() || account == target.user_id) {
          meter.growth += after.bytes - before.bytes;
        } else {
          others_growth[account] += after.bytes - before.bytes;
        }
      }
    } else {
      outcome.rejected.push_back(rejection_of(operation.id, "last-write-wins"));
    }
    if (savepoints) TH_TRY(store::execute(connection, "RELEASE push_operation"));
    // A fault that ends the whole transaction (a full disk, an I/O error)
    // fails the request: the operations before it went with it.
    if (sqlite3_get_autocommit(handle)) return fail(Error::message("the push transaction ended early"));
  }
  for (const auto& [account, growth] : others_growth) {
    if (growth != 0 && !TH_TRY(count_others_growth(db, account, growth, meter.budget))) meter.others_full = true;
  }
  if (meter.over()) {
    // Past the budget with what it adds: none of it is kept, and the
    // desktop sends it again in smaller parts, of which what fits is taken.
    TH_TRY(store::execute(connection, "ROLLBACK"));
    outcome = PushOutcome{};
    return true;
  }
  if (!outcome.applied.empty()) {
    // Measured near the budget; elsewhere the request's bytes in the share of
    // its operations that were written. Counted in the request's transaction:
    // on its own, the count cost a commit of its own, some 0.1 ms of the
    // 2 ms a batch of 100 new entries holds the lock (sync_bench). A failed
    // count is logged and leaves the rows written, unless it ended the
    // transaction.
    const auto applied = static_cast<std::int64_t>(outcome.applied.size());
    Status counted =
        meter.near ? set_usage(db, target.user_id, std::max<std::int64_t>(meter.used + meter.growth, 0))
                   : add_usage(db, target.user_id,
                               run.usage.request_bytes * applied / std::max<std::int64_t>(run.usage.operations, 1));
    if (!counted) log_line("error: " + counted.error().text());
    if (sqlite3_get_autocommit(handle)) return fail(Error::message("the push transaction ended early"));
  }
  TH_TRY_VOID(detail::store_revision(db, target));
  // Nothing is answered before the commit; a failed one answers 500 and the
  // desktop sends the batch again, harmless under last write wins.
  TH_TRY(store::execute(connection, "COMMIT"));
  return true;
}

// The request's operations in its one transaction. A savepoint per
// operation has SQLite copy every page the operation first touches into its
// statement journal and let it go again: some 14% of the instructions of a
// push of new entries under the lock (callgrind, 3,000 entries: 67k a row
// with them, 58k without). Few pushes hold an operation that fails, so the
// operations run first without savepoints; a run that meets a failed one is
// rolled back whole and goes again with them, so the outcome is the same.
Result<PushOutcome> apply_in_transaction(const LockedDatabase& db, const PushRun& run) {
  const StorageMeter meter_before = run.meter;
  PushOutcome outcome;
  if (TH_TRY(apply_operations(db, run, Undo::request, outcome))) return outcome;
  run.target.revision.reset();
  run.target.first_revision = 0;
  run.meter = meter_before;
  TH_TRY(apply_operations(db, run, Undo::operation, outcome));
  return outcome;
}

}  // namespace

namespace {

// Refusals a stored copy answers: the row exists and the caller's change of
// it lost or was not theirs to make.
bool answered_with_copy(std::string_view reason) { return reason == "last-write-wins" || reason == detail::kForbidden; }

// The place of an entity type's rows in KeptRows; none for settings and the rest.
std::optional<std::size_t> kept_list(std::string_view entity_type) {
  if (entity_type == "client") return 0;
  if (entity_type == "project") return 1;
  if (entity_type == "tag") return 2;
  if (entity_type == "time_entry") return 3;
  return std::nullopt;
}

// Whether the row as kept is the very copy pushed (a resend after a lost
// answer): the device holds it already.
bool is_pushed_copy(std::string_view kept, const Payload& payload, bool entry) {
  auto row = json::parse(kept);
  if (!row || !row->is_object()) return false;
  auto stamp = row->find("updated_at");
  if (stamp == row->end() || !stamp->is_string() || *stamp != payload_str_view(payload, "updated_at")) return false;
  if (!entry) return true;
  auto version = row->find("version");
  return version != row->end() && version->is_number_integer() &&
         version->get<std::int64_t>() == payload_i64(payload, "version").value_or(1);
}

// Each refused change of a stored row brings the row as the server keeps it.
// Read after the commit, under the same lock, so it is what a pull would give.
Status attach_kept_rows(const LockedDatabase& db, std::string_view user_id, const std::vector<SyncOperation>& sorted,
                        const std::vector<std::string>& readable, PushOutcome& outcome) {
  if (outcome.rejected.empty() && outcome.restamped.empty()) return {};
  std::map<std::string_view, const SyncOperation*> by_id;
  for (const SyncOperation& operation : sorted) by_id.emplace(operation.id, &operation);
  std::vector<std::string_view> answered(outcome.restamped.begin(), outcome.restamped.end());
  for (const PushRejection& rejection : outcome.rejected) {
    if (answered_with_copy(rejection.reason)) answered.push_back(rejection.id);
  }
  std::set<std::pair<std::size_t, std::string_view>> taken;
  for (std::string_view operation_id : answered) {
    auto found = by_id.find(operation_id);
    if (found == by_id.end()) continue;
    const SyncOperation& operation = *found->second;
    auto list = kept_list(operation.entity_type);
    std::string_view id = payload_str_view(operation.payload, "id");
    if (!list || id.empty() || taken.contains({*list, id})) continue;
    auto row = TH_TRY(pulled_row_text(db.connection(), operation.entity_type, id, readable, user_id));
    if (!row) continue;
    // A request moves neither the stamp nor the version: they cannot tell
    // whether the device holds the request fields as kept. Skipped, a copy
    // may still go for another operation of the same row.
    if (!detail::is_request_change(operation) && is_pushed_copy(*row, operation.payload, *list == 3)) continue;
    taken.emplace(*list, id);
    outcome.kept.lists[*list].push_back(std::move(*row));
  }
  return {};
}

// The operations, already in entity order, under the lock the caller holds.
// One transaction for the request, so the rows share one commit instead of
// paying one each; a push at its cap is applied in milliseconds.
Result<PushOutcome> apply_sorted(const LockedDatabase& db, std::string_view user_id,
                                 const std::vector<SyncOperation>& sorted, StorageMeter& meter,
                                 const UsageCount& usage) {
  detail::PushTarget target;
  target.user_id = std::string(user_id);
  std::optional<std::vector<std::string>> readable;
  auto outcome = TH_TRY(apply_in_transaction(
      db, {.target = target, .readable = readable, .operations = sorted, .meter = meter, .usage = usage}));
  if (meter.over()) return outcome;
  TH_TRY_VOID(attach_kept_rows(db, user_id, sorted, *readable, outcome));
  // Under the lock no other write takes a number meanwhile, so the range is the request's alone.
  if (target.revision) {
    outcome.first_revision = target.first_revision;
    outcome.last_revision = *target.revision;
  }
  return outcome;
}

// The bytes the account's rows hold on the server, counted from the rows:
// their texts (what a deleted row still holds) and a fixed amount for the
// rest of each row.
Result<std::int64_t> counted_usage(store::Connection& db, std::string_view user_id) {
  const std::string reference = "(SELECT COALESCE(SUM(" + std::string(kReferenceBytes) + "), 0) FROM ";
  auto statement = TH_TRY(store::Statement::prepare(
      db, "SELECT (SELECT COALESCE(SUM(" + std::string(kEntryBytes) + "), 0) FROM time_entries WHERE user_id = ?1) + " +
              reference + "clients WHERE user_id = ?1) + " + reference + "projects WHERE user_id = ?1) + " + reference +
              "tags WHERE user_id = ?1)"));
  TH_TRY_VOID(statement.bind(user_id, limits::kStoredRowOverheadBytes));
  if (!TH_TRY(statement.step())) return std::int64_t{0};
  return statement.integer(0);
}

// Whether `adding` more bytes fit the account's storage budget: none when
// they do, else the bytes its rows hold, counted. The record grows by every
// push's bytes, so it is never below what the rows hold; only when it says
// the budget is reached are the rows counted, and the count becomes the record.
Result<std::optional<std::int64_t>> storage_without_room(const LockedDatabase& db, std::string_view user_id,
                                                         std::int64_t adding, std::int64_t budget) {
  auto recorded = TH_TRY(
      store::Statement::prepare_cached(db.connection(), "SELECT stored_bytes FROM account_usage WHERE user_id = ?1"));
  TH_TRY_VOID(recorded.bind(user_id));
  const std::int64_t so_far = TH_TRY(recorded.step()) ? TH_TRY(recorded.optional_integer(0)).value_or(0) : 0;
  if (so_far + adding <= budget) return std::optional<std::int64_t>{};
  const std::int64_t counted = TH_TRY(counted_usage(db.connection(), user_id));
  TH_TRY_VOID(set_usage(db, user_id, counted));
  if (counted + adding <= budget) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(counted);
}

}  // namespace

PushRequest read_push_request(const HttpRequest& request) {
  PushRequest push;
  // The operations' payloads are views into the body, which outlives them.
  push.body = read_push_body(request.body);
  // Every operation is served under the one database lock; an endless push
  // would keep the server busy for it alone.
  push.too_many = push.body && push.body->operations.size() > limits::kMaxPushOperations;
  // Sorted before the lock too, and dropped after it is let go: the
  // payloads' memory is nobody else's wait.
  if (push.body && !push.too_many) push.sorted = sort_operations(std::move(push.body->operations));
  for (SyncOperation& operation : push.sorted) operation.checked = detail::check_texts(operation);
  return push;
}

HttpResponse push_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request, PushRequest& push) {
  ServerState& state = db.state();
  if (!push.body) return json_error(400, "invalid_request", "entries must be a list of operations");
  if (push.too_many) {
    return json_error(413, "invalid_request",
                      "a push holds at most " + std::to_string(limits::kMaxPushOperations) + " operations");
  }
  const std::vector<SyncOperation>& sorted = push.sorted;
  // One account's writes must not fill the disk for everyone, nor keep
  // the server busy for it alone; nothing of its data is touched.
  const AccountBudgets& budgets = state.account_budgets();
  const auto asked = AccountWrites::Clock::now();
  const auto rows = static_cast<std::int64_t>(sorted.size());
  std::int64_t written_this_minute = 0;
  if (auto wait =
          state.account_writes().wait_for(user.id, rows, budgets.max_rows_per_minute, asked, written_this_minute);
      wait.count() > 0) {
    return wait_error("account_write_rate",
                      "this push would pass this account's budget of " + std::to_string(budgets.max_rows_per_minute) +
                          " rows a minute (" + std::to_string(written_this_minute) +
                          " written in this minute); try again in " + std::to_string(wait.count()) + " s",
                      wait);
  }
  const auto adding = static_cast<std::int64_t>(request.body.size());
  auto without_room = storage_without_room(db, user.id, adding, budgets.max_stored_bytes);
  if (!without_room) return internal(without_room.error());
  // Near the budget each written row is measured, and so is every row of
  // another account: deletes, and writes that do not grow an account, are
  // always taken; what grows one only as far as its budget.
  StorageMeter meter;
  meter.budget = budgets.max_stored_bytes;
  if (*without_room) {
    meter.near = true;
    meter.used = **without_room;
  }
  Result<PushOutcome> outcome = apply_sorted(db, user.id, sorted, meter, UsageCount{adding, rows});
  if (outcome && meter.over()) {
    const std::string whose = meter.own_full() ? "this account's data" : "the data of an account whose rows it changes";
    return json_error(
        507, "account_storage_full",
        whose + " on the server has reached its limit of " + std::to_string(budgets.max_stored_bytes) + " bytes");
  }
  if (outcome && !outcome->applied.empty()) {
    state.account_writes().record(user.id, static_cast<std::int64_t>(outcome->applied.size()), asked);
  }
  // The answer is written after the lock is let go.
  db.release();
  if (!outcome) return internal_error(outcome.error());

  // Written in byte order; the writer's sorted mode keeps it so should a key be added out of place.
  json::Writer w(json::Layout::compact, 0, json::KeyOrder::sorted);
  std::size_t copies = 0;
  for (const auto& list : outcome->kept.lists) {
    for (const std::string& row : list) copies += row.size() + 1;
  }
  w.reserve(32 + outcome->applied.size() * 8 + outcome->rejected.size() * 48 + copies);
  w.begin_object().key("applied").strings(outcome->applied);
  const bool numbered = outcome->first_revision && outcome->last_revision;
  if (numbered) w.key("first_revision").integer(*outcome->first_revision);
  if (!outcome->kept.empty()) {
    static constexpr const char* kNames[] = {"clients", "projects", "tags", "time_entries"};
    w.key("kept").begin_object();
    for (std::size_t list = 0; list < 4; ++list) {
      w.key(kNames[list]).begin_array();
      for (const std::string& row : outcome->kept.lists[list]) w.raw(row);
      w.end_array();
    }
    w.end_object();
  }
  if (numbered) w.key("last_revision").integer(*outcome->last_revision);
  w.key("rejected").begin_array();
  for (const PushRejection& rejection : outcome->rejected) {
    w.begin_object();
    if (!rejection.code.empty()) w.key("code").string(rejection.code);
    w.key("id").string(rejection.id).key("reason").string(rejection.reason).end_object();
  }
  w.end_array().end_object();
  HttpResponse response;
  response.status = 200;
  response.body = w.take();
  response.release_after_send = std::make_shared<PushBody>(std::move(*push.body));
  return response;
}

}  // namespace th::server
