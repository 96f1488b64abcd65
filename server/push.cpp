// The push route: reading the operations, the entity order, and one
// transaction per operation with its rights and last-write-wins test.
#include "server/auth.hpp"
#include "server/detail/record_writes.hpp"
#include "server/detail/sql.hpp"
#include "server/sync.hpp"
#include "server/workspaces.hpp"
#include "store/workspaces.hpp"

namespace th::server {
namespace {

// The one place an operation's outcome is decided.
Result<detail::WriteOutcome> write_operation(const LockedDatabase& db, const detail::PushTarget& target,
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

Result<PushOutcome> apply_operations(const LockedDatabase& db, std::string_view user_id,
                                     std::vector<SyncOperation> operations) {
  auto readable = TH_TRY(accessible_workspaces(db.handle(), user_id));
  auto personal = TH_TRY(store::load_personal_workspace_id(db.connection(), user_id));
  detail::PushTarget target;
  target.user_id = std::string(user_id);
  target.default_workspace = personal ? *personal : readable.empty() ? std::string() : readable.front();

  PushOutcome outcome;
  for (const SyncOperation& operation : sort_operations(std::move(operations))) {
    auto transaction = TH_TRY(detail::Transaction::begin(db.handle()));
    auto written = write_operation(db, target, operation);
    if (!written) {
      // The rollback takes the rows, the tag links and the change number.
      outcome.rejected.push_back({operation.id, written.error().text()});
      continue;
    }
    TH_TRY_VOID(transaction.commit());
    if (*written == detail::WriteOutcome::written) {
      outcome.applied.push_back(operation.id);
    } else {
      outcome.rejected.push_back({operation.id, "last-write-wins"});
    }
  }
  return outcome;
}

HttpResponse push_handler(ServerState& state, const HttpRequest& request) {
  auto db = state.lock();
  auto user = require_bearer(db, request);
  if (!user) return std::move(user.error());
  auto operations = read_push_body(request.body);
  if (!operations) return refuse(Refusal::invalid_request, "entries must be a list of operations");
  auto outcome = apply_operations(db, user->id, std::move(*operations));
  if (!outcome) return internal(outcome.error());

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
