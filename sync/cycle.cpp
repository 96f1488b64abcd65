// The sync cycle's steps in their fixed order, and the status it leaves behind.
#include "sync/cycle.hpp"

#include <algorithm>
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
#include "store/time_entries.hpp"
#include "store/wal_checkpointer.hpp"
#include "store/workspace_adoption.hpp"
#include "store/workspaces.hpp"
#include "sync/answers.hpp"
#include "sync/detail/page_fetcher.hpp"
#include "sync/push.hpp"
#include "sync/server_requests.hpp"

namespace th::sync {
namespace {

// How far past its own clock the server takes a change's stamp.
constexpr std::chrono::hours kServerStampBound{24};

// The cycle's log is checkpointed in the background more often than the
// store's usual threshold: the pull ends with a truncating checkpoint the
// cycle waits for, which then finds less left to copy.
constexpr int kCycleCheckpointPages = 250;

struct WorkspaceRefresh : WorkspaceListChange {
  std::set<std::string> server_ids;
};

// A later push of the cycle adds to the first; what waits for room is as the last one left it.
void add_later_push(PushCounts& total, PushCounts later) {
  total.applied += later.applied;
  total.rejected += later.rejected;
  total.overruled += later.overruled;
  total.waiting_for_room = later.waiting_for_room;
  for (RefusedRequest& refused : later.refused_requests) total.refused_requests.push_back(std::move(refused));
  total.kept += later.kept;
}

std::string route(const std::string& base, std::string_view path) {
  return base.empty() ? std::string() : base + std::string(path);
}

// The workspace list refresh. Every failure here is dropped: the cycle goes
// on without renames when the list could not be fetched.
WorkspaceRefresh refresh_workspaces(store::Connection& db, const WorkerContext& context, const std::string& base,
                                    const std::string& user_id) {
  WorkspaceRefresh refresh;
  std::vector<records::RemoteWorkspace> before;
  if (auto cached = store::load_workspaces(db, user_id)) before = std::move(*cached);
  auto answer = send_with_renewal(context, server_call(Method::get, route(base, "/workspaces")));
  if (!answer) return refresh;
  auto list = read_json_answer<records::WorkspaceList>(*answer);
  if (!list || list->workspaces.empty()) return refresh;
  for (const records::RemoteWorkspace& workspace : list->workspaces) refresh.server_ids.insert(workspace.id);
  if (auto change = take_workspace_list(db, user_id, before, *list)) {
    static_cast<WorkspaceListChange&>(refresh) = std::move(*change);
  }
  return refresh;
}

// Whether the server still holds all this desktop saw of it. Each start of
// the server is a run; a copy of its file put back holds only the runs of its
// own past. So the server went back when its database is another one than
// the cursors were taken from (replaced), or when it does not know the run
// last seen, or the run after that began below the highest change number
// seen (restored from a copy). Then everything of the user's own goes again
// and the pull starts from the beginning. A server without an id, or any
// failure of the question, leaves the cycle as it was: the push reports the
// failure, and the next cycle asks again.
Status check_server_origin(store::Connection& db, const WorkerContext& context, const std::string& base,
                           const std::string& user_id) {
  const std::optional<store::SyncOrigin> stored = TH_TRY(store::load_sync_origin(db, user_id));
  std::string url = route(base, "/sync/origin");
  if (stored) url += "?since_run=" + path_segment(stored->run_id);
  auto answer = send_with_renewal(context, server_call(Method::get, url));
  if (!answer || answer->status != 200) return {};
  auto value = json::parse(answer->body);
  if (!value || !value->is_object()) return {};
  const auto text = [&](const char* key) {
    auto found = value->find(key);
    return found != value->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  const auto number = [&](const char* key) -> std::optional<std::int64_t> {
    auto found = value->find(key);
    if (found == value->end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
  };
  store::SyncOrigin now{text("database_id"), text("run"), 0};
  if (now.database_id.empty() || now.run_id.empty()) return {};

  bool went_back = false;
  if (!stored) {
    // First sight of an id: only a cursor past the counter can tell.
    now.seen_revision = TH_TRY(store::highest_last_revision(db, user_id));
    went_back = now.seen_revision > number("revision").value_or(0);
  } else if (stored->database_id != now.database_id) {
    went_back = true;
  } else {
    const std::optional<std::int64_t> kept = number("kept_revision");
    went_back = !kept || *kept < stored->seen_revision;
    now.seen_revision = stored->seen_revision;
  }
  if (went_back) {
    TH_TRY_VOID(store::requeue_for_server_that_went_back(db, user_id));
    now.seen_revision = 0;
  }
  return store::store_sync_origin(db, user_id, now);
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
  // This device's clock less the server's, read off the first page that
  // carried the server's time.
  std::optional<records::Duration> clock_offset;
  // Entries of others the narrowed view took off this device.
  bool dropped = false;
};

// Pulls pages until the server says there is no more, or the cursor stops
// moving. The pages are fetched, and mostly read, ahead on the fetcher's
// threads while this one merges them in order, each in a transaction of its
// own; a page asked with any other cursor than the read page before it gives
// is dropped and asked again. A failed request, read or merge ends the pull
// with that page's error, and the pages fetched meanwhile are dropped unmerged.
Result<PullOutcome> pull_pages(store::Connection& db, const WorkerContext& context, const std::string& base,
                               const std::string& user_id, const std::string& active,
                               const std::vector<RevisionRange>& own_writes, store::PullRule rule) {
  // This cycle's own pushed rows are not fetched back: they are stored here as sent.
  std::int64_t since = past_own_writes(TH_TRY(store::load_last_revision(db, user_id, active)).value_or(0), own_writes);
  std::optional<std::string> server_time;
  PullOutcome outcome;
  // A changed visibility list sends the pull back to the start once: the
  // entries of others held here go, and the server sends what may be seen.
  bool reset = false;
  for (bool again = true; again;) {
    again = false;
    detail::PageFetcher fetcher(context, base, active, since);
    for (;;) {
      const records::PullResponse page = TH_TRY(fetcher.take().page);
      if (!outcome.clock_offset && page.server_time) {
        if (auto server_now = records::parse_rfc3339(*page.server_time)) {
          outcome.clock_offset = db.clock().now() - *server_now;
        }
      }
      if (page.visibility_reset && !reset) {
        TH_TRY_VOID(store::drop_others_entries(db, user_id, active));
        reset = true;
        outcome.dropped = true;
        again = true;
        since = 0;
        break;
      }
      const bool moved = page.revision && *page.revision > since;
      const std::int64_t next = moved ? *page.revision : since;
      const bool more = moved && page.has_more;
      if (more) fetcher.follow(next);
      outcome.merged += TH_TRY(store::apply_pull_page(db, user_id, page, rule));
      if (page.server_time) server_time = page.server_time;
      since = next;
      if (!more) break;
    }
  }
  TH_TRY_VOID(store::store_last_revision(db, user_id, active, since));
  TH_TRY_VOID(store::raise_seen_revision(db, user_id, since));
  outcome.pulled_at = server_time ? *server_time : db.now();
  TH_TRY_VOID(store::store_last_pull_at(db, user_id, outcome.pulled_at));
  store::checkpoint_wal(db);
  return outcome;
}

// The task notifications: dropped on any failure; an unacknowledged list is still shown.
void take_notifications(const WorkerContext& context, store::Guarded<std::vector<records::TaskNotification>>& buffer) {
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

// What the status says of refused rows that stay queued: entries that wait
// for their maker's membership by maker and workspace, then the rest.
std::string held_text(const std::vector<store::HeldByMaker>& held_by_maker, std::int64_t retried, bool ahead) {
  std::string text;
  std::int64_t rest = retried;
  for (const store::HeldByMaker& held : held_by_maker) {
    if (!text.empty()) text += ' ';
    const auto count = static_cast<std::uint64_t>(held.entries);
    text += held.maker.empty()
                ? state::tr_count("sync.wait_former", count, {{"workspace", held.workspace}})
                : state::tr_count("sync.wait_member", count, {{"member", held.maker}, {"workspace", held.workspace}});
    rest -= held.rows;
  }
  if (rest > 0) {
    if (!text.empty()) text += ' ';
    text += state::tr_count(ahead ? "sync.changes_held_clock" : "sync.changes_held", static_cast<std::uint64_t>(rest));
  }
  return text;
}

}  // namespace

std::optional<std::string> clock_note(std::optional<records::Duration> offset) {
  using namespace std::chrono;
  if (!offset) return std::nullopt;
  const records::Duration apart = *offset < records::Duration::zero() ? -*offset : *offset;
  if (apart <= minutes(1)) return std::nullopt;
  // The largest unit, to the nearest one, so the text reads as a person
  // would say it: nearly three days are three days, not two.
  const auto nearest = [apart](auto unit) {
    return static_cast<std::uint64_t>(
        floor<decltype(unit)>(apart + duration_cast<records::Duration>(unit) / 2).count());
  };
  std::string amount;
  if (const std::uint64_t in_hours = nearest(hours(1)); in_hours >= 24) {
    amount = state::tr_count("sync.clock_days", nearest(days(1)));
  } else if (const std::uint64_t in_minutes = nearest(minutes(1)); in_minutes >= 60) {
    amount = state::tr_count("sync.clock_hours", in_hours);
  } else {
    amount = state::tr_count("sync.clock_minutes", in_minutes);
  }
  return state::tr_args(*offset > records::Duration::zero() ? "sync.clock_ahead" : "sync.clock_behind",
                        {{"dur", amount}});
}

namespace {

// What a text, or the start of one, says of the cursor.
struct CursorScan {
  bool decided = false;  // both members read, or one that rules out a next page
  std::optional<std::int64_t> cursor;
};

// One pass over the text that only tells strings and nesting apart, so the
// page's own two members are found wherever the server puts them and a row's
// text that looks like them is passed over. A start of a text (`whole` false)
// stops undecided at a member its end cuts off.
CursorScan scan_pull_cursor(std::string_view text, std::int64_t since, bool whole) {
  constexpr std::string_view kMore = "\"has_more\":";
  constexpr std::string_view kTrue = "true";
  constexpr std::string_view kRevision = "\"revision\":";
  const auto cut_off = [whole](std::string_view rest, std::string_view expected) {
    return !whole && rest.size() < expected.size() && expected.starts_with(rest);
  };
  std::optional<bool> more;
  bool revision_read = false;
  std::optional<std::int64_t> revision;  // when the member read is a cursor at all
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (depth == 1) {
        const std::string_view rest = text.substr(i);
        if (cut_off(rest, kMore) || cut_off(rest, kRevision)) return {};
        if (!more && rest.starts_with(kMore)) {
          const std::string_view value = rest.substr(kMore.size());
          if (cut_off(value, kTrue)) return {};
          more = value.starts_with(kTrue);
        }
        if (!revision_read && rest.starts_with(kRevision)) {
          const char* first = rest.data() + kRevision.size();
          const char* last = rest.data() + rest.size();
          std::int64_t value = 0;
          auto [end, error] = std::from_chars(first, last, value);
          if (end == last && !whole) return {};  // more digits may follow
          const bool number =
              error == std::errc() && end != first && *first != '-' && (end == last || *end == ',' || *end == '}');
          revision_read = true;
          if (number) revision = value;
        }
        if (more && (!*more || revision_read)) break;
      }
      // Past the string: an escaped quote does not end it.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  CursorScan scan;
  scan.decided = whole || (more && (!*more || revision_read));
  if (more && *more && revision && *revision > since) scan.cursor = revision;
  return scan;
}

// The start of a text the reader looks at: the members come within the first
// few hundred bytes of a page; a page led by a long list of clients is read
// for its cursor once it is whole.
constexpr std::size_t kCursorHeadBytes = 64 * 1024;

}  // namespace

std::optional<std::int64_t> next_pull_cursor(std::string_view text, std::int64_t since) {
  return scan_pull_cursor(text, since, true).cursor;
}

void PullCursorReader::add(std::string_view piece) {
  if (done_) return;
  head_.append(piece);
  const CursorScan scan = scan_pull_cursor(head_, since_, false);
  cursor_ = scan.cursor;
  if (scan.decided || head_.size() >= kCursorHeadBytes) {
    done_ = true;
    head_ = std::string();
  }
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
  // The worker runs only over a store file that opened normally.
  db.set_sync_queuing(store::SyncQueuing::on);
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
    locked->resumes_at.reset();
    locked->last_error_counts_down = false;
    ++locked->cycles;
  }
  TH_TRY_VOID(store::queue_unsynced_references(db, user_id));

  const std::string base = sync_api_base(context);
  TH_TRY_VOID(check_server_origin(db, context, base, user_id));
  WorkspaceRefresh refresh = refresh_workspaces(db, context, base, user_id);
  send_pending_renames(db, context, base, user_id, refresh.server_ids);

  const std::string active = TH_TRY(store::resolve_active_workspace(db, user_id)).value_or("");
  const std::string default_workspace = TH_TRY(store::load_personal_workspace_id(db, user_id)).value_or(active);

  std::vector<RevisionRange> own_writes;
  Result<PushCounts> push = push_sync_queue(db, context, status, user_id, default_workspace, &own_writes);
  // Batches the server took before a failure count as seen too.
  for (const RevisionRange& written : own_writes) TH_TRY_VOID(store::raise_seen_revision(db, user_id, written.last));
  PushCounts pushed = TH_TRY(std::move(push));
  // A backup restored to be kept: the pull keeps the restored rows the user
  // may change over what the server changed since, and they go out at once.
  const bool keep_restored = TH_TRY(store::keeps_restored_state(db, user_id));
  // Others' restored entries only when the user chose to undo their later work too.
  const store::PullRule restored_rule = keep_restored && TH_TRY(store::keeps_others_restored(db, user_id))
                                            ? store::PullRule::keep_local
                                            : store::PullRule::keep_own;
  const PullOutcome pulled = TH_TRY(pull_pages(db, context, base, user_id, active, own_writes,
                                               keep_restored ? restored_rule : store::PullRule::newer_wins));
  if (keep_restored) TH_TRY_VOID(store::settle_restored_state(db, user_id));
  // A team listed again whose originals of kept copies this device lacks is
  // pulled too, whichever workspace the view shows, until they are back.
  std::int64_t merged = pulled.merged;
  for (const std::string& team : TH_TRY(store::load_teams_awaiting_originals(db, user_id))) {
    if (team != active) {
      merged += TH_TRY(pull_pages(db, context, base, user_id, team, own_writes, store::PullRule::newer_wins)).merged;
    }
  }
  // A personal copy kept at a removal whose original a pull brought back
  // goes, so the work is there once; the page is told as for a pull.
  const std::int64_t folded = TH_TRY(store::fold_copies_into_returned_originals(db, user_id));
  // Either goes out at once.
  if (keep_restored || folded > 0) {
    std::vector<RevisionRange> resent;
    PushCounts again = TH_TRY(push_sync_queue(db, context, status, user_id, default_workspace, &resent));
    for (const RevisionRange& written : resent) TH_TRY_VOID(store::raise_seen_revision(db, user_id, written.last));
    add_later_push(pushed, std::move(again));
  }
  // Edits the server refused while this device's clock ran ahead, the clock
  // right again: they go at once, stamped past the server's time of this
  // pull, rather than waiting until its clock passes their old stamps.
  if (!TH_TRY(store::load_entries_refused_ahead(db, user_id, kStampAheadReason, store::push_clock(db))).empty()) {
    std::vector<RevisionRange> resent;
    PushCounts again = TH_TRY(push_sync_queue(db, context, status, user_id, default_workspace, &resent,
                                              PushMode::pipelined, pulled.pulled_at));
    for (const RevisionRange& written : resent) TH_TRY_VOID(store::raise_seen_revision(db, user_id, written.last));
    add_later_push(pushed, std::move(again));
  }
  // The team's rows are pulled as the server keeps them; then the view goes
  // where the timer runs on, as after a removal, so it can be seen and stopped.
  if (refresh.follow_timer_to) (void)store::store_active_workspace(db, user_id, *refresh.follow_timer_to);
  take_notifications(context, notifications);

  auto count = store::count_queue(db, user_id);
  const std::int64_t retried = store::count_retried_queue(db, user_id, kForbiddenReason).value_or(0);
  // Held rows stamped further past the server's clock than it takes: the
  // cause is a clock, and the status says so.
  std::int64_t ahead = 0;
  if (retried > 0) {
    const records::Instant server_now = db.clock().now() - pulled.clock_offset.value_or(records::Duration::zero());
    ahead = store::count_retried_queue_stamped_after(db, user_id, kForbiddenReason,
                                                     records::timestamp_text(server_now + kServerStampBound))
                .value_or(0);
  }
  // Of those, entries waiting for their maker to be a member again, named.
  const std::vector<store::HeldByMaker> held_by_maker =
      retried > 0
          ? store::count_held_by_maker(db, user_id, kMakerNotMemberCode).value_or(std::vector<store::HeldByMaker>{})
          : std::vector<store::HeldByMaker>{};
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
  if (pushed.waiting_for_room > 0) {
    // Said before anything else: only the person can make room.
    locked->last_error = state::tr_count("sync.changes_wait_room", static_cast<std::uint64_t>(pushed.waiting_for_room));
  } else if (const std::int64_t overruled = pushed.overruled - pushed.kept + refresh.undone; overruled > 0) {
    locked->last_error = state::tr_count("sync.changes_refused", static_cast<std::uint64_t>(overruled));
  } else if (pushed.kept > 0) {
    locked->last_error = state::tr_count("sync.changes_kept", static_cast<std::uint64_t>(pushed.kept));
  } else if (retried > 0) {
    // Refused changes that stay queued are said at every cycle, not only at the first refusal.
    locked->last_error = held_text(held_by_maker, retried, ahead > 0);
  }
  locked->clock_note = clock_note(pulled.clock_offset);
  locked->last_applied = pushed.applied;
  locked->last_rejected = pushed.rejected;
  locked->last_push = now;
  locked->last_pull = pulled.pulled_at;
  locked->pull_merged = merged + folded;
  // Rows taken off the device change the list as pulled rows do; a removed
  // or narrowed team raises it with the workspace change below.
  if (locked->pull_merged > 0 || pulled.dropped) ++locked->pull_merged_rev;
  // The removed names go with the revision they raised: a later cycle that leaves the list as it
  // was keeps them, so an interface that reads the status only now and then still sees them.
  if (refresh.changed) tell_workspace_change(*locked, std::move(refresh));
  return {};
}

}  // namespace th::sync
