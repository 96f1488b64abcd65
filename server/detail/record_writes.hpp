// The writes of one pushed operation inside its transaction: the rights, the
// last-write-wins test, the change number and the columns of each record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/base/error.hpp"
#include "server/state.hpp"
#include "server/sync.hpp"
#include "store/sql.hpp"

namespace th::server::detail {

enum class WriteOutcome {
  written,    // committed; the operation is applied
  restamped,  // applied under a stamp of the server's, past the stored one (see bound_stamp)
  stale,      // the stored copy is at least as new; nothing written
};

// What the caller holds in one workspace, as the push rights read it.
struct Standing {
  std::optional<std::string> role;  // the membership's role; none without one
  bool personal = false;            // some account's personal workspace
  bool personal_owner = false;      // the caller's own personal workspace
};
Result<Standing> standing_in(const LockedDatabase& db, std::string_view workspace_id, std::string_view user_id);

// A time entry as a write stores it: decided and numbered. Views into the
// payload and the write's own values, alive for the insert: copies of them
// cost heap blocks per entry under the lock.
struct EntryRow {
  std::string_view id;
  const Payload* payload = nullptr;
  std::string_view workspace;
  std::string_view creator;  // created_by as stored from this write on
  std::int64_t version = 1;
  std::string_view updated_at;
  std::int64_t revision = 0;
  std::string_view server_time;
  bool with_request = true;  // a new row's request fields as the payload has them; else none
};

// The stored copy that decides rights and staleness.
struct StoredRow {
  std::optional<std::string> updated_at;
  std::string user_id;
  std::string workspace_id;  // empty for NULL
  std::string creator;       // created_by, else the first pusher
  std::int64_t version = 1;  // time entries only; NULL reads as 1
  std::optional<std::string> deleted_at;
};

// The stored row, if any, and whether tag links of its id are stored, in
// one read, so a new entry's tags go in without a delete that would find
// nothing. Links never outlive their entry here (every removal of entries
// removes their links first), so an id without a row has none.
struct StoredRead {
  std::optional<StoredRow> row;
  bool has_links = false;
};

// A time entry's stored copy read for the whole request at its start.
struct EarlyRead {
  std::string_view id;  // a view into the operation's payload
  StoredRead read;
  bool used = false;  // handed to the first operation on the id; later ones read the table
};

// Fixed for one push, which runs in one transaction: no operation changes a
// membership, so each workspace's standing is read once per request.
struct PushTarget {
  std::string user_id;
  std::string default_workspace;  // personal, else the first readable, else empty
  std::map<std::string, Standing, std::less<>> standings;
  // The last change number this push took. The counter row is bumped on the
  // first write only and later numbers are counted here, so a push of many
  // writes touches the counter twice (store_revision before the commit).
  std::optional<std::int64_t> revision;
  // The first number this push took, while `revision` holds one: the push's
  // numbers run from it to `revision` with none of anyone else's between.
  std::int64_t first_revision = 0;
  // The statements every operation of a kind runs, taken from the
  // connection's cache once per request rather than once per operation.
  // Keyed by the address of their text, which is a constant of the program.
  std::vector<std::pair<const char*, store::Statement>> held;
  // The stored copies of the request's time entries, sorted by id, read in a
  // few statements instead of one each. Each is good for the first
  // operation on its id only: that one may change the row.
  std::vector<EarlyRead> early;
};
// Reads the stored copies of the operations' time entries into `early`, in
// the request's transaction before its first write. A failed read leaves
// `early` empty, and each operation then reads its own row.
void read_stored_entries(const LockedDatabase& db, PushTarget& target, std::span<const SyncOperation> operations);

// The push's statement for the text (a program constant), reset and without
// bindings; the caller resets it again after use (see with_held).
Result<store::Statement*> held_statement(const LockedDatabase& db, PushTarget& target, std::string_view sql);

// Runs `use` on the push's held statement for `sql`, then resets it and
// clears its bindings: it is never left stepping or pointing into a payload.
template <class Use>
auto with_held(const LockedDatabase& db, PushTarget& target, std::string_view sql, Use&& use)
    -> decltype(use(std::declval<store::Statement&>())) {
  store::Statement* statement = TH_TRY(held_statement(db, target, sql));
  auto result = use(*statement);
  statement->reset();
  statement->clear_bindings();
  return result;
}

// A held statement's parameters are NULL until bound (it comes without
// bindings and goes back without them), so a NULL value needs no call.
template <class T>
Status bind_unless_null(store::Statement& statement, int index, const T& value) {
  return statement.bind_one(index, value, store::BindLifetime::borrow);
}
template <class T>
Status bind_unless_null(store::Statement& statement, int index, const std::optional<T>& value) {
  if (!value) return {};
  return statement.bind_one(index, *value, store::BindLifetime::borrow);
}

template <class... Args>
Result<std::int64_t> execute_held(const LockedDatabase& db, PushTarget& target, std::string_view sql,
                                  const Args&... args) {
  return with_held(db, target, sql, [&](store::Statement& statement) -> Result<std::int64_t> {
    int index = 0;
    Status status;
    ((status = status ? bind_unless_null(statement, ++index, args) : std::move(status)), ...);
    TH_TRY_VOID(status);
    return statement.run();
  });
}
// The next change number for a write of this push.
Result<std::int64_t> take_revision(const LockedDatabase& db, PushTarget& target);
// Stores the last number taken as the counter's value; nothing when none was taken.
Status store_revision(const LockedDatabase& db, const PushTarget& target);
// The caller's standing in the workspace, read on first use in the push.
Result<Standing> push_standing(const LockedDatabase& db, PushTarget& target, std::string_view workspace_id);
// Who may be named an entry's maker in a team workspace: its owner or a member.
bool may_make_entries(const Standing& standing);
// New rows: the owner or a member of a team workspace, the owner of a personal one.
bool may_create(const Standing& standing);
// Stored rows: a team's owner every row, a member only rows they created, an
// observer or a former member none; a personal workspace only its owner.
bool may_change(const Standing& standing, std::string_view creator, std::string_view user_id);

// The text of every rights refusal of a push.
inline constexpr std::string_view kForbidden = "forbidden";
// The refusal of a project whose client the server does not have: the desktop
// sends the client again. Earlier desktops look for "client_id_fkey" in the
// reason, so the reason keeps that text; the code is what is compared.
inline constexpr std::string_view kMissingClient = "missing_client";
inline constexpr std::string_view kMissingClientReason = "client_id_fkey: the project's client is not on the server";

// The refusals of an entry's maker, its change request and its times.
inline constexpr std::string_view kMakerNotMember =
    "created_by must name an owner or a member of the entry's workspace";
// Sent with it: the desktop tells the person whose entries wait, and why.
inline constexpr std::string_view kMakerNotMemberCode = "maker_not_member";
inline constexpr std::string_view kRequestNotPushers = "a new entry's change request must be the pusher's own";
inline constexpr std::string_view kEndsBeforeStart = "end_time lies before start_time";
inline constexpr std::string_view kStartNotInstant = "start_time is not an RFC 3339 time";
inline constexpr std::string_view kEndNotInstant = "end_time is not an RFC 3339 time";

// `table` is "clients", "projects" or "tags".
Result<WriteOutcome> upsert_reference(const LockedDatabase& db, PushTarget& target, std::string_view table,
                                      const SyncOperation& operation);
Result<WriteOutcome> write_time_entry(const LockedDatabase& db, PushTarget& target, const SyncOperation& operation);
Result<WriteOutcome> write_settings(const LockedDatabase& db, PushTarget& target, const SyncOperation& operation);

// A change request, its withdrawal or its resolution: it moves the entry's
// three request fields alone, and a content write never moves them.
bool is_request_change(const SyncOperation& operation);

// A delete travels as action "delete" or as a payload whose "deleted_at" is a
// non-empty text; either way it only marks the stored row.
bool is_delete(const SyncOperation& operation);

}  // namespace th::server::detail
