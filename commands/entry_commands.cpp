// Time-entry commands: lists (plain and priced), recent tasks, tags, edits, archive, delete, fix requests, period count and bulk delete.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/detail/handlers.hpp"
#include "exchange/report.hpp"
#include "records/payments.hpp"
#include "records/results.hpp"
#include "records/text/text.hpp"
#include "records/time_entry.hpp"
#include "store/entry_lists.hpp"
#include "store/entry_rights.hpp"
#include "store/references.hpp"
#include "store/time_entries.hpp"
#include "store/user_settings.hpp"

namespace th::commands::detail {
namespace {

using records::TimeEntry;

// The lists keep no recent-task list longer than this, and never ask for none.
constexpr std::int64_t kDefaultRecentTasks = 100;
constexpr std::int64_t kMaxRecentTasks = 1000;

struct ListArgs {
  std::string user_id;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> preset;
};

Result<ListArgs> list_args(const Call& call) {
  ListArgs a;
  a.user_id = TH_TRY(arg<std::string>(call, "userId"));
  a.from = TH_TRY(arg<std::optional<std::string>>(call, "from"));
  a.to = TH_TRY(arg<std::optional<std::string>>(call, "to"));
  a.preset = TH_TRY(arg<std::optional<std::string>>(call, "preset"));
  return a;
}

// The listed entries of the arguments' range.
Result<std::vector<TimeEntry>> listed_entries(store::Connection& db, const ListArgs& a) {
  auto bounds = exchange::resolve_list_range(db, a.user_id, a.preset, a.from, a.to, db.clock().now());
  if (!bounds) return std::unexpected(std::move(bounds).error());
  auto entries = store::load_entries_in_range(db, a.user_id, bounds->from, bounds->to);
  if (!entries) return fail(std::move(entries).error());
  return std::move(*entries);
}

Answer list_priced(store::Connection& db, const ListArgs& a) {
  auto entries = listed_entries(db, a);
  if (!entries) return failure(std::move(entries).error());
  auto settings = store::load_user_settings(db, a.user_id);
  if (!settings) return failure(settings.error());
  auto projects = store::load_projects(db, a.user_id, store::Archived::include);
  if (!projects) return failure(projects.error());

  const records::ProjectSeconds totals = records::project_seconds_of(*entries);
  const records::Instant now = db.clock().now();
  // Projects by id, looked up once per entry; the first of a repeated id wins.
  std::unordered_map<std::string_view, const records::Project*> project_by_id;
  project_by_id.reserve(projects->size());
  for (const records::Project& p : *projects) project_by_id.emplace(p.id, &p);
  std::vector<records::PricedEntry> priced;
  priced.reserve(entries->size());
  for (TimeEntry& entry : *entries) {
    const records::Project* project = nullptr;
    if (entry.project_id) {
      auto found = project_by_id.find(*entry.project_id);
      if (found != project_by_id.end()) project = found->second;
    }
    // A running entry, or one whose times do not read, is priced up to now.
    const records::Instant start = records::parse_rfc3339(entry.start_time).value_or(now);
    records::Instant end = now;
    if (entry.end_time) end = records::parse_rfc3339(*entry.end_time).value_or(now);
    std::optional<double> payment = records::entry_payment(entry, project, totals, *settings, start, end);
    priced.push_back({std::move(entry), payment});
  }
  return answer(priced);
}

// The changing commands of one entry of one user.
struct EntryRef {
  std::string user_id;
  std::string entry_id;
};

Result<EntryRef> entry_ref(const Call& call) {
  EntryRef ref;
  ref.user_id = TH_TRY(arg<std::string>(call, "userId"));
  ref.entry_id = TH_TRY(arg<std::string>(call, "entryId"));
  return ref;
}

// Whether the user's right over the entry reaches `needed`; a refusal is the
// answer's text, and nothing is written or queued.
Result<bool> may(store::Connection& db, std::string_view user_id, std::string_view entry_id, store::EntryRight needed) {
  const store::EntryRight right = TH_TRY(store::entry_right(db, user_id, entry_id));
  return right == store::EntryRight::change || right == needed;
}

// Runs one store write under the lock, once the user's right over the entry
// is checked, and answers null.
template <class Write>
Body guarded_write(state::AppState& state, std::string user_id, std::string entry_id, store::EntryRight needed,
                   Write write) {
  return Body([&state, user_id = std::move(user_id), entry_id = std::move(entry_id), needed, write = std::move(write)] {
    return with_store(state, [&](store::Connection& db) -> Answer {
      auto allowed = may(db, user_id, entry_id, needed);
      if (!allowed) return failure(allowed.error());
      if (!*allowed) return failure(state::tr("error.entry_forbidden"));
      return answer_result(write(db));
    });
  });
}

struct PeriodArgs {
  std::string user_id;
  std::string preset;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
};

Result<PeriodArgs> period_args(const Call& call) {
  PeriodArgs a;
  a.user_id = TH_TRY(arg<std::string>(call, "userId"));
  a.preset = TH_TRY(arg<std::string>(call, "preset"));
  a.start_date = TH_TRY(arg<std::optional<std::string>>(call, "startDate"));
  a.end_date = TH_TRY(arg<std::optional<std::string>>(call, "endDate"));
  return a;
}

Result<records::Period> period_of(store::Connection& db, const PeriodArgs& a) {
  return exchange::period_from_args(db, a.user_id, a.preset, a.start_date, a.end_date, db.clock().now());
}

// Every this many deletions the channel hears how far the bulk delete got.
constexpr std::uint64_t kBulkProgressStep = 25;

// Whose entries of a period a count or bulk delete takes.
enum class Whose {
  deletable,  // every entry the user may delete
  own,        // of those, the ones the user made
  others,     // of those, the ones other members made (an owner's only)
};

// The entries of the period the user may delete, narrowed to `whose`, in the list's order.
Result<std::vector<TimeEntry>> period_entries(store::Connection& db, const PeriodArgs& a, Whose whose) {
  auto period = period_of(db, a);
  if (!period) return fail(std::move(period).error());
  auto entries = store::load_entries_in_range(db, a.user_id, records::timestamp_text(period->start),
                                              records::timestamp_text(period->end));
  if (!entries) return fail(std::move(entries).error());
  const store::EntryRights rights = TH_TRY(store::EntryRights::load(db, a.user_id));
  std::erase_if(*entries, [&](const TimeEntry& entry) {
    if (rights.of(entry) != store::EntryRight::change) return true;
    if (whose == Whose::own) return rights.is_others(entry);
    if (whose == Whose::others) return !rights.is_others(entry);
    return false;
  });
  return std::move(*entries);
}

Answer bulk_delete(const ProgressSink& progress, store::Connection& db, const PeriodArgs& a, bool include_others) {
  auto entries = period_entries(db, a, include_others ? Whose::deletable : Whose::own);
  if (!entries) return failure(std::move(entries).error());
  records::ProgressCounts counts{0, entries->size()};
  send_progress(progress, counts);
  for (const TimeEntry& entry : *entries) {
    if (auto deleted = store::soft_delete_entry_row(db, a.user_id, entry.id); !deleted) {
      return failure(deleted.error());
    }
    ++counts.processed;
    if (counts.processed % kBulkProgressStep == 0) send_progress(progress, counts);
  }
  send_progress(progress, counts);
  return answer(counts.processed);
}

// The page asks for the same list again after every change, and a list's
// text is megabytes: growing it by doubling copies it and touches twice its
// pages. The last answer's size, with some room, sizes the next one; an
// answer far smaller than its room (a day after a year) gives the rest back,
// which costs a copy of the small text only.
//
// A speed device kept by measurement (commands_bench, 100,000 rows, machine
// load about 10 on 15 cores, runs alternating): without it the month's list
// through dispatch ran at 1.00x to 1.79x the raw query (median 1.40x over
// eleven runs, three of them past the 1.5x target); with it at 0.88x to 1.56x
// (median 1.00x over eight runs, one past). Dropping it is these two calls in
// prepare_list_time_entries.
class ListAnswerRoom {
 public:
  std::string new_text() const {
    std::string text;
    const std::size_t last = last_size_.load(std::memory_order_relaxed);
    text.reserve(last + last / 8);
    return text;
  }
  void fit(std::string& text) {
    last_size_.store(text.size(), std::memory_order_relaxed);
    if (text.capacity() > 2 * text.size() + kSlack) text.shrink_to_fit();
  }

 private:
  static constexpr std::size_t kSlack = std::size_t{1} << 20;
  std::atomic<std::size_t> last_size_{0};
};

ListAnswerRoom list_answer_room;

}  // namespace

Result<Body> prepare_list_time_entries(const Call& call) {
  ListArgs a = TH_TRY(list_args(call));
  return Body([&state = call.state, a = std::move(a)] {
    return with_store(state, [&](store::Connection& db) -> Answer {
      auto bounds = exchange::resolve_list_range(db, a.user_id, a.preset, a.from, a.to, db.clock().now());
      if (!bounds) return failure(std::move(bounds).error());
      // Each row goes straight from the statement into the answer's text,
      // the compact array a Writer would make of the entries.
      std::string text = list_answer_room.new_text();
      text += '[';
      bool first = true;
      auto walked =
          store::for_each_entry_in_range(db, a.user_id, bounds->from, bounds->to, [&](TimeEntry& entry) -> Status {
            if (!first) text += ',';
            first = false;
            records::write_time_entry_json(entry, text);
            return {};
          });
      if (!walked) return failure(walked.error());
      text += ']';
      list_answer_room.fit(text);
      return text;
    });
  });
}

Result<Body> prepare_list_time_entries_priced(const Call& call) {
  ListArgs a = TH_TRY(list_args(call));
  return Body([&state = call.state, a = std::move(a)] {
    return with_store(state, [&](store::Connection& db) { return list_priced(db, a); });
  });
}

Result<Body> prepare_list_recent_tasks(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  const std::optional<std::int64_t> limit = TH_TRY(arg<std::optional<std::int64_t>>(call, "limit"));
  const std::int64_t count = limit ? std::clamp<std::int64_t>(*limit, 1, kMaxRecentTasks) : kDefaultRecentTasks;
  return Body([&state = call.state, user_id = std::move(user_id), count] {
    return with_store(
        state, [&](store::Connection& db) { return answer_result(store::load_recent_tasks(db, user_id, count)); });
  });
}

Result<Body> prepare_last_task_meta(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string task(records::trim_unicode_white_space(TH_TRY(arg<std::string>(call, "task"))));
  return Body([&state = call.state, user_id = std::move(user_id), task = std::move(task)] {
    return with_store(
        state, [&](store::Connection& db) { return answer_result(store::load_last_task_meta(db, user_id, task)); });
  });
}

Result<Body> prepare_list_entry_tags(const Call& call) {
  std::string entry_id = TH_TRY(arg<std::string>(call, "entryId"));
  return Body([&state = call.state, entry_id = std::move(entry_id)] {
    return with_store(state,
                      [&](store::Connection& db) { return answer_result(store::load_entry_tag_ids(db, entry_id)); });
  });
}

Result<Body> prepare_set_entry_tags(const Call& call) {
  std::string entry_id = TH_TRY(arg<std::string>(call, "entryId"));
  std::vector<std::string> tag_ids = TH_TRY(arg<std::vector<std::string>>(call, "tagIds"));
  // The command names no user; the tags of an entry the current user may not
  // change stay as they are, since the next push of the entry would carry them.
  std::string user_id = state::current_user_id(call.state);
  std::string id = entry_id;
  return guarded_write(call.state, std::move(user_id), std::move(id), store::EntryRight::change,
                       [entry_id = std::move(entry_id), tag_ids = std::move(tag_ids)](store::Connection& db) {
                         return store::replace_entry_tags(db, entry_id, tag_ids);
                       });
}

Result<Body> prepare_update_time_entry(const Call& call) {
  TimeEntry entry = TH_TRY(arg(call, "entry", json::reader_for<TimeEntry>()));
  records::drop_nul_characters(entry.task);
  records::drop_nul_characters(entry.description);
  return Body([&state = call.state, entry = std::move(entry)] {
    if (records::is_unicode_blank(entry.task)) return failure(state::tr("error.task_required"));
    return with_store(state, [&](store::Connection& db) -> Answer {
      auto allowed = may(db, entry.user_id, entry.id, store::EntryRight::change);
      if (!allowed) return failure(allowed.error());
      if (!*allowed) return failure(state::tr("error.entry_forbidden"));
      return answer_result(store::update_entry_row(db, entry));
    });
  });
}

Result<Body> prepare_delete_time_entry(const Call& call) {
  EntryRef ref = TH_TRY(entry_ref(call));
  return guarded_write(call.state, ref.user_id, ref.entry_id, store::EntryRight::change, [ref](store::Connection& db) {
    return store::soft_delete_entry_row(db, ref.user_id, ref.entry_id);
  });
}

Result<Body> prepare_set_entry_archived(const Call& call) {
  EntryRef ref = TH_TRY(entry_ref(call));
  const bool archived = TH_TRY(arg<bool>(call, "archived"));
  return guarded_write(call.state, ref.user_id, ref.entry_id, store::EntryRight::change,
                       [ref, archived](store::Connection& db) {
                         return store::store_entry_archived(db, ref.user_id, ref.entry_id, archived);
                       });
}

Result<Body> prepare_request_entry_fix(const Call& call) {
  EntryRef ref = TH_TRY(entry_ref(call));
  std::string text = TH_TRY(arg<std::string>(call, "text"));
  records::drop_nul_characters(text);
  return Body([&state = call.state, ref = std::move(ref), text = std::move(text)] {
    if (records::is_unicode_blank(text)) return failure(state::tr("error.fix_text_required"));
    return with_store(state, [&](store::Connection& db) -> Answer {
      auto allowed = may(db, ref.user_id, ref.entry_id, store::EntryRight::request_fix);
      if (!allowed) return failure(allowed.error());
      if (!*allowed) return failure(state::tr("error.entry_forbidden"));
      return answer_result(store::store_fix_request(db, ref.user_id, ref.entry_id, text));
    });
  });
}

Result<Body> prepare_refused_request_text(const Call& call) {
  EntryRef ref = TH_TRY(entry_ref(call));
  return Body([&state = call.state, ref = std::move(ref)] {
    return with_store(state, [&](store::Connection& db) {
      return answer_result(store::load_refused_request_text(db, ref.user_id, ref.entry_id));
    });
  });
}

Result<Body> prepare_discard_refused_request(const Call& call) {
  EntryRef ref = TH_TRY(entry_ref(call));
  return Body([&state = call.state, ref = std::move(ref)] {
    return with_store(state, [&](store::Connection& db) {
      return answer_result(store::drop_refused_request(db, ref.user_id, ref.entry_id));
    });
  });
}

Result<Body> prepare_resolve_entry_fix(const Call& call) {
  EntryRef ref = TH_TRY(entry_ref(call));
  const bool accept = TH_TRY(arg<bool>(call, "accept"));
  return guarded_write(call.state, ref.user_id, ref.entry_id, store::EntryRight::change,
                       [ref, accept](store::Connection& db) {
                         return store::store_fix_resolution(db, ref.user_id, ref.entry_id, accept);
                       });
}

Result<Body> prepare_cancel_entry_fix(const Call& call) {
  EntryRef ref = TH_TRY(entry_ref(call));
  return Body([&state = call.state, ref = std::move(ref)] {
    return with_store(state, [&](store::Connection& db) -> Answer {
      // A member takes back only a request they made; whoever may change the entry clears any.
      auto right = store::entry_right(db, ref.user_id, ref.entry_id);
      if (!right) return failure(right.error());
      bool allowed = *right == store::EntryRight::change;
      if (*right == store::EntryRight::request_fix) {
        auto entry = store::load_entry(db, ref.user_id, ref.entry_id);
        if (!entry) return failure(entry.error());
        allowed = *entry && (*entry)->fix_requested_by == ref.user_id;
      }
      if (!allowed) return failure(state::tr("error.entry_forbidden"));
      return answer_result(store::store_fix_cancel(db, ref.user_id, ref.entry_id));
    });
  });
}

Result<Body> prepare_count_entries_for_period(const Call& call) {
  PeriodArgs a = TH_TRY(period_args(call));
  const bool of_others = TH_TRY(arg<std::optional<bool>>(call, "ofOthers")).value_or(false);
  return Body([&state = call.state, a = std::move(a), of_others] {
    return with_store(state, [&](store::Connection& db) -> Answer {
      auto entries = period_entries(db, a, of_others ? Whose::others : Whose::deletable);
      if (!entries) return failure(std::move(entries).error());
      return answer(static_cast<std::int64_t>(entries->size()));
    });
  });
}

Result<Body> prepare_bulk_delete_period(const Call& call) {
  PeriodArgs a = TH_TRY(period_args(call));
  TH_TRY_VOID(channel_arg(call, "onProgress"));
  // Other members' entries go only when asked for in so many words.
  const bool include_others = TH_TRY(arg<std::optional<bool>>(call, "includeOthers")).value_or(false);
  return Body([&state = call.state, progress = call.progress, a = std::move(a), include_others] {
    return with_store(state, [&](store::Connection& db) { return bulk_delete(progress, db, a, include_others); });
  });
}

}  // namespace th::commands::detail
