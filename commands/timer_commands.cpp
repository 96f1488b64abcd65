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
#include "store/entry_rights.hpp"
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

// The instant a stop ends at: the store's clock, or an earlier one the caller
// names (where an idle stretch began); never past the clock, so that no entry
// ends in the future.
records::Instant stop_instant(store::Connection& db, std::optional<records::Instant> at) {
  const records::Instant now = db.clock().now();
  return at ? std::min(*at, now) : now;
}

// Ends one running entry at `wanted` (at its start when that lies later) and
// replaces it by its day parts when it crossed a UTC midnight, adding to
// `result`. False when the entry no longer ran.
Result<bool> stop_entry(store::Connection& db, std::string_view user_id, const TimeEntry& entry,
                        records::Instant wanted, UnreadableStart unreadable, StopResult& result) {
  const records::Instant now = db.clock().now();
  auto ended = store::stop_entry_at(db, user_id, entry.id, wanted);
  if (!ended) return fail(std::move(ended).error());
  if (!*ended) return false;
  auto start = records::parse_rfc3339(entry.start_time);
  if (!start && unreadable == UnreadableStart::leaves_it_unsplit) return true;
  if (!start) return fail(std::move(start).error());
  // Started ahead of this clock, so ended at its start: the person hears why
  // it shows no time.
  if (*start > now && !result.note) result.note = state::tr("sync.stop_at_start");
  const std::vector<records::Segment> segments = records::split_at_midnight(*start, **ended);
  if (segments.size() < 2) return true;
  const records::Instant stamp = std::max(now, *start);
  auto parts = split_stopped_entry(db, user_id, entry, segments, stamp);
  if (!parts) return fail(std::move(parts).error());
  result.split_into.insert(result.split_into.end(), parts->begin(), parts->end());
  return true;
}

// Stops every running entry of the user in scope, newest first, splitting
// those that crossed a UTC midnight. Runs inside the caller's store lock.
Result<StopResult> stop_running_timers(store::Connection& db, std::string_view user_id,
                                       UnreadableStart unreadable = UnreadableStart::ends_the_stop,
                                       std::optional<records::Instant> at = std::nullopt) {
  StopResult result;
  bool stopped_any = false;
  std::set<std::string> seen;
  for (;;) {
    auto running = store::load_running_entry(db, user_id);
    if (!running) return fail(std::move(running).error());
    // The same entry found twice would mean the stop did not take: end
    // rather than loop on it.
    if (!*running || seen.contains((*running)->id)) break;
    const TimeEntry entry = std::move(**running);
    seen.insert(entry.id);
    if (!stopped_any) result.entry_id = entry.id;
    stopped_any = true;
    TH_TRY(stop_entry(db, user_id, entry, stop_instant(db, at), unreadable, result));
  }
  if (!stopped_any) return fail_text(state::tr("error.no_running_timer"));
  return result;
}

// Stops the one running entry named, the user's or, with the right to change
// it, another member's, as the entry commands judge that right.
Result<StopResult> stop_named_entry(store::Connection& db, std::string_view user_id, std::string_view entry_id,
                                    std::optional<records::Instant> at) {
  if (TH_TRY(store::entry_right(db, user_id, entry_id)) != store::EntryRight::change) {
    return fail_text(state::tr("error.entry_forbidden"));
  }
  const std::optional<TimeEntry> entry = TH_TRY(store::load_entry(db, user_id, entry_id));
  StopResult result;
  result.entry_id = std::string(entry_id);
  if (!entry ||
      !TH_TRY(stop_entry(db, user_id, *entry, stop_instant(db, at), UnreadableStart::ends_the_stop, result))) {
    return fail_text(state::tr("error.no_running_timer"));
  }
  return result;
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
  // The one entry to stop, when not every running one of the user's; the
  // instant to end at, when not now.
  std::optional<std::string> entry_id = TH_TRY(arg<std::optional<std::string>>(call, "entryId"));
  std::optional<records::Instant> at;
  if (auto text = TH_TRY(arg<std::optional<std::string>>(call, "at"))) {
    auto instant = records::parse_rfc3339(*text);
    if (!instant) return fail(json::invalid_args_error("at", call.name, std::move(instant).error()));
    at = *instant;
  }
  return Body([&state = call.state, user_id = std::move(user_id), entry_id = std::move(entry_id), at] {
    return with_store(state, [&](store::Connection& db) -> Answer {
      auto stopped = entry_id ? stop_named_entry(db, user_id, *entry_id, at)
                              : stop_running_timers(db, user_id, UnreadableStart::ends_the_stop, at);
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
