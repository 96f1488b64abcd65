// The push route: reading the operations, the entity order, and one
// savepoint per operation inside the request's one transaction, with its
// rights and last-write-wins test.
#include <map>
#include <set>

#include "server/auth.hpp"
#include "server/detail/entry_inserts.hpp"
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
  return {id, std::move(reason), {}};
}

// How the operations of one request are kept all-or-nothing each.
enum class Guard {
  // No savepoint, and new time entries inserted many to a statement: an
  // operation that fails before it has changed a row (a refusal, a stale
  // copy, a statement that fails whole) leaves nothing to undo. One that
  // fails after a change, or a failed insert of the waiting entries, sends
  // the request to `savepoints`.
  changes,
  // A savepoint around every operation, rolled back when it fails, and every
  // row written by its own operation.
  savepoints,
};

// The request's operations in its transaction; none when an operation failed
// after it had changed rows without a savepoint to undo them, and the
// transaction has been rolled back for the run with savepoints.
Result<std::optional<PushOutcome>> apply_in_transaction(const LockedDatabase& db, detail::PushTarget& target,
                                                        const std::vector<SyncOperation>& operations, Guard guard) {
  store::Connection& connection = db.connection();
  sqlite3* handle = db.handle();
  target.revision.reset();
  target.pending.clear();
  target.insert_failed = false;
  target.defer_new_entries = guard == Guard::changes;
  // Back to before the request, for the run with savepoints.
  auto start_over = [&]() -> Result<std::optional<PushOutcome>> {
    if (!sqlite3_get_autocommit(handle)) TH_TRY(store::execute(connection, "ROLLBACK"));
    return std::optional<PushOutcome>();
  };
  TH_TRY(store::execute(connection, "BEGIN IMMEDIATE"));
  detail::read_stored_entries(db, target, operations);
  PushOutcome outcome;
  outcome.applied.reserve(operations.size());
  for (const SyncOperation& operation : operations) {
    if (auto refused = detail::refuse_operation(operation, db.state().now())) {
      outcome.rejected.push_back(rejection_of(operation.id, std::move(*refused)));
      continue;
    }
    if (guard == Guard::savepoints) TH_TRY(store::execute(connection, "SAVEPOINT push_operation"));
    const std::optional<std::int64_t> revision_before = target.revision;
    const std::int64_t changes_before = sqlite3_total_changes64(handle);
    auto written = write_operation(db, target, operation);
    if (target.insert_failed) return start_over();
    // A storage fault is no fault of the operation's: the whole request
    // fails with it (rolled back as the lock is let go), never 200 with the
    // operation refused.
    if (!written && storage_refusal(written.error())) return fail(written.error());
    if (!written) {
      if (guard == Guard::savepoints) {
        // Back to before the operation: its rows, tag links and change number go.
        TH_TRY(store::execute(connection, "ROLLBACK TO push_operation"));
      } else if (sqlite3_total_changes64(handle) != changes_before || sqlite3_get_autocommit(handle)) {
        return start_over();
      }
      target.revision = revision_before;
      outcome.rejected.push_back(rejection_of(operation.id, client_reason(written.error())));
    } else if (*written == detail::WriteOutcome::written) {
      outcome.applied.push_back(operation.id);
    } else {
      outcome.rejected.push_back(rejection_of(operation.id, "last-write-wins"));
    }
    if (guard == Guard::savepoints) TH_TRY(store::execute(connection, "RELEASE push_operation"));
    // A fault that ends the whole transaction (a full disk, an I/O error)
    // fails the request: the operations before it went with it.
    if (sqlite3_get_autocommit(handle)) return fail(Error::message("the push transaction ended early"));
  }
  if (!detail::insert_pending(db, target)) return start_over();
  TH_TRY_VOID(detail::store_revision(db, target));
  // Nothing is answered before the commit; a failed one answers 500 and the
  // desktop sends the batch again, harmless under last write wins.
  TH_TRY(store::execute(connection, "COMMIT"));
  return std::optional<PushOutcome>(std::move(outcome));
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
  if (outcome.rejected.empty()) return {};
  std::map<std::string_view, const SyncOperation*> by_id;
  for (const SyncOperation& operation : sorted) by_id.emplace(operation.id, &operation);
  std::set<std::pair<std::size_t, std::string_view>> taken;
  for (const PushRejection& rejection : outcome.rejected) {
    if (!answered_with_copy(rejection.reason)) continue;
    auto found = by_id.find(rejection.id);
    if (found == by_id.end()) continue;
    const SyncOperation& operation = *found->second;
    auto list = kept_list(operation.entity_type);
    std::string_view id = payload_str_view(operation.payload, "id");
    if (!list || id.empty() || !taken.emplace(*list, id).second) continue;
    auto row = TH_TRY(pulled_row_text(db.connection(), operation.entity_type, id, readable, user_id));
    if (!row || is_pushed_copy(*row, operation.payload, *list == 3)) continue;
    outcome.kept.lists[*list].push_back(std::move(*row));
  }
  return {};
}

// The operations, already in entity order, under the lock the caller holds.
// One transaction for the request, so the rows share one commit instead of
// paying one each; a push at its cap is applied in milliseconds.
Result<PushOutcome> apply_sorted(const LockedDatabase& db, std::string_view user_id,
                                 const std::vector<SyncOperation>& sorted) {
  store::Connection& connection = db.connection();
  detail::PushTarget target;
  target.user_id = std::string(user_id);
  auto readable = TH_TRY(accessible_workspaces(db.connection(), user_id));
  auto personal = TH_TRY(store::load_personal_workspace_id(connection, user_id));
  target.default_workspace = personal ? *personal : readable.empty() ? std::string() : readable.front();

  // Savepoints cost every operation a copy of the pages it touches. Almost
  // every failure comes before the first change, so the request first runs
  // without them, and again with them only when an operation failed midway.
  // The run is the same the second time: the first left nothing behind, and
  // no operation changes what the others are decided by (memberships).
  auto outcome = TH_TRY(apply_in_transaction(db, target, sorted, Guard::changes));
  if (!outcome) outcome = TH_TRY(apply_in_transaction(db, target, sorted, Guard::savepoints));
  if (!outcome) return fail(Error::message("the push could not be applied"));
  TH_TRY_VOID(attach_kept_rows(db, user_id, sorted, readable, *outcome));
  // Under the lock no other write takes a number meanwhile, so the range is the request's alone.
  if (target.revision) {
    outcome->first_revision = target.first_revision;
    outcome->last_revision = *target.revision;
  }
  return std::move(*outcome);
}

}  // namespace

Result<PushOutcome> apply_operations(ServerState& state, std::string_view user_id,
                                     std::vector<SyncOperation> operations) {
  // Sorted before the lock is taken, and dropped after it is let go: the
  // payloads' memory is nobody else's wait.
  const std::vector<SyncOperation> sorted = sort_operations(std::move(operations));
  return apply_sorted(state.lock(), user_id, sorted);
}

HttpResponse push_handler(ServerState& state, const HttpRequest& request) {
  // The body is read before the lock is taken: parsing a large one must not
  // hold up anyone else.
  // The operations' payloads are views into `body`, which outlives them.
  auto body = read_push_body(request.body);
  // Every operation is served under the one database lock; an endless push
  // would keep the server busy for it alone.
  const bool too_many = body && body->operations.size() > limits::kMaxPushOperations;
  // Sorted before the lock too, and dropped after it is let go: the
  // payloads' memory is nobody else's wait.
  std::vector<SyncOperation> sorted;
  if (body && !too_many) sorted = sort_operations(std::move(body->operations));
  Result<PushOutcome> outcome;
  {
    // Taken once for the sign-in check and the writes: a second wait for it
    // would queue the request again behind everyone else's.
    auto db = state.lock();
    auto user = require_bearer(db, request);
    if (!user) return std::move(user.error());
    if (!body) return json_error(400, "invalid_request", "entries must be a list of operations");
    if (too_many) {
      return json_error(413, "invalid_request",
                        "a push holds at most " + std::to_string(limits::kMaxPushOperations) + " operations");
    }
    outcome = apply_sorted(db, user->id, sorted);
  }
  if (!outcome) return internal_error(outcome.error());

  // The answer is written straight into its body, keys in byte order.
  HttpResponse response;
  response.status = 200;
  std::string& out = response.body;
  std::size_t copies = 0;
  for (const auto& list : outcome->kept.lists) {
    for (const std::string& row : list) copies += row.size() + 1;
  }
  out.reserve(32 + outcome->applied.size() * 8 + outcome->rejected.size() * 48 + copies);
  out.append("{\"applied\":[");
  for (std::size_t i = 0; i < outcome->applied.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::append_string(out, outcome->applied[i]);
  }
  out.push_back(']');
  const bool numbered = outcome->first_revision && outcome->last_revision;
  if (numbered) {
    out.append(",\"first_revision\":");
    json::append_integer(out, *outcome->first_revision);
  }
  if (!outcome->kept.empty()) {
    // Keys in byte order, as a pull page's lists.
    static constexpr const char* kNames[] = {"clients", "projects", "tags", "time_entries"};
    out.append(",\"kept\":{");
    for (std::size_t list = 0; list < 4; ++list) {
      if (list > 0) out.push_back(',');
      out.push_back('"');
      out.append(kNames[list]);
      out.append("\":[");
      for (std::size_t row = 0; row < outcome->kept.lists[list].size(); ++row) {
        if (row > 0) out.push_back(',');
        out.append(outcome->kept.lists[list][row]);
      }
      out.push_back(']');
    }
    out.push_back('}');
  }
  if (numbered) {
    out.append(",\"last_revision\":");
    json::append_integer(out, *outcome->last_revision);
  }
  out.append(",\"rejected\":[");
  for (std::size_t i = 0; i < outcome->rejected.size(); ++i) {
    if (i > 0) out.push_back(',');
    const PushRejection& rejection = outcome->rejected[i];
    out.append("{\"id\":");
    json::append_string(out, rejection.id);
    out.append(",\"reason\":");
    json::append_string(out, rejection.reason);
    if (!rejection.code.empty()) {
      out.append(",\"code\":");
      json::append_string(out, rejection.code);
    }
    out.push_back('}');
  }
  out.append("]}");
  response.release_after_send = std::make_shared<PushBody>(std::move(*body));
  return response;
}

}  // namespace th::server
