// The entry list's steps: bounds, filters, the tally, the window, pricing, the stacks' summaries, the answer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchange/list_view.hpp"
#include "exchange/report.hpp"
#include "records/json/json.hpp"
#include "records/payments.hpp"
#include "records/references.hpp"
#include "records/time/time.hpp"
#include "records/time_entry.hpp"
#include "state/messages.hpp"
#include "store/entry_digests.hpp"
#include "store/references.hpp"
#include "store/user_settings.hpp"

namespace th::exchange {
namespace {

using store::EntryDigest;
using store::EntryDigests;

// An open stack never shows more entries than this.
constexpr std::size_t kStackEntriesShown = 100;

// Which text numbers a filter list lets through; an empty or absent list lets everything through.
class IdFilter {
 public:
  IdFilter(const EntryDigests& digests, const std::optional<std::vector<std::string>>& ids) {
    if (!ids || ids->empty()) return;
    active_ = true;
    for (const std::string& id : *ids) {
      if (id == kNoneId) {
        numbers_.push_back(0);
      } else if (auto number = digests.find(id); number && *number != 0) {
        numbers_.push_back(*number);
      }
    }
    std::sort(numbers_.begin(), numbers_.end());
  }
  bool active() const { return active_; }
  bool admits(std::uint32_t number) const {
    return !active_ || std::binary_search(numbers_.begin(), numbers_.end(), number);
  }

 private:
  bool active_ = false;
  std::vector<std::uint32_t> numbers_;
};

// Tags pass when one of the entry's tags is listed, or it has none and the list holds the none id.
class TagFilter {
 public:
  TagFilter(const EntryDigests& digests, const std::optional<std::vector<std::string>>& ids)
      : digests_(digests), ids_(digests, ids), verdicts_(ids_.active() ? digests.texts.size() : 0, kUnknown) {}
  bool admits(std::uint32_t tag_set) {
    if (!ids_.active()) return true;
    signed char& verdict = verdicts_[tag_set];
    if (verdict == kUnknown) {
      bool pass = tag_set == 0 ? ids_.admits(0) : false;
      for (std::uint32_t tag : digests_.tag_members[tag_set]) pass = pass || ids_.admits(tag);
      verdict = pass ? 1 : 0;
    }
    return verdict == 1;
  }

 private:
  static constexpr signed char kUnknown = -1;
  const EntryDigests& digests_;
  IdFilter ids_;
  std::vector<signed char> verdicts_;
};

std::int64_t duration_ns(const EntryDigest& row, records::Instant now) {
  if (!row.start_read) return 0;
  const records::Instant end = row.end ? *row.end : now;
  return std::max<std::int64_t>(0, (end - row.start).count());
}

// The period of an entry's start in the page's zone, as one number per period
// (days since 1970 for days and for weeks' Mondays, months since year 0,
// years); none for a start that does not read.
constexpr std::int64_t kNoPeriod = INT64_MIN;

// The local day of every digest row in one zone, kept for the digest it was made for: a filter
// change groups the same rows again. Used under the store lock only.
struct LocalDays {
  std::shared_ptr<const EntryDigests> digests;
  std::string zone;
  std::vector<std::int32_t> days;
};

const std::vector<std::int32_t>& local_days(const std::shared_ptr<const EntryDigests>& digests,
                                            const records::Zone& zone, std::string_view zone_text) {
  static LocalDays kept;
  if (kept.digests == digests && kept.zone == zone_text) return kept.days;
  kept.days.assign(digests->rows.size(), 0);
  for (std::size_t i = 0; i < digests->rows.size(); ++i) {
    const EntryDigest& row = digests->rows[i];
    if (!row.start_read) continue;
    kept.days[i] =
        static_cast<std::int32_t>(std::chrono::floor<std::chrono::days>(row.start.time_since_epoch() +
                                                                        std::chrono::seconds{zone.offset_at(row.start)})
                                      .count());
  }
  kept.digests = digests;
  kept.zone = std::string(zone_text);
  return kept.days;
}

std::int64_t period_number(const EntryDigest& row, std::int32_t local_day, std::string_view grouping) {
  if (!row.start_read) return kNoPeriod;
  const std::chrono::days local{local_day};
  const std::int64_t day = local_day;
  if (grouping == "week") {
    const unsigned weekday = std::chrono::weekday{std::chrono::sys_days{local}}.c_encoding();  // 0 is Sunday
    return day - static_cast<std::int64_t>((weekday + 6) % 7);
  }
  if (grouping == "month" || grouping == "year") {
    const std::chrono::year_month_day date{std::chrono::sys_days{local}};
    const std::int64_t year = static_cast<int>(date.year());
    if (grouping == "year") return year;
    return year * 12 + static_cast<unsigned>(date.month()) - 1;
  }
  return day;
}

std::string two_digits(unsigned n) {
  return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}
std::string four_digits(int n) {
  std::string text = std::to_string(n);
  return text.size() < 4 ? std::string(4 - text.size(), '0') + text : text;
}

// The page's period key: "YYYY-MM-DD" for days and weeks (their Monday), "YYYY-MM", "YYYY".
std::string period_key(std::int64_t number, std::string_view grouping) {
  if (number == kNoPeriod) return {};
  if (grouping == "year") return four_digits(static_cast<int>(number));
  if (grouping == "month") {
    const std::int64_t year = number >= 0 ? number / 12 : (number - 11) / 12;
    return four_digits(static_cast<int>(year)) + "-" + two_digits(static_cast<unsigned>(number - year * 12 + 1));
  }
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{number}}};
  return four_digits(static_cast<int>(date.year())) + "-" + two_digits(static_cast<unsigned>(date.month())) + "-" +
         two_digits(static_cast<unsigned>(date.day()));
}

struct StackKey {
  std::int64_t period;
  std::uint32_t task, description, project, client, tags;
  bool operator==(const StackKey&) const = default;
};

struct StackKeyHash {
  std::size_t operator()(const StackKey& k) const {
    std::uint64_t h = static_cast<std::uint64_t>(k.period) * 0x9E3779B97F4A7C15ull;
    for (std::uint32_t part : {k.task, k.description, k.project, k.client, k.tags}) {
      h ^= part + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};

struct Stack {
  StackKey key{};
  std::vector<std::uint32_t> rows;  // digest rows, newest start first
  std::int64_t total_ns = 0;
  std::int64_t running = 0;  // entries not archived that still run
  records::Instant latest = records::Instant::min();
  bool archived = true;
  bool focus = false;
};

struct Group {
  std::int64_t period = 0;
  std::int64_t total_ns = 0;
  std::int64_t running = 0;
  std::vector<std::uint32_t> stacks;  // into the stack table
};

std::int64_t ms_of(std::int64_t ns) { return ns / 1'000'000; }
std::int64_t ms_of(records::Instant instant) { return ms_of(instant.time_since_epoch().count()); }

// The period's bounds as instants: an absent bound is open.
struct Bounds {
  std::optional<records::Instant> low;
  std::optional<records::Instant> high;

  // With a bound, a start that does not read is outside it.
  bool contain(const EntryDigest& row) const {
    if (!low && !high) return true;
    if (!row.start_read) return false;
    if (low && row.start < *low) return false;
    return !high || row.start < *high;
  }
};

// An absent bound is open; one that does not read is none of either.
std::optional<std::optional<records::Instant>> bound_of(const std::optional<std::string>& text) {
  if (!text) return std::optional<records::Instant>{};
  auto instant = records::parse_rfc3339(*text);
  if (!instant) return std::nullopt;
  return std::optional<records::Instant>(*instant);
}

// The page's filters over the digest rows.
struct ViewFilters {
  ViewFilters(const EntryDigests& digests, const ListViewRequest& a)
      : projects(digests, a.project_ids),
        clients(digests, a.client_ids),
        members(digests, a.member_ids),
        tags(digests, a.tag_ids) {}
  bool admit(const EntryDigest& row) {
    return projects.admits(row.project) && clients.admits(row.client) && members.admits(row.creator) &&
           tags.admits(row.tags);
  }
  IdFilter projects, clients, members;
  TagFilter tags;
};

// The shown rows stacked and grouped by period as they come, newest first.
class Stacking {
 public:
  explicit Stacking(std::size_t rows) { stack_of_.reserve(rows / 2 + 16); }

  void add(std::uint32_t index, const EntryDigest& row, std::int64_t period, std::int64_t duration, bool running,
           bool focus) {
    // One period follows another, so the group is looked up when it changes.
    if (groups.empty() || period != current_period_) {
      auto [group_at, new_group] = group_of_.try_emplace(period, static_cast<std::uint32_t>(groups.size()));
      if (new_group) groups.emplace_back().period = period;
      current_period_ = period;
      current_group_ = group_at->second;
    }
    Group& group = groups[current_group_];
    const StackKey key{period, row.task, row.description, row.project, row.client, row.tags};
    auto [stack_at, new_stack] = stack_of_.try_emplace(key, static_cast<std::uint32_t>(stacks.size()));
    if (new_stack) {
      stacks.emplace_back().key = key;
      group.stacks.push_back(stack_at->second);
    }
    Stack& stack = stacks[stack_at->second];
    stack.rows.push_back(index);
    stack.total_ns += duration;
    group.total_ns += duration;
    if (running) {
      ++stack.running;
      ++group.running;
    }
    if (!row.archived) stack.archived = false;
    if (row.start_read && row.start > stack.latest) stack.latest = row.start;
    if (focus) stack.focus = true;
  }

  // Within a group the stack that started last comes first; ties keep their order.
  void order() {
    for (Group& group : groups) {
      std::stable_sort(group.stacks.begin(), group.stacks.end(),
                       [&](std::uint32_t x, std::uint32_t y) { return stacks[x].latest > stacks[y].latest; });
    }
  }

  std::vector<Stack> stacks;
  std::vector<Group> groups;

 private:
  std::unordered_map<StackKey, std::uint32_t, StackKeyHash> stack_of_;
  std::unordered_map<std::int64_t, std::uint32_t> group_of_;
  std::int64_t current_period_ = kNoPeriod;
  std::uint32_t current_group_ = 0;
};

// What the walk over the period's rows finds: the summary line's counts and
// totals, the stacks, and each project's seconds (the base of the budgets'
// shares, from every entry of the period whatever the filters say).
struct Tally {
  explicit Tally(std::size_t rows) : stacking(rows) {}
  std::int64_t count = 0;
  std::int64_t period_count = 0;  // before the filters: what a filtered list says it holds of
  std::int64_t total_ns = 0;
  std::int64_t running = 0;
  std::unordered_map<std::uint32_t, std::int64_t> project_seconds;
  Stacking stacking;
};

Tally tally(const EntryDigests& digests, const std::vector<std::int32_t>& days, const ListViewRequest& a,
            const Bounds& bounds, ViewFilters& filters, records::Instant now) {
  Tally t(digests.rows.size());
  for (std::uint32_t index = 0; index < digests.rows.size(); ++index) {
    const EntryDigest& row = digests.rows[index];
    if (!bounds.contain(row)) continue;
    ++t.period_count;
    if (row.billable && row.end && row.project != 0) {
      t.project_seconds[row.project] +=
          std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(*row.end - row.start).count());
    }
    if (!filters.admit(row)) continue;
    ++t.count;
    const std::int64_t duration = row.archived ? 0 : duration_ns(row, now);
    t.total_ns += duration;
    const bool counts_running = row.running && !row.end && !row.archived;
    if (counts_running) ++t.running;
    if (row.archived && !a.archived) continue;
    t.stacking.add(index, row, period_number(row, days[index], a.grouping), duration, counts_running,
                   a.focus_entry_id && row.id == *a.focus_entry_id);
  }
  t.stacking.order();
  return t;
}

// The page's window of the list's stacks, and where the focused one stands in the whole list.
struct Window {
  std::vector<std::uint32_t> stacks;
  std::optional<std::int64_t> focus;
  std::int64_t total_stacks = 0;
};

Window window_of(const Stacking& stacking, std::int64_t offset, std::int64_t limit) {
  Window window;
  std::int64_t& position = window.total_stacks;
  for (const Group& group : stacking.groups) {
    for (std::uint32_t stack : group.stacks) {
      if (position >= offset && position < offset + limit) window.stacks.push_back(stack);
      if (stacking.stacks[stack].focus) window.focus = position;
      ++position;
    }
  }
  return window;
}

// Prices entries by the same rule as the priced list: the user's settings, the
// projects' rates and budgets, each budget shared over the period's seconds.
class Pricing {
 public:
  static Result<Pricing> load(store::Connection& db, std::string_view user_id, const EntryDigests& digests,
                              const Tally& tally, records::Instant now) {
    Pricing pricing(digests, now);
    pricing.settings_ = TH_TRY(store::load_user_settings(db, user_id));
    pricing.projects_ = TH_TRY(store::load_projects(db, user_id, store::Archived::include));
    // The views stay good when the pricing moves: the projects' buffer moves with their vector.
    for (const records::Project& p : pricing.projects_) pricing.project_by_id_.emplace(p.id, &p);
    for (const auto& [project, seconds] : tally.project_seconds) pricing.budgets_base_[digests.text(project)] = seconds;
    return pricing;
  }

  // A digest row's payment, none when it is not billable.
  std::optional<double> of(const EntryDigest& row) {
    if (!row.billable) return std::nullopt;
    scratch_.is_billable = true;
    scratch_.billing_mode = optional_text(row.billing_mode);
    scratch_.billable_rate = row.billable_rate;
    scratch_.project_id = optional_text(row.project);
    const records::Instant start = row.start_read ? row.start : now_;
    return records::entry_payment(scratch_, project_named(scratch_.project_id), budgets_base_, settings_, start,
                                  row.end.value_or(now_));
  }

  std::optional<double> of(const records::TimeEntry& entry) const {
    const records::Instant start = records::parse_rfc3339(entry.start_time).value_or(now_);
    records::Instant end = now_;
    if (entry.end_time) end = records::parse_rfc3339(*entry.end_time).value_or(now_);
    return records::entry_payment(entry, project_named(entry.project_id), budgets_base_, settings_, start, end);
  }

 private:
  Pricing(const EntryDigests& digests, records::Instant now) : digests_(digests), now_(now) {}

  const records::Project* project_named(const std::optional<std::string>& id) const {
    if (!id) return nullptr;
    auto found = project_by_id_.find(*id);
    return found == project_by_id_.end() ? nullptr : found->second;
  }
  std::optional<std::string> optional_text(std::uint32_t number) const {
    return number == 0 ? std::optional<std::string>{} : std::optional<std::string>(digests_.text(number));
  }

  const EntryDigests& digests_;
  records::Instant now_;
  records::UserSettings settings_;
  std::vector<records::Project> projects_;
  std::unordered_map<std::string_view, const records::Project*> project_by_id_;
  records::ProjectSeconds budgets_base_;
  records::TimeEntry scratch_;
};

// What a stack's line shows of all its entries.
struct StackSummary {
  double payment = 0;
  records::Instant first_start = records::Instant::max();
  records::Instant last_end = records::Instant::min();
  std::vector<std::string> performers;
  std::int64_t fix_requests = 0;
};

StackSummary summarize(const Stack& stack, const EntryDigests& digests, Pricing& pricing) {
  StackSummary s;
  for (std::uint32_t row_index : stack.rows) {
    const EntryDigest& row = digests.rows[row_index];
    if (row.fix_requested) ++s.fix_requests;
    if (!row.archived) s.payment += pricing.of(row).value_or(0);
    if (row.start_read) {
      s.first_start = std::min(s.first_start, row.start);
      s.last_end = std::max(s.last_end, row.start);
    }
    if (row.end) s.last_end = std::max(s.last_end, *row.end);
    if (row.creator != 0) {
      const std::string& creator = digests.text(row.creator);
      if (std::find(s.performers.begin(), s.performers.end(), creator) == s.performers.end()) {
        s.performers.push_back(creator);
      }
    }
  }
  return s;
}

// The page's key of a stack: its period and the parts of its entries' key, joined by U+0001.
std::string page_key(const Stack& stack, const EntryDigests& digests, std::string_view grouping) {
  std::string key = period_key(stack.key.period, grouping);
  for (std::uint32_t part :
       {stack.key.task, stack.key.description, stack.key.project, stack.key.client, stack.key.tags}) {
    key += '\x01';
    key += digests.text(part);
  }
  return key;
}

// The entries a stack shows in full, newest first: an open one up to
// kStackEntriesShown, a closed one its newest.
Result<std::vector<records::TimeEntry>> shown_entries(store::Connection& db, const ListViewRequest& a,
                                                      const EntryDigests& digests, const Stack& stack, bool open) {
  const std::size_t shown = open ? kStackEntriesShown : 1;
  std::vector<std::string_view> ids;
  for (std::uint32_t row : stack.rows) {
    if (ids.size() == shown) break;
    ids.push_back(digests.rows[row].id);
  }
  return store::load_entries_by_ids(db, a.user_id, ids);
}

std::optional<std::int64_t> ms_unless(records::Instant instant, records::Instant none) {
  return instant == none ? std::nullopt : std::optional<std::int64_t>(ms_of(instant));
}

void write_groups(json::Writer& w, const Stacking& stacking, std::string_view grouping) {
  w.begin_array();
  for (const Group& group : stacking.groups) {
    w.begin_object();
    w.key("key").string(period_key(group.period, grouping));
    w.key("running").integer(group.running);
    w.key("stacks").integer(static_cast<std::int64_t>(group.stacks.size()));
    w.key("total_ms").integer(ms_of(group.total_ns));
    w.end_object();
  }
  w.end_array();
}

// One stack's line of the answer: what the stack's own line shows and its
// entries shown in full, each priced as it is written (and moved out).
struct StackLine {
  const Stack& stack;
  std::string_view key;  // the page's (see page_key)
  std::string_view grouping;
  const StackSummary& summary;
  std::vector<records::TimeEntry>& entries;
  const Pricing& pricing;
};

void write_stack(json::Writer& w, const StackLine& line) {
  const Stack& stack = line.stack;
  const StackSummary& summary = line.summary;
  w.begin_object();
  w.key("archived").boolean(stack.archived);
  w.key("count").integer(static_cast<std::int64_t>(stack.rows.size()));
  w.key("end").optional_integer(ms_unless(summary.last_end, records::Instant::min()));
  w.key("entries").begin_array();
  for (records::TimeEntry& entry : line.entries) {
    const std::optional<double> priced = line.pricing.of(entry);
    records::write_json(w, records::PricedEntry{std::move(entry), priced});
  }
  w.end_array();
  w.key("fix_requests").integer(summary.fix_requests);
  w.key("group").string(period_key(stack.key.period, line.grouping));
  w.key("key").string(line.key);
  w.key("latest").optional_integer(ms_unless(stack.latest, records::Instant::min()));
  // The rows are each in their currency's unit already; this only clears the
  // float noise of their sum, at the finest unit (thousandths), so a dinar
  // total keeps its last digit.
  w.key("payment").floating(std::round(summary.payment * 1000.0) / 1000.0);
  w.key("performers").strings(summary.performers);
  w.key("running").integer(stack.running);
  w.key("start").optional_integer(ms_unless(summary.first_start, records::Instant::max()));
  w.key("total_ms").integer(ms_of(stack.total_ns));
  w.end_object();
}

}  // namespace

Result<std::string> list_entry_view(store::Connection& db, const ListViewRequest& a) {
  const records::Instant now = db.clock().now();
  auto range = resolve_list_range(db, a.user_id, a.preset, a.from, a.to, now);
  if (!range) return std::unexpected(std::move(range).error());
  auto low = bound_of(range->from);
  auto high = bound_of(range->to);
  if (!low || !high) return fail_text(state::tr("error.invalid_date"));
  auto loaded = store::load_entry_digests(db, a.user_id, store::DigestRange{range->from, range->to});
  if (!loaded) return fail(std::move(loaded).error());
  const EntryDigests& digests = **loaded;
  const records::Zone zone = records::parse_timezone(a.time_zone);

  ViewFilters filters(digests, a);
  const Tally t = tally(digests, local_days(*loaded, zone, a.time_zone), a, Bounds{*low, *high}, filters, now);
  const Window window = window_of(t.stacking, a.offset, a.limit);
  auto pricing = Pricing::load(db, a.user_id, digests, t, now);
  if (!pricing) return fail(std::move(pricing).error());

  std::vector<std::string> open_stacks = a.open_stacks;
  std::sort(open_stacks.begin(), open_stacks.end());

  json::Writer w;
  w.begin_object();
  w.key("as_of").integer(ms_of(now));
  w.key("count").integer(t.count);
  w.key("focus").optional_integer(window.focus);
  w.key("groups");
  write_groups(w, t.stacking, a.grouping);
  w.key("offset").integer(a.offset);
  w.key("period_count").integer(t.period_count);
  w.key("running").integer(t.running);
  w.key("stacks").begin_array();
  for (std::uint32_t index : window.stacks) {
    const Stack& stack = t.stacking.stacks[index];
    const std::string key = page_key(stack, digests, a.grouping);
    const bool open = std::binary_search(open_stacks.begin(), open_stacks.end(), key);
    auto entries = shown_entries(db, a, digests, stack, open);
    if (!entries) return fail(std::move(entries).error());
    write_stack(w, {.stack = stack,
                    .key = key,
                    .grouping = a.grouping,
                    .summary = summarize(stack, digests, *pricing),
                    .entries = *entries,
                    .pricing = *pricing});
  }
  w.end_array();
  w.key("total_ms").integer(ms_of(t.total_ns));
  w.key("total_stacks").integer(window.total_stacks);
  w.end_object();
  return w.take();
}

}  // namespace th::exchange
