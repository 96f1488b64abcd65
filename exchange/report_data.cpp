// Report aggregation: totals, the series by period and day, the five breakdowns, the detail lines and the matrix.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <unordered_map>

#include "exchange/detail/texts.hpp"
#include "exchange/report.hpp"
#include "records/json/field_table.hpp"
#include "records/json/json.hpp"
#include "records/payments.hpp"
#include "records/text/text.hpp"
#include "state/messages.hpp"

namespace th::exchange {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// A breakdown keeps its slices in the order labels first appear, so equal
// slices come out in a stable order after the sort.
class Breakdown {
 public:
  // The reference points into a vector, so it holds until the next call that adds a new label to
  // this breakdown. Fetch the slice, use it and let it go; do not keep it across rows.
  ReportSlice& slice(const std::string& label) {
    // The size is read before the push, so it is the position the new slice is about to take: the
    // first label gets 0, the second 1. A known label keeps its old position.
    auto [found, added] = index_.try_emplace(label, slices_.size());
    if (added) {
      ReportSlice fresh;
      fresh.label = label;
      slices_.push_back(std::move(fresh));
    }
    return slices_[found->second];
  }
  // Ends the breakdown's life: the sort moves slices away from the positions held in the index, so
  // no slice may be looked up afterwards. The total must not be zero, which finish sees to. A
  // slice of 5400 seconds in a total of 7200 gets a share of 0.75.
  std::vector<ReportSlice> sorted(std::int64_t total) && {
    for (ReportSlice& s : slices_) s.share = static_cast<double>(s.seconds) / static_cast<double>(total);
    std::stable_sort(slices_.begin(), slices_.end(),
                     [](const ReportSlice& a, const ReportSlice& b) { return a.seconds > b.seconds; });
    return std::move(slices_);
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<ReportSlice> slices_;
};

// What one row adds to a group, a slice or the totals.
struct RowFigures {
  std::int64_t seconds = 0;
  double payment = 0;
  // A pointer to the optional keeps "no payment" apart from a payment of 0. It must be set before
  // add_to runs, and like the currency pointer it borrows from the row, so the figures must not
  // outlive it.
  const std::optional<double>* paid = nullptr;  // the row's own payment, when it has one
  const std::string* currency = nullptr;
};

// Serves groups, slices and the totals alike, which share these four member names; renaming one of
// them in any of the three types breaks the template.
template <typename Sum>
void add_to(Sum& sum, const RowFigures& row) {
  sum.seconds += row.seconds;
  sum.payment += row.payment;
  sum.entries += 1;
  // A payment of 0 still enters its currency in the list, while a row without a payment leaves the
  // list untouched. The plain sum above cannot tell the two apart.
  if (row.paid->has_value()) sum.payments.add(*row.currency, **row.paid);
}

// The label unless it is blank, then the table's text for "none", looked up once.
class NoneLabel {
 public:
  explicit NoneLabel(std::string_view key) : key_(key) {}
  // Hands back either the argument itself or the cached text, so the caller's string must live as
  // long as the result is used.
  const std::string& operator()(const std::string& label) {
    if (!records::is_unicode_blank(label)) return label;
    // The lookup waits for the first blank label, and its text is then kept, so every blank label
    // of one report falls into the same slice.
    if (!text_) text_ = state::tr(key_);
    return *text_;
  }

 private:
  std::string_view key_;
  std::optional<std::string> text_;
};

// The key puts periods in time order and the label is what is shown; sorting by the label would
// depend on how the text is written.
struct PeriodKey {
  sys_days key;
  std::string label;
  bool dated = false;  // the label is the date of `key`
  std::optional<sys_days> first_day() const { return dated ? std::optional(key) : std::nullopt; }
};

// Maps a local date to its period. A grouping other than month, year or week, including an unknown
// text, falls through to single days.
PeriodKey period_of(year_month_day date, std::string_view grouping, bool sunday_weeks) {
  if (grouping == "month") return {sys_days{date.year() / date.month() / 1}, detail::month_text(date)};
  if (grouping == "year") return {sys_days{date.year() / std::chrono::January / 1}, detail::year_text(date)};
  if (grouping == "week") {
    const sys_days day{date};
    const std::chrono::weekday first = sunday_weeks ? std::chrono::Sunday : std::chrono::Monday;
    // Subtracting weekdays wraps round the week and gives 0 to 6 days, so the start is never after
    // the day. With Monday weeks a Wednesday goes back 2 days and a Sunday 6; with Sunday weeks
    // that Sunday stays where it is.
    const sys_days start = day - (std::chrono::weekday{day} - first);
    return {start, records::date_text(year_month_day{start}), true};
  }
  return {sys_days{date}, records::date_text(date), true};
}

using json::field_table::field;
using json::field_table::fields;

constexpr auto kCurrencyAmountFields =
    fields(field("currency", &CurrencyAmount::currency), field("amount", &CurrencyAmount::amount));

// Said only where it applies: most reports hold the viewer's entries alone.
constexpr auto kTotalsFields =
    fields(field("seconds", &ReportTotals::seconds), field("payment", &ReportTotals::payment),
           field("payments", &ReportTotals::payments), field("entries", &ReportTotals::entries),
           field("billable_seconds", &ReportTotals::billable_seconds),
           json::field_table::field_when_set("viewer_rate_entries", &ReportTotals::viewer_rate_entries));

constexpr auto kSliceFields = fields(field("label", &ReportSlice::label), field("seconds", &ReportSlice::seconds),
                                     field("payment", &ReportSlice::payment), field("payments", &ReportSlice::payments),
                                     field("entries", &ReportSlice::entries), field("share", &ReportSlice::share),
                                     field("color", &ReportSlice::color));

// The group's first_day is left out of the JSON; it is there for workbooks.
constexpr auto kGroupFields = fields(field("label", &ReportGroup::label), field("seconds", &ReportGroup::seconds),
                                     field("payment", &ReportGroup::payment), field("payments", &ReportGroup::payments),
                                     field("entries", &ReportGroup::entries));

// The row's own currency stays out: the page shows the report's.
constexpr auto kDetailFields =
    fields(field("period", &ReportDetail::period), field("client", &ReportDetail::client),
           field("project", &ReportDetail::project), field("task", &ReportDetail::task),
           field("tags", &ReportDetail::tags), field("seconds", &ReportDetail::seconds),
           field("payment", &ReportDetail::payment), field("billable", &ReportDetail::billable));

constexpr auto kReportFields =
    fields(field("currency", &ReportData::currency), field("totals", &ReportData::totals),
           field("by_period", &ReportData::by_period), field("by_client", &ReportData::by_client),
           field("by_project", &ReportData::by_project), field("by_tag", &ReportData::by_tag),
           field("by_user", &ReportData::by_user), field("by_task", &ReportData::by_task),
           field("workload", &ReportData::workload), field("detailed", &ReportData::detailed),
           field("detailed_total", &ReportData::detailed_total), field("matrix_rows", &ReportData::matrix_rows),
           field("matrix_series", &ReportData::matrix_series), field("matrix_values", &ReportData::matrix_values));

}  // namespace

void CurrencyTotals::add(std::string_view currency, double amount) {
  // Rounding rather than cutting off matters because amounts are binary fractions: 0.29 * 100
  // comes out just under 29, and a plain cast would make it 28 cents.
  const auto cents = static_cast<std::int64_t>(std::llround(amount * 100));
  // Codes in order, the empty one after every code.
  const auto before = [](std::string_view a, std::string_view b) {
    // When exactly one code is empty, the first comes before the second only if the second is the
    // empty one.
    if (a.empty() != b.empty()) return b.empty();
    return a < b;
  };
  // Stops at the first entry that does not sort before the currency: either its own entry or the
  // place to insert it. With EUR and USD held, adding RUB stops at USD and goes in between.
  // Keeping this order also lets the defaulted comparison treat totals as equal whatever order
  // they were added in.
  auto at =
      std::find_if(cents_.begin(), cents_.end(), [&](const auto& entry) { return !before(entry.first, currency); });
  if (at != cents_.end() && at->first == currency) {
    at->second += cents;
  } else {
    cents_.insert(at, {std::string(currency), cents});
  }
}

std::vector<CurrencyAmount> CurrencyTotals::amounts() const {
  std::vector<CurrencyAmount> out;
  out.reserve(cents_.size());
  for (const auto& [currency, cents] : cents_) out.push_back({currency, static_cast<double>(cents) / 100.0});
  return out;
}

double CurrencyTotals::amount(std::string_view currency) const {
  for (const auto& [code, cents] : cents_) {
    if (code == currency) return static_cast<double>(cents) / 100.0;
  }
  return 0;
}

std::string payment_text(const CurrencyAmount& amount) {
  return records::amount_text(amount.amount, amount.currency) + " " + amount.currency;
}

// When some payments have no currency, the last element is an empty string, and it counts towards
// the size like any code.
std::vector<std::string> currencies_of(const CurrencyTotals& totals) {
  std::vector<std::string> out;
  for (const CurrencyAmount& a : totals.amounts()) out.push_back(a.currency);
  return out;
}

struct ReportDataBuilder::State {
  State(const records::Zone& zone, std::string_view grouping, Details details)
      : zone(zone), grouping(grouping), details(details) {}

  // Held by reference: the caller's zone must outlive the builder. The grouping is copied, so its
  // view may go away after construction.
  const records::Zone& zone;
  std::string grouping;
  Details details;
  bool sunday_weeks = false;
  ReportData data;
  // A map by date gives finish the periods oldest first without a sort, even when rows arrive in
  // another order.
  std::map<sys_days, ReportGroup> periods;
  std::map<sys_days, ReportGroup> days_worked;
  Breakdown clients, projects, users, tasks, tag_slices;
  // Matrix cells: period label -> client label -> seconds.
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> cells;
  // Tasks and tags need no such text: a row without a task fails the row check, and a row without
  // tags adds to no tag slice.
  NoneLabel none_client{"report.none_client"}, none_project{"report.none_project"}, none_user{"report.none_user"};
  // The rows come in start order, so neighbours mostly share their local day:
  // the day's period, groups and matrix row are found once per day.
  std::optional<year_month_day> last_date;
  PeriodKey period;
  // These pointers into the maps stay valid while other days are added, because neither kind of
  // map moves its elements on insertion. Replacing one with a vector-like container would leave
  // them dangling.
  ReportGroup* period_group = nullptr;
  ReportGroup* day_group = nullptr;
  std::unordered_map<std::string, std::int64_t>* period_cells = nullptr;

  // Rows added in any order stand in for the rows in their order: where the
  // first row decides, the one placed first does.
  struct Place {
    records::Instant start;
    std::int64_t rowid = 0;
    // Newest start first, equal starts by ascending rowid.
    bool before(const Place& other) const { return start != other.start ? start > other.start : rowid < other.rowid; }
  };
  // Stays set after add_placed returns, so a later plain add would be judged by an old row's
  // place. Its absence is what tells the helpers below that rows come in their order.
  std::optional<Place> place;  // of the row being added by add_placed
  std::optional<Place> currency_place;
  // Kept apart because a user and a tag may share a label, and each needs its own record of the
  // row that gave the colour.
  std::unordered_map<std::string, Place> user_color_places, tag_color_places;

  // Rows without a code are passed over, so the first row that has one decides. With placed rows,
  // a USD row starting at 09:00 may be seen first, but an EUR row starting at 11:00 is placed
  // before it and takes over.
  void take_currency(const std::string& currency) {
    if (currency.empty()) return;
    if (!place) {
      if (data.currency.empty()) data.currency = currency;
    } else if (!currency_place || place->before(*currency_place)) {
      data.currency = currency;
      currency_place = place;
    }
  }
  // A slice takes the colour of the first row that has one.
  void take_color(ReportSlice& slice, const std::optional<std::string>& color,
                  std::unordered_map<std::string, Place>& places) {
    // A row without a colour must not claim a place, or it would keep out the colour of a row
    // placed after it.
    if (!color) return;
    if (!place) {
      if (!slice.color) slice.color = color;
      return;
    }
    // Without an earlier coloured row for this label, the row's place is stored and its colour
    // taken. Otherwise the stored place is compared, and replaced together with the colour so the
    // two stay in step.
    auto [at, added] = places.try_emplace(slice.label, *place);
    if (added || place->before(at->second)) {
      slice.color = color;
      at->second = *place;
    }
  }
};

ReportDataBuilder::ReportDataBuilder(const records::Zone& zone, std::string_view grouping, std::string_view week_start,
                                     Details details)
    : state_(std::make_unique<State>(zone, grouping, details)) {
  // Stricter than the period presets on purpose: only this exact text.
  state_->sunday_weeks = week_start == "sunday";
}

// Defined here because State is incomplete in the header, and destroying the unique_ptr needs the
// full type.
ReportDataBuilder::~ReportDataBuilder() = default;

void ReportDataBuilder::reserve(std::size_t rows) {
  if (state_->details == Details::keep) state_->data.detailed.reserve(rows);
}

// Changes no figures, so it may be called for rows already added, as report_data does for its
// page. It builds the same line as add does when details are kept; a change to one has to be made
// in both.
std::optional<ReportDetail> ReportDataBuilder::detail(const records::ReportRow& row) const {
  // Leaving out the same rows as add keeps the page's line numbers in agreement with
  // detailed_total.
  if (!validate_export_row(row)) return std::nullopt;
  const year_month_day date = records::local_date(state_->zone, row.start);
  std::string tag_names;
  for (const records::NamedColor& tag : row.tags) {
    if (!tag_names.empty()) tag_names += ", ";
    tag_names += tag.name;
  }
  PeriodKey period = period_of(date, state_->grouping, state_->sunday_weeks);
  // The label is moved out first, yet first_day is still sound at the end: it reads the key and
  // the flag, not the label.
  return ReportDetail{std::move(period.label),
                      row.client,
                      row.project,
                      row.task,
                      std::move(tag_names),
                      detail::whole_seconds(row.start, row.end),
                      row.payment.value_or(0.0),
                      row.billable,
                      row.currency,
                      period.first_day()};
}

void ReportDataBuilder::add_placed(const records::ReportRow& row, std::int64_t rowid) {
  // The place has to be set before add runs, since the currency and colour choices in there read
  // it.
  state_->place = State::Place{row.start, rowid};
  add(row);
}

void ReportDataBuilder::add(const records::ReportRow& row) {
  State& st = *state_;
  ReportData& data = st.data;
  // Checked before anything is touched, so a rejected row cannot even decide the report's currency
  // or open an empty period.
  if (!validate_export_row(row)) return;
  // The whole entry counts on the local day it starts, even when it runs past midnight; nothing is
  // split between days.
  const year_month_day date = records::local_date(st.zone, row.start);
  const std::int64_t seconds = detail::whole_seconds(row.start, row.end);
  const double payment = row.payment.value_or(0.0);
  st.take_currency(row.currency);

  // The empty optional differs from every date, so the first row always sets up the pointers. Rows
  // that jump between days just repeat the lookups, with the same result.
  if (date != st.last_date) {
    st.last_date = date;
    st.period = period_of(date, st.grouping, st.sunday_weeks);
    // A different day may belong to a period already open, such as another day of the same month;
    // then the existing group goes on and its label is left alone.
    auto [group, added] = st.periods.try_emplace(st.period.key);
    if (added) {
      group->second.label = st.period.label;
      group->second.first_day = st.period.first_day();
    }
    st.period_group = &group->second;
    // Creates the day's group when it is new; its label and first day are filled in by finish.
    st.day_group = &st.days_worked[sys_days{date}];
    st.period_cells = &st.cells[st.period.label];
  }
  const RowFigures figures{seconds, payment, &row.payment, &row.currency};
  add_to(*st.period_group, figures);
  add_to(*st.day_group, figures);

  // The same label goes to the slice and, further down, to the matrix cell. Finish looks cells up
  // by slice label, so the two must match.
  const std::string& client_label = st.none_client(row.client);
  add_to(st.clients.slice(client_label), figures);
  add_to(st.projects.slice(st.none_project(row.project)), figures);
  // The reference survives the next two calls because neither adds a user slice.
  ReportSlice& user = st.users.slice(st.none_user(row.author));
  add_to(user, figures);
  st.take_color(user, row.author_color, st.user_color_places);
  add_to(st.tasks.slice(row.task), figures);
  std::string tag_names;
  // Each tag gets the row's full figures: an hour with two tags adds 3600 seconds to both, so the
  // tag shares can add up to more than 1.
  for (const records::NamedColor& tag : row.tags) {
    ReportSlice& slice = st.tag_slices.slice(tag.name);
    add_to(slice, figures);
    st.take_color(slice, tag.color, st.tag_color_places);
    // Skips just the joined names, which nothing reads without detail lines; the tag's figures and
    // colour are already in.
    if (st.details == Details::drop) continue;
    if (!tag_names.empty()) tag_names += ", ";
    tag_names += tag.name;
  }

  (*st.period_cells)[client_label] += seconds;

  if (st.details == Details::keep) {
    // The period's label is copied, not moved, because later rows of the same day use it again.
    data.detailed.push_back(ReportDetail{st.period.label, row.client, row.project, row.task, std::move(tag_names),
                                         seconds, payment, row.billable, row.currency, st.period.first_day()});
  }
  add_to(data.totals, figures);
  if (row.billable) data.totals.billable_seconds += seconds;
  if (row.at_viewer_rate) ++data.totals.viewer_rate_entries;
}

ReportData ReportDataBuilder::finish() && {
  State& st = *state_;
  ReportData data = std::move(st.data);
  // Every row the totals count is one detail line.
  data.detailed_total = data.totals.entries;
  // At least 1, so that a report with no rows, or with nothing but zero-length entries, gets
  // shares of 0 instead of dividing by zero.
  const std::int64_t total = std::max<std::int64_t>(data.totals.seconds, 1);
  // The matrix runs oldest first like the period list, whatever order the rows came in.
  for (auto& [key, group] : st.periods) {
    // The label is copied before the next line moves the group away; swapping the two would leave
    // the matrix row without its name.
    data.matrix_rows.push_back(group.label);
    data.by_period.push_back(std::move(group));
  }
  for (auto& [day, group] : st.days_worked) {
    group.label = records::date_text(year_month_day{day});
    group.first_day = day;
    data.workload.push_back(std::move(group));
  }
  // The matrix below takes its columns from the sorted clients, so this has to come first.
  data.by_client = std::move(st.clients).sorted(total);
  data.by_project = std::move(st.projects).sorted(total);
  data.by_tag = std::move(st.tag_slices).sorted(total);
  data.by_user = std::move(st.users).sorted(total);
  data.by_task = std::move(st.tasks).sorted(total);

  constexpr std::size_t kMatrixClients = 10;
  // With 3 clients there are three columns and no "other"; with 13 there are ten, and one more
  // that adds up the last three.
  const std::size_t named = std::min(kMatrixClients, data.by_client.size());
  for (std::size_t i = 0; i < named; ++i) data.matrix_series.push_back(data.by_client[i].label);
  const bool has_other = data.by_client.size() > kMatrixClients;
  if (has_other) data.matrix_series.push_back(state::tr("report.other"));
  for (const std::string& period : data.matrix_rows) {
    const auto& row_cells = st.cells[period];
    auto hours_of = [&](const std::string& client) {
      auto found = row_cells.find(client);
      // A client without time in the period gives 0, so every matrix row has one value per series.
      // 5400 seconds become 1.5 hours.
      return found == row_cells.end() ? 0.0 : static_cast<double>(found->second) / 3600.0;
    };
    std::vector<double> values;
    for (std::size_t i = 0; i < named; ++i) values.push_back(hours_of(data.by_client[i].label));
    if (has_other) {
      // Added up in whole seconds and divided once: 1200 and 600 seconds give exactly 0.5 hours,
      // with no rounding on the way.
      std::int64_t other = 0;
      for (std::size_t i = kMatrixClients; i < data.by_client.size(); ++i) {
        auto found = row_cells.find(data.by_client[i].label);
        if (found != row_cells.end()) other += found->second;
      }
      values.push_back(static_cast<double>(other) / 3600.0);
    }
    data.matrix_values.push_back(std::move(values));
  }
  return data;
}

ReportData build_report_data(const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                             std::string_view grouping, std::string_view week_start) {
  ReportDataBuilder builder(zone, grouping, week_start);
  builder.reserve(rows.size());
  for (const records::ReportRow& row : rows) builder.add(row);
  return std::move(builder).finish();
}

void write_json(json::Writer& w, const CurrencyAmount& amount) {
  json::field_table::write_object(w, amount, kCurrencyAmountFields);
}
void write_json(json::Writer& w, const CurrencyTotals& payments) {
  // Written as the list of amounts in currency order, so the cents kept inside never reach the
  // JSON.
  json::field_table::write_member(w, payments.amounts());
}
void write_json(json::Writer& w, const ReportTotals& totals) {
  json::field_table::write_object(w, totals, kTotalsFields);
}
void write_json(json::Writer& w, const ReportSlice& slice) { json::field_table::write_object(w, slice, kSliceFields); }
void write_json(json::Writer& w, const ReportGroup& group) { json::field_table::write_object(w, group, kGroupFields); }
void write_json(json::Writer& w, const ReportDetail& detail) {
  json::field_table::write_object(w, detail, kDetailFields);
}

std::string report_data_to_json(const ReportData& data) {
  json::Writer w;
  // The detail lines are most of the text, each some 150 bytes or more.
  w.reserve(4096 + data.detailed.size() * 160 + data.by_task.size() * 100);
  json::field_table::write_object(w, data, kReportFields);
  return w.take();
}

}  // namespace th::exchange
