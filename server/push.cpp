// The push route: reading the operations, the entity order, and one
// savepoint per operation inside the request's one transaction, with its
// rights and last-write-wins test.
#include "server/auth.hpp"
#include "server/detail/push_checks.hpp"
#include "server/detail/record_writes.hpp"
#include "server/detail/sql.hpp"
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

Result<PushOutcome> apply_operations(ServerState& state, std::string_view user_id,
                                     std::vector<SyncOperation> operations) {
  // One transaction for the request, a savepoint for each operation: each
  // operation stays all-or-nothing, and the rows share one commit instead of
  // paying one each. The lock is held for the request; a push at its cap is
  // applied in milliseconds.
  auto db = state.lock();
  store::Connection& connection = db.connection();
  detail::PushTarget target;
  target.user_id = std::string(user_id);
  auto readable = TH_TRY(accessible_workspaces(db.handle(), user_id));
  auto personal = TH_TRY(store::load_personal_workspace_id(connection, user_id));
  target.default_workspace = personal ? *personal : readable.empty() ? std::string() : readable.front();

  TH_TRY(store::execute(connection, "BEGIN IMMEDIATE"));
  PushOutcome outcome;
  for (const SyncOperation& operation : sort_operations(std::move(operations))) {
    if (auto refused = detail::refuse_operation(operation, state.now())) {
      outcome.rejected.push_back({operation.id, std::move(*refused)});
      continue;
    }
    TH_TRY(store::execute(connection, "SAVEPOINT push_operation"));
    const std::optional<std::int64_t> revision_before = target.revision;
    auto written = write_operation(db, target, operation);
    if (!written) {
      // Back to before the operation: its rows, tag links and change number go.
      TH_TRY(store::execute(connection, "ROLLBACK TO push_operation"));
      target.revision = revision_before;
      outcome.rejected.push_back({operation.id, client_reason(written.error())});
    } else if (*written == detail::WriteOutcome::written) {
      outcome.applied.push_back(operation.id);
    } else {
      outcome.rejected.push_back({operation.id, "last-write-wins"});
    }
    TH_TRY(store::execute(connection, "RELEASE push_operation"));
    // A fault that ends the whole transaction (a full disk, an I/O error)
    // fails the request: the operations before it went with it.
    if (sqlite3_get_autocommit(db.handle())) return fail(Error::message("the push transaction ended early"));
  }
  TH_TRY_VOID(detail::store_revision(db, target));
  // Nothing is answered before the commit; a failed one answers 500 and the
  // desktop sends the batch again, harmless under last write wins.
  TH_TRY(store::execute(connection, "COMMIT"));
  return outcome;
}

HttpResponse push_handler(ServerState& state, const HttpRequest& request) {
  // The body is read before the lock is taken: parsing a large one must not
  // hold up anyone else.
  auto operations = read_push_body(request.body);
  std::string user_id;
  {
    auto db = state.lock();
    auto user = require_bearer(db, request);
    if (!user) return std::move(user.error());
    user_id = std::move(user->id);
  }
  if (!operations) return json_error(400, "invalid_request", "entries must be a list of operations");
  // Every operation is served under the one database lock; an endless push
  // would keep the server busy for it alone.
  if (operations->size() > limits::kMaxPushOperations) {
    return json_error(413, "invalid_request",
                      "a push holds at most " + std::to_string(limits::kMaxPushOperations) + " operations");
  }
  auto outcome = apply_operations(state, user_id, std::move(*operations));
  if (!outcome) return internal_error(outcome.error());

  json::Value applied = json::Value::array();
  for (std::string& id : outcome->applied) applied.push_back(std::move(id));
  json::Value rejected = json::Value::array();
  for (PushRejection& rejection : outcome->rejected) {
    rejected.push_back(json::Value{{"id", std::move(rejection.id)}, {"reason", std::move(rejection.reason)}});
  }
  json::Value answer = json::Value::object();
  answer["applied"] = std::move(applied);
  answer["rejected"] = std::move(rejected);
  return json_response(200, answer);
}

}  // namespace th::server
