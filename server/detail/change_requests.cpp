// A time entry's change request under a push: who may ask, take back and
// resolve, merged apart from the entry's content.
#include "server/detail/change_requests.hpp"

#include <optional>
#include <string>

#include "records/text/text.hpp"
#include "server/detail/time_text.hpp"
#include "store/sql.hpp"

namespace th::server::detail {
namespace {

using store::query_first;

// Whether the row's stamp lies before the start of the server's run: a row
// the server held before it was last started, and so one a server put back
// from a copy may have lost.
Result<bool> older_than_run(const LockedDatabase& db, std::string_view updated_at) {
  auto started = TH_TRY(query_first(db.connection(),
                                    "SELECT started_at FROM server_runs WHERE id = "
                                    "(SELECT value FROM server_meta WHERE key = 'run')",
                                    store::read_optional_text0));
  if (!started || !*started) return false;
  auto stamp = parse_rfc3339(updated_at);
  auto start = parse_rfc3339(**started);
  return stamp && start && *stamp < *start;
}

// The three request fields of an entry, as stored or as asked for.
struct Request {
  bool open = false;
  std::optional<std::string> text;
  std::optional<std::string> by;
  bool operator==(const Request&) const = default;
};

}  // namespace

// A new entry's change request, if it carries one, is the pusher's own: no
// one asks in another's name, and the entry is refused. The team's owner
// re-sending the team's rows after the server went back carries the
// requests members made: a member's request comes from the owner with a row
// from before the server's run. With a fresh entry of the owner's it is not
// taken (false): the entry is stored without it.
Result<bool> take_new_request(const LockedDatabase& db, PushTarget& target, std::string_view workspace,
                              const Payload& payload) {
  auto by = payload_opt_str_view(payload, "fix_requested_by");
  if (!by || by->empty() || *by == target.user_id) return true;
  if (!workspace.empty()) {
    const Standing standing = TH_TRY(push_standing(db, target, workspace));
    if (!standing.personal && standing.role == "owner" &&
        TH_TRY(standing_in(db, workspace, *by)).role == std::optional<std::string>("member")) {
      return older_than_run(db, payload_str_view(payload, "updated_at"));
    }
  }
  return fail(Error::message(std::string(kRequestNotPushers)));
}

// A change request, its withdrawal or its resolution: only the three request
// fields move, merged apart from the entry's content, so that neither an
// owner's correction nor a member's request undoes the other. The content's
// stamp and version stay as stored whatever the operation carries; the
// change number moves so that the others pull it. The request is decided by
// the order in which the server meets the changes: a member asks when none
// is open or their own is, only the asker takes it back, and whoever may
// change the entry resolves it. An observer changes nothing.
Result<WriteOutcome> write_request(const LockedDatabase& db, PushTarget& target, const SyncOperation& operation,
                                   const StoredRow& stored) {
  const Standing standing = TH_TRY(push_standing(db, target, stored.workspace_id));
  const bool may_resolve = may_change(standing, stored.creator, target.user_id);
  if (stored.workspace_id.empty() || standing.personal || stored.deleted_at ||
      (standing.role != "member" && !may_resolve)) {
    return fail(Error::message(std::string(kForbidden)));
  }
  const Payload& payload = operation.payload;
  const std::string_view id = payload_str_view(payload, "id");
  auto current = TH_TRY(query_first(
      db.connection(),
      "SELECT COALESCE(fix_requested, 0) <> 0, fix_request_text, fix_requested_by FROM time_entries WHERE id = ?1",
      [](const store::Statement& row) -> Result<Request> {
        return Request{TH_TRY(row.flag(0)), TH_TRY(row.optional_text(1)), TH_TRY(row.optional_text(2))};
      },
      id));
  if (!current) return fail(Error::message("the entry is gone"));
  const bool asker = current->open && current->by == target.user_id;

  Request wanted;
  if (payload_flag(payload, "fix_requested")) {
    auto text = payload_opt_str_view(payload, "fix_request_text");
    if (standing.role != "member" || !text || records::trim_unicode_white_space(*text).empty() ||
        (current->open && !asker)) {
      return fail(Error::message(std::string(kForbidden)));
    }
    wanted = Request{true, std::string(*text), target.user_id};
  } else if (current->open && !asker && !may_resolve) {
    return fail(Error::message(std::string(kForbidden)));
  }
  // Already as asked (a withdrawal that met a resolution): nothing to write.
  if (wanted == *current || (!wanted.open && !current->open)) return WriteOutcome::written;

  const std::int64_t revision = TH_TRY(take_revision(db, target));
  const std::string server_time = db.state().now_text();
  TH_TRY(store::execute(db.connection(),
                        "UPDATE time_entries SET fix_requested = ?2, fix_request_text = ?3, fix_requested_by = ?4, "
                        "is_synced = 1, revision = ?5, server_updated_at = ?6 WHERE id = ?1",
                        id, wanted.open, wanted.text, wanted.by, revision, server_time));
  return WriteOutcome::written;
}

bool is_request_change(const SyncOperation& operation) {
  return operation.action == "fix_request" || operation.action == "fix_cancel" || operation.action == "fix_resolve" ||
         operation.action == "fix_reject";
}

}  // namespace th::server::detail
