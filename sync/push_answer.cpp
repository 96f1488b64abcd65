// The answer of a pushed batch on the queue: rows removed, recorded or replaced by the server's copy, refused requests kept.
#include "sync/push.hpp"

#include <map>
#include <set>

#include "store/pull_merge.hpp"
#include "store/resync.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "store/workspace_adoption.hpp"

namespace th::sync {
namespace {

// The payload's text "id", as the operation was sent.
std::optional<std::string> sent_id(const SentOperation& operation) {
  if (!operation.payload.is_object()) return std::nullopt;
  auto found = operation.payload.find("id");
  if (found == operation.payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

template <class Row>
const Row* kept_row(const std::vector<Row>& rows, std::string_view id) {
  for (const Row& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Takes the server's copy the answer carries for the refused operation's
// record in place of the local row. None when it carries none; else whether
// the local row held a change the server did not keep.
Result<std::optional<bool>> take_server_copy(store::Connection& db, std::string_view user_id,
                                             const SentOperation& operation, const records::PushResponse& answer) {
  if (!answer.kept) return std::optional<bool>{};
  const records::PullResponse& kept = *answer.kept;
  if (operation.entity_type == "time_entry") {
    const records::RemoteEntry* entry = kept_row(kept.time_entries, operation.entry_id);
    if (entry == nullptr || operation.entry_id.empty()) return std::optional<bool>{};
    return std::optional<bool>(TH_TRY(store::take_server_entry(db, user_id, *entry)));
  }
  const std::optional<std::string> id = sent_id(operation);
  if (!id) return std::optional<bool>{};
  const std::pair<std::string_view, const std::vector<records::RemoteRef>*> tables[] = {
      {"client", &kept.clients}, {"project", &kept.projects}, {"tag", &kept.tags}};
  for (const auto& [type, rows] : tables) {
    if (operation.entity_type != type) continue;
    const records::RemoteRef* record = kept_row(*rows, *id);
    if (record == nullptr) return std::optional<bool>{};
    const std::string_view table = type == "client" ? "clients" : type == "project" ? "projects" : "tags";
    return std::optional<bool>(TH_TRY(store::take_server_reference(db, user_id, table, *record)));
  }
  return std::optional<bool>{};
}

// The user's entry, changed here, was handed to someone else meanwhile: the
// server refuses the change and sends the entry as the new maker has it. The
// change is not thrown away: it becomes the user's own copy in their personal
// workspace, queued, before the server's copy replaces the row here. Whether
// a copy was kept.
Result<bool> keep_change_of_handed_entry(store::Connection& db, std::string_view user_id,
                                         const SentOperation& operation, const records::Rejection& rejection,
                                         const records::PushResponse& answer) {
  if (operation.entity_type != "time_entry" || rejection.reason != kForbiddenReason || !answer.kept) return false;
  if (operation.action != "create" && operation.action != "update") return false;
  const records::RemoteEntry* entry = kept_row(answer.kept->time_entries, operation.entry_id);
  if (entry == nullptr || !entry->created_by || entry->created_by->empty() || *entry->created_by == user_id) {
    return false;
  }
  return TH_TRY(store::keep_entry_in_personal_workspace(db, user_id, operation.entry_id)).has_value();
}

// A client, project or tag whose create the server refused as not the sender's to make, and of
// which it sent no copy, is none the server keeps: it leaves this device rather than go on
// filtering lists and waiting in the queue. Whether it went.
Result<bool> drop_refused_create(store::Connection& db, std::string_view user_id, const SentOperation& operation,
                                 const records::Rejection& rejection) {
  if (operation.action != "create" || rejection.reason != kForbiddenReason) return false;
  const std::optional<std::string> id = sent_id(operation);
  if (!id) return false;
  const std::string_view table = operation.entity_type == "client"    ? "clients"
                                 : operation.entity_type == "project" ? "projects"
                                 : operation.entity_type == "tag"     ? "tags"
                                                                      : "";
  if (table.empty()) return false;
  return store::drop_refused_reference(db, user_id, table, *id);
}

}  // namespace

Result<PushCounts> apply_push_answer(store::Connection& db, std::string_view user_id,
                                     const std::vector<SentOperation>& batch, const records::PushResponse& answer) {
  std::map<std::int64_t, const SentOperation*> sent;
  for (const SentOperation& operation : batch) sent.emplace(operation.id, &operation);
  std::set<std::int64_t> handled;
  // Only a row of this batch, and only once: an answer naming anything else
  // must not remove or mark a row it was never sent.
  auto take = [&](std::string_view text) -> const SentOperation* {
    auto id = parse_operation_id(text);
    if (!id) return nullptr;
    auto found = sent.find(*id);
    if (found == sent.end() || !handled.insert(*id).second) return nullptr;
    return found->second;
  };

  PushCounts counts;
  std::vector<std::int64_t> done;
  bool client_flagged = false;
  for (const std::string& id : answer.applied) {
    if (const SentOperation* operation = take(id)) {
      done.push_back(operation->id);
      ++counts.applied;
    }
  }
  for (const records::Rejection& rejection : answer.rejected) {
    const SentOperation* operation = take(rejection.id);
    if (operation == nullptr) continue;
    if (TH_TRY(keep_change_of_handed_entry(db, user_id, *operation, rejection, answer))) ++counts.kept;
    // A request the server did not take is not held: the ask leaves the
    // entry and the row the queue, and its text is kept in the store, to be
    // told once and offered when the person asks again, whenever the page
    // next looks. Taken back before the server's copy replaces the row,
    // which would leave nothing of the ask to keep.
    const bool refused_request =
        rejection.reason == kForbiddenReason && operation->action == "fix_request" && !operation->entry_id.empty();
    if (refused_request) {
      std::optional<std::string> asked = TH_TRY(store::take_back_own_request(db, user_id, operation->entry_id));
      TH_TRY_VOID(store::keep_refused_request(db, user_id, operation->entry_id, asked.value_or(std::string())));
      counts.refused_requests.push_back({operation->entry_id, asked.value_or(std::string())});
    }
    // What the device shows becomes what the server keeps, in this cycle:
    // for a refused request, the server's request fields (without a copy,
    // the pull brings them).
    std::optional<bool> overruled = TH_TRY(take_server_copy(db, user_id, *operation, answer));
    if (!overruled && TH_TRY(drop_refused_create(db, user_id, *operation, rejection))) overruled = true;
    // The refused request is told as such; it lost no change of the entry's.
    if (refused_request) overruled = false;
    if (overruled && *overruled) ++counts.overruled;
    // The server's reasons and codes are tokens: compared whole, never searched.
    if (overruled || rejection.reason == "last-write-wins") {
      done.push_back(operation->id);
    } else {
      if (operation->entity_type == "project" && rejection.code == "missing_client" && operation->payload.is_object()) {
        auto client = operation->payload.find("client_id");
        if (client != operation->payload.end() && client->is_string()) {
          // A failure here only delays the client to a later refusal.
          client_flagged =
              store::flag_client_unsynced(db, client->get<std::string>(), user_id).has_value() || client_flagged;
        }
      }
      // Kept as its code where the status and the queue list name the cause from it.
      const bool coded = rejection.code == kMakerNotMemberCode;
      TH_TRY_VOID(store::record_push_failure(db, operation->id, coded ? rejection.code : rejection.reason));
    }
    ++counts.rejected;
  }
  TH_TRY_VOID(store::remove_queue_items(db, done));
  // Queued now, so that marking the pushed references sent at the end of this
  // push does not take the flag back before the next cycle sends the client.
  if (client_flagged) (void)store::queue_unsynced_references(db, user_id);
  return counts;
}

Result<std::vector<records::TaskNotification>> take_refused_request_notices(store::Connection& db,
                                                                            std::string_view user_id) {
  std::vector<records::TaskNotification> notes;
  for (const store::RefusedRequest& refused : TH_TRY(store::take_untold_refused_requests(db, user_id))) {
    auto loaded = store::load_entry(db, user_id, refused.entry_id);
    // An entry gone meanwhile has nothing left to ask about.
    if (!loaded || !*loaded) continue;
    const std::optional<records::TimeEntry>& entry = *loaded;
    const bool open = entry->fix_requested && entry->fix_requested_by && *entry->fix_requested_by != user_id;
    records::TaskNotification note;
    note.id = "refused-request-" + refused.entry_id + "-" + refused.refused_at;
    note.workspace_id = entry->workspace_id.value_or("");
    note.actor_user_id = open ? *entry->fix_requested_by : std::string(user_id);
    note.kind = "fix_request_refused";
    note.text = entry->task;
    note.data = json::Value{{"another_open", open}, {"text", refused.text}};
    note.entry_id = refused.entry_id;
    notes.push_back(std::move(note));
  }
  return notes;
}

}  // namespace th::sync
