// The sync cycle's steps in their fixed order, and the status it leaves behind.
#include "sync/cycle.hpp"

#include <charconv>
#include <map>
#include <set>

#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/pull_merge.hpp"
#include "store/resync.hpp"
#include "store/snapshots.hpp"
#include "store/sync_bookkeeping.hpp"
#include "store/sync_queue.hpp"
#include "store/wal_checkpointer.hpp"
#include "store/workspace_adoption.hpp"
#include "store/workspaces.hpp"
#include "sync/answers.hpp"
#include "sync/detail/page_fetcher.hpp"
#include "sync/push.hpp"

namespace th::sync {
namespace {

// The cycle's log is checkpointed in the background more often than the
// store's usual threshold: the pull ends with a truncating checkpoint the
// cycle waits for, which then finds less left to copy.
constexpr int kCycleCheckpointPages = 250;

struct WorkspaceRefresh {
  std::set<std::string> server_ids;
  std::vector<std::string> removed;
  bool changed = false;
};

std::string route(const std::string& base, std::string_view path) {
  return base.empty() ? std::string() : base + std::string(path);
}

// Equal apart from the time of the last change, which moves without anything the user sees.
bool same_but_stamp(records::RemoteWorkspace a, const records::RemoteWorkspace& b) {
  a.updated_at = b.updated_at;
  return a == b;
}

// The workspace list refresh. Every failure here is dropped: the cycle goes
// on without renames when the list could not be fetched.
WorkspaceRefresh refresh_workspaces(store::Connection& db, const WorkerContext& context, const std::string& base,
                                    const std::string& user_id) {
  WorkspaceRefresh refresh;
  std::map<std::string, records::RemoteWorkspace> before;
  if (auto cached = store::load_workspaces(db, user_id)) {
    for (records::RemoteWorkspace& workspace : *cached) before.emplace(workspace.id, std::move(workspace));
  }
  auto answer = send_with_renewal(context, server_call(Method::get, route(base, "/workspaces")));
  if (!answer) return refresh;
  auto list = read_json_answer<records::WorkspaceList>(*answer);
  if (!list || list->workspaces.empty()) return refresh;

  (void)store::adopt_into_personal_workspace(db, user_id, list->workspaces);
  for (const records::RemoteWorkspace& workspace : list->workspaces) refresh.server_ids.insert(workspace.id);

  // Without a second read nothing is deleted on its account.
  auto cached = store::load_workspaces(db, user_id);
  if (!cached) return refresh;
  std::set<std::string> after;
  for (const records::RemoteWorkspace& workspace : *cached) {
    after.insert(workspace.id);
    // A role, name, colour, archive or settings change is a change of the list
    // too: the interface takes the user's role and the rights it shows from it.
    auto earlier = before.find(workspace.id);
    if (earlier == before.end() || !same_but_stamp(earlier->second, workspace)) refresh.changed = true;
  }
  for (const auto& [id, workspace] : before) {
    if (after.contains(id)) {
      continue;
    }
    refresh.changed = true;
    if (workspace.is_personal) continue;  // a personal workspace's data is never deleted here
    refresh.removed.push_back(workspace.name);
    (void)store::delete_workspace_data(db, user_id, id);
  }
  return refresh;
}

// Renames the server has not taken yet; a failed one waits for a later cycle.
void send_pending_renames(store::Connection& db, const WorkerContext& context, const std::string& base,
                          const std::string& user_id, const std::set<std::string>& server_ids) {
  auto updates = store::load_workspace_updates(db, user_id);
  if (!updates) return;
  for (const store::PendingWorkspaceUpdate& update : *updates) {
    if (!server_ids.contains(update.workspace_id)) continue;
    json::Value body{{"name", update.name}};
    if (!update.color.empty()) body["color"] = update.color;
    const std::string url = route(base, "/workspaces/" + path_segment(update.workspace_id));
    if (send_with_renewal(context, server_call(Method::patch, url, body))) {
      (void)store::drop_workspace_update(db, user_id, update.workspace_id);
    }
  }
}

struct PullOutcome {
  std::int64_t merged = 0;
  std::string pulled_at;
};

// Pulls pages until the server says there is no more, or the cursor stops
// moving. The pages are fetched, and mostly read, ahead on the fetcher's
// thread while this one merges them in order, each in a transaction of its
// own; a page asked with any other cursor than the read page before it gives
// is dropped and asked again. A failed request, read or merge ends the pull
// with that page's error, and the pages fetched meanwhile are dropped unmerged.
Result<PullOutcome> pull_pages(store::Connection& db, const WorkerContext& context, const std::string& base,
                               const std::string& user_id, const std::string& active,
                               const std::vector<RevisionRange>& own_writes) {
  // This cycle's own pushed rows are not fetched back: they are stored here as sent.
  std::int64_t since =
      past_own_writes(TH_TRY(store::load_last_revision(db, user_id, active)).value_or(0), own_writes);
  std::optional<std::string> server_time;
  PullOutcome outcome;
  {
    detail::PageFetcher fetcher(context, base, active, since);
    for (;;) {
      const records::PullResponse page = TH_TRY(fetcher.take().page);
      const bool moved = page.revision && *page.revision > since;
      const std::int64_t next = moved ? *page.revision : since;
      const bool more = moved && page.has_more;
      if (more) fetcher.follow(next);
      outcome.merged += TH_TRY(store::apply_pull_page(db, user_id, page));
      if (page.server_time) server_time = page.server_time;
      since = next;
      if (!more) break;
    }
  }
  TH_TRY_VOID(store::store_last_revision(db, user_id, active, since));
  outcome.pulled_at = server_time ? *server_time : db.now();
  TH_TRY_VOID(store::store_last_pull_at(db, user_id, outcome.pulled_at));
  store::checkpoint_wal(db);
  return outcome;
}

// The task notifications: dropped on any failure; an unacknowledged list is still shown.
void take_notifications(const WorkerContext& context,
                        store::Guarded<std::vector<records::TaskNotification>>& buffer) {
  auto fetched = fetch_notifications(context);
  if (!fetched || fetched->empty()) return;
  std::vector<std::string> ids;
  ids.reserve(fetched->size());
  for (const records::TaskNotification& notification : *fetched) ids.push_back(notification.id);
  (void)ack_notifications(context, ids);
  auto locked = buffer.lock();
  if (locked.poisoned()) return;
  for (records::TaskNotification& notification : *fetched) locked->push_back(std::move(notification));
}

}  // namespace

std::optional<std::int64_t> next_pull_cursor(std::string_view text, std::int64_t since) {
  constexpr std::string_view kMore = "\"has_more\":true}";
  constexpr std::string_view kRevision = "\"revision\":";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  if (!text.ends_with(kMore)) return std::nullopt;
  text.remove_suffix(kMore.size());
  if (!text.ends_with(',')) return std::nullopt;
  text.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= '0' && text[text.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || !text.substr(0, text.size() - digits).ends_with(kRevision)) return std::nullopt;
  std::int64_t revision = 0;
  const char* first = text.data() + text.size() - digits;
  auto [end, error] = std::from_chars(first, text.data() + text.size(), revision);
  if (error != std::errc() || end != text.data() + text.size() || revision <= since) return std::nullopt;
  return revision;
}

std::string pull_url(std::string_view api_base, std::int64_t since, std::string_view workspace_id) {
  std::string url(api_base);
  url += "/sync/pull?since_revision=";
  json::append_integer(url, since);
  if (!workspace_id.empty()) url += "&workspace_id=" + path_segment(workspace_id);
  return url;
}

Status run_sync_cycle(const WorkerContext& context, store::Guarded<records::SyncStatus>& status,
                      const std::filesystem::path& db_path, const std::string& user_id,
                      store::Guarded<std::vector<records::TaskNotification>>& notifications) {
  store::Connection db = TH_TRY(store::open_database(db_path));
  // The push's queue removals and the pull's merges commit without syncing
  // the file for a checkpoint; it stops (before the connection closes) when
  // the cycle returns.
  store::WalCheckpointer checkpointer = store::WalCheckpointer::start(db, kCycleCheckpointPages);
  {
    auto locked = status.lock();
    locked->syncing = true;
    locked->last_error.reset();
    locked->online = true;
    locked->needs_login = false;
    ++locked->cycles;
  }
  TH_TRY_VOID(store::queue_unsynced_references(db, user_id));

  const std::string base = sync_api_base(context);
  WorkspaceRefresh refresh = refresh_workspaces(db, context, base, user_id);
  send_pending_renames(db, context, base, user_id, refresh.server_ids);

  const std::string active = TH_TRY(store::resolve_active_workspace(db, user_id)).value_or("");
  const std::string default_workspace = TH_TRY(store::load_personal_workspace_id(db, user_id)).value_or(active);

  std::vector<RevisionRange> own_writes;
  const PushCounts pushed = TH_TRY(push_sync_queue(db, context, status, user_id, default_workspace, &own_writes));
  const PullOutcome pulled = TH_TRY(pull_pages(db, context, base, user_id, active, own_writes));
  take_notifications(context, notifications);

  auto count = store::count_queue(db, user_id);
  const std::string now = db.now();
  auto locked = status.lock();
  locked->online = true;
  locked->syncing = false;
  locked->needs_login = false;
  locked->pending = count ? *count : 0;
  locked->progress_done = pushed.applied + pushed.rejected;
  locked->progress_total = locked->progress_done;
  locked->last_error.reset();
  // Changes the server did not keep are gone from this device too (it shows
  // the server's copies): that is said, not left for the user to discover.
  if (pushed.overruled > 0) {
    std::string count;
    json::append_integer(count, pushed.overruled);
    locked->last_error = state::tr_args("sync.changes_refused", {{"n", count}});
  }
  locked->last_applied = pushed.applied;
  locked->last_rejected = pushed.rejected;
  locked->last_push = now;
  locked->last_pull = pulled.pulled_at;
  locked->pull_merged = pulled.merged;
  if (pulled.merged > 0) ++locked->pull_merged_rev;
  // The removed names go with the revision they raised: a later cycle that leaves the list as it
  // was keeps them, so an interface that reads the status only now and then still sees them.
  if (refresh.changed) {
    ++locked->workspaces_rev;
    locked->workspaces_removed = std::move(refresh.removed);
  }
  return {};
}

}  // namespace th::sync
