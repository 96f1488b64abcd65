// Timer commands: start (stopping what still runs), stop with the midnight split, and the running entries.
#include <algorithm>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/detail/handlers.hpp"
#include "records/base/ids.hpp"
#include "records/text/text.hpp"
#include "records/time/periods.hpp"
#include "records/time/time.hpp"
#include "records/time_entry.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"

namespace th::commands::detail {
namespace {

using records::StopResult;
using records::TimeEntry;

// Replaces a stopped entry that crossed a UTC midnight by its two day parts.
// One transaction: the tombstone and both parts land together or not at all,
// so a failure never leaves the tracked time deleted without its parts.
Result<std::vector<std::string>> split_stopped_entry(store::Connection& db, std::string_view user_id,
                                                     const TimeEntry& stopped,
                                                     const std::vector<records::Segment>& segments,
                                                     records::Instant split_now) {
  store::Transaction transaction = TH_TRY(store::Transaction::begin(db));
  TH_TRY_VOID(store::soft_delete_entry_row(db, user_id, stopped.id));
  const std::string stamp = records::timestamp_text(split_now);
  std::vector<std::string> ids;
  for (const records::Segment& segment : segments) {
    TimeEntry part = stopped;
    part.id = records::new_record_id();
    part.user_id = std::string(user_id);
    part.start_time = records::timestamp_text(segment.start);
    part.end_time = records::timestamp_text(segment.end);
    part.updated_at = stamp;
    part.split_from_id = stopped.id;
    part.version = 1;
    part.is_running = false;
    part.fix_requested = false;
    part.fix_request_text.reset();
    part.fix_requested_by.reset();
    part.tags.clear();
    TH_TRY_VOID(store::insert_entry_row(db, part));
    TH_TRY_VOID(store::link_entry_tag(db, part.id, stopped.tags));
    ids.push_back(part.id);
  }
  TH_TRY_VOID(transaction.commit());
  return ids;
}

// What a running entry whose start does not read as an instant does to the
// stop: it is stopped either way and never split.
enum class UnreadableStart {
  ends_the_stop,     // the stop ends with the parse error, as stop_timer reports it
  leaves_it_unsplit  // the stop goes on to the next entry, so a start is not blocked by it
};

// Stops every running entry of the user in scope, newest first, splitting
// those that crossed a UTC midnight. Runs inside the caller's store lock.
Result<StopResult> stop_running_timers(store::Connection& db, std::string_view user_id,
                                       UnreadableStart unreadable = UnreadableStart::ends_the_stop) {
  std::optional<std::string> first_stopped;
  std::optional<std::string> note;
  std::vector<std::string> split_ids;
  std::set<std::string> seen;
  for (;;) {
    auto running = store::load_running_entry(db, user_id);
    if (!running) return fail(std::move(running).error());
    // The same entry found twice would mean the stop did not take: end
    // rather than loop on it.
    if (!*running || seen.contains((*running)->id)) break;
    const TimeEntry entry = std::move(**running);
    seen.insert(entry.id);

    const records::Instant stopped_at = db.clock().now();
    auto stopped = store::stop_running_entry(db, user_id);
    if (!stopped) return fail(std::move(stopped).error());
    if (!first_stopped) first_stopped = entry.id;
    if (!*stopped) continue;

    auto start = records::parse_rfc3339(entry.start_time);
    if (!start && unreadable == UnreadableStart::leaves_it_unsplit) continue;
    if (!start) return fail(std::move(start).error());
    // The store ended it at its start: the person hears why it shows no time.
    if (*start > stopped_at && !note) note = state::tr("sync.stop_at_start");
    const records::Instant split_now = std::max(db.clock().now(), *start);
    const std::vector<records::Segment> segments = records::split_at_midnight(*start, split_now);
    if (segments.size() < 2) continue;
    auto parts = split_stopped_entry(db, user_id, entry, segments, split_now);
    if (!parts) return fail(std::move(parts).error());
    split_ids.insert(split_ids.end(), parts->begin(), parts->end());
  }
  if (!first_stopped) return fail_text(state::tr("error.no_running_timer"));
  return StopResult{*first_stopped, std::move(split_ids), std::move(note)};
}

// The answer is the new id, as every caller has read it; the page asks for
// the started entry instead, so it needs no second round trip to show it.
enum class StartAnswer { id, entry };

Result<StartAnswer> start_answer_arg(const Call& call) {
  const std::optional<std::string> wanted = TH_TRY(arg<std::optional<std::string>>(call, "answer"));
  if (!wanted || *wanted == "id") return StartAnswer::id;
  if (*wanted == "entry") return StartAnswer::entry;
  return fail(json::invalid_args_error("answer", call.name, Error::message("expected \"id\" or \"entry\"")));
}

struct StartArgs {
  std::string user_id;
  std::string task;
  std::optional<std::string> description;
  std::optional<std::string> project_id;
  std::optional<std::string> client_ref_id;
  std::vector<std::string> tag_ids;
  std::optional<bool> billable;
  std::optional<double> billable_rate;
  std::optional<std::string> billing_mode;
  std::optional<std::string> currency;
  std::optional<std::string> continued_from_id;
  StartAnswer answer_with = StartAnswer::id;
};

Answer start_timer(state::AppState& state, const StartArgs& a) {
  const std::string task(records::trim_unicode_white_space(a.task));
  if (task.empty()) return failure(state::tr("error.task_required"));
  return with_store(state, [&](store::Connection& db) -> Answer {
    // One write for the stop of what runs, the new row and its tag links: a
    // failure anywhere rolls all of it back, so the previous timer still runs
    // and no half-made entry or queued operation stays behind.
    auto transaction = store::Transaction::begin_write(db);
    if (!transaction) return failure(transaction.error());
    auto running = store::load_running_entry(db, a.user_id);
    if (!running) return failure(running.error());
    if (*running) {
      auto stopped = stop_running_timers(db, a.user_id, UnreadableStart::leaves_it_unsplit);
      if (!stopped) return failure(stopped.error());
      running = store::load_running_entry(db, a.user_id);
      if (!running) return failure(running.error());
      if (*running) return failure(state::tr("error.timer_already_running"));
    }
    const std::string now = db.now();
    TimeEntry entry;
    entry.id = records::new_record_id();
    entry.user_id = a.user_id;
    entry.project_id = a.project_id;
    entry.task = task;
    entry.description = unless_blank(a.description);
    entry.start_time = now;
    entry.is_billable = a.billable.value_or(false);
    entry.is_running = true;
    entry.billable_rate = a.billable_rate;
    entry.billing_mode = unless_blank(a.billing_mode);
    entry.currency = unless_blank(a.currency);
    entry.continued_from_id = unless_blank(a.continued_from_id);
    entry.client_id = state.client_id;
    entry.client_ref_id = unless_blank(a.client_ref_id);
    entry.version = 1;
    entry.updated_at = now;
    if (auto inserted = store::insert_entry_row(db, entry); !inserted) return failure(inserted.error());
    if (auto linked = store::link_entry_tag(db, entry.id, a.tag_ids); !linked) return failure(linked.error());
    // The entry as stored (workspace, creator, tags in their stored order).
    std::optional<TimeEntry> started;
    if (a.answer_with == StartAnswer::entry) {
      auto loaded = store::load_entry(db, a.user_id, entry.id);
      if (!loaded) return failure(loaded.error());
      started = std::move(*loaded);
    }
    if (auto committed = transaction->commit(); !committed) return failure(committed.error());
    if (started) return answer(*started);
    return answer(entry.id);
  });
}

}  // namespace

Result<Body> prepare_start_timer(const Call& call) {
  StartArgs a;
  a.user_id = TH_TRY(arg<std::string>(call, "userId"));
  a.task = TH_TRY(arg<std::string>(call, "task"));
  a.description = TH_TRY(arg<std::optional<std::string>>(call, "description"));
  records::drop_nul_characters(a.task);
  records::drop_nul_characters(a.description);
  a.project_id = TH_TRY(arg<std::optional<std::string>>(call, "projectId"));
  a.client_ref_id = TH_TRY(arg<std::optional<std::string>>(call, "clientRefId"));
  a.tag_ids = TH_TRY(arg<std::vector<std::string>>(call, "tagIds"));
  a.billable = TH_TRY(arg<std::optional<bool>>(call, "billable"));
  a.billable_rate = TH_TRY(arg<std::optional<double>>(call, "billableRate"));
  a.billing_mode = TH_TRY(arg<std::optional<std::string>>(call, "billingMode"));
  a.currency = TH_TRY(arg<std::optional<std::string>>(call, "currency"));
  a.continued_from_id = TH_TRY(arg<std::optional<std::string>>(call, "continuedFromId"));
  a.answer_with = TH_TRY(start_answer_arg(call));
  return Body([&state = call.state, a = std::move(a)] { return start_timer(state, a); });
}

Result<Body> prepare_stop_timer(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] {
    return with_store(state, [&](store::Connection& db) -> Answer {
      auto stopped = stop_running_timers(db, user_id);
      if (!stopped) return failure(std::move(stopped).error());
      return answer(*stopped);
    });
  });
}

Result<Body> prepare_get_running_timer(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] {
    return with_store(state,
                      [&](store::Connection& db) { return answer_result(store::load_running_entry(db, user_id)); });
  });
}

Result<Body> prepare_running_entries(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] {
    return with_store(state,
                      [&](store::Connection& db) { return answer_result(store::load_running_entries(db, user_id)); });
  });
}

}  // namespace th::commands::detail
