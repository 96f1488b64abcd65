// The report rows: the period's entries narrowed by the filters, with names, authors, tags and payments.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>

#include "exchange/detail/texts.hpp"
#include "exchange/report.hpp"
#include "records/payments.hpp"
#include "records/text/text.hpp"
#include "store/database.hpp"
#include "store/local_users.hpp"
#include "store/references.hpp"
#include "store/report_walk.hpp"
#include "store/time_entries.hpp"
#include "store/user_settings.hpp"
#include "store/workspaces.hpp"

namespace th::exchange {
namespace {

using records::Instant;
using records::TimeEntry;

bool in_list(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// One id of an entry against one filter list; an absent or empty id is "none".
bool passes(const std::vector<std::string>& list, const std::optional<std::string>& id) {
  if (list.empty()) return true;
  if (!id || id->empty()) return in_list(list, kNoneId);
  return in_list(list, *id);
}

// The client, project and member lists; the tag list is the caller's.
bool passes_id_filters(const TimeEntry& entry, const std::optional<std::string>& client_ref_id,
                       const ReportFilters& filters, std::string_view user_id) {
  if (!passes(filters.client_ids, client_ref_id)) return false;
  if (!passes(filters.project_ids, entry.project_id)) return false;
  // The store writes the user's own id as the author of the user's entries; that is "no author" too.
  const bool own = entry.created_by && !user_id.empty() && *entry.created_by == user_id;
  return passes(filters.member_ids, own ? std::nullopt : entry.created_by);
}

// The tag list against an entry's tag ids: an untagged entry passes on
// "__none__", a tagged one only on one of its own tags.
bool passes_tags(const std::vector<std::string>& list, const std::vector<std::string>& tags) {
  if (list.empty()) return true;
  if (tags.empty()) return in_list(list, kNoneId);
  return std::any_of(tags.begin(), tags.end(), [&](const std::string& tag) { return in_list(list, tag); });
}

// Without this one a start text would be copied into an optional for every row.
std::optional<Instant> parsed_instant(const std::string& text) {
  auto instant = records::parse_rfc3339(text);
  if (!instant) return std::nullopt;
  return *instant;
}
std::optional<Instant> parsed_instant(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parsed_instant(*text);
}

// The full name when it shows something, else the login.
std::string display_name(const records::LocalUser& user) {
  return records::is_unicode_blank(user.full_name) ? user.login : user.full_name;
}

template <class Record>
std::unordered_map<std::string_view, const Record*> index_by_id(const std::vector<Record>& records) {
  std::unordered_map<std::string_view, const Record*> index;
  index.reserve(records.size());
  for (const Record& record : records) index.emplace(record.id, &record);
  return index;
}

template <class Record>
const Record* find_in(const std::unordered_map<std::string_view, const Record*>& index,
                      const std::optional<std::string>& id) {
  if (!id) return nullptr;
  auto found = index.find(*id);
  return found == index.end() ? nullptr : found->second;
}

}  // namespace

Status validate_export_row(const records::ReportRow& row) {
  if (records::is_unicode_blank(row.task)) {
    return fail(Error::of_kind(ErrorKind::export_task_required, "export: task is required"));
  }
  if (row.end < row.start) {
    return fail(Error::of_kind(ErrorKind::export_bad_time, "export: end time is before start time"));
  }
  return {};
}

namespace {

// A reference's name, or nothing without one.
template <class Reference>
void set_or_clear(std::string& name, const Reference* reference) {
  if (reference != nullptr) {
    name = reference->name;
  } else {
    name.clear();
  }
}

// What every row of one report is built from: the period, the settings and
// the user's references, loaded once.
struct ReportContext {
  Instant now;
  records::UserSettings settings;
  records::Period period;
  std::optional<std::string> workspace;
  std::vector<records::Project> projects;
  std::vector<records::Client> clients;
  std::vector<records::Tag> tags;
  std::map<std::string, store::MemberDetails> members;
  std::string display;
  std::string email;
  std::unordered_map<std::string_view, const records::Project*> project_index;
  std::unordered_map<std::string_view, const records::Client*> client_index;
  // Into `tags`, which is in name order: a row's tags go out in the order of these pointers.
  std::unordered_map<std::string_view, const records::Tag*> tag_index;

  // An entry that the workspace or the id filters leave out, or whose start
  // does not read, gives no row.
  bool admits(const TimeEntry& entry, const ReportFilters& filters, std::string_view user_id) const {
    if (entry.archived) return false;
    if (workspace && entry.workspace_id && *entry.workspace_id != *workspace) return false;
    return passes_id_filters(entry, entry.client_ref_id, filters, user_id);
  }

  // Every field of the row but its tags, payment and viewer's rate, over
  // whatever a row before left there. The entry's texts are swapped in, so
  // that the storage of both goes on to the next row: a walk that made a
  // fresh row each time spent 5 % of a CSV export allocating and freeing.
  // The entry's pricing fields are left in place.
  void fill(TimeEntry& entry, std::string_view user_id, Instant start, const std::optional<Instant>& finished,
            const records::Project* project, records::ReportRow& row) const {
    const records::Client* client = find_in(client_index, entry.client_ref_id);
    row.currency = records::payment_currency(entry, project, settings);
    const std::optional<std::string>& created_by = entry.created_by;
    row.author_color.reset();
    row.email.clear();
    if (!created_by || created_by->empty() || *created_by == user_id) {
      row.author = display;
      row.author_id = user_id;
      row.email = email;
    } else if (auto member = members.find(*created_by);
               member != members.end() && !records::is_unicode_blank(member->second.label)) {
      row.author = member->second.label;
      row.author_id = *created_by;
      row.author_color = member->second.color;
      row.email = member->second.email;
    } else {
      row.author = detail::first_characters(*created_by, 8);
      row.author_id = *created_by;
    }
    row.user = row.author;
    set_or_clear(row.client, client);
    set_or_clear(row.project, project);
    row.task.swap(entry.task);
    if (entry.description) {
      row.description.swap(*entry.description);
    } else {
      row.description.clear();
    }
    row.billable = entry.is_billable;
    row.start = start;
    row.end = finished.value_or(now);
  }
};

Result<std::unique_ptr<ReportContext>> report_context(store::Connection& db, const ReportScope& scope) {
  const std::string_view user_id = scope.user_id;
  auto context = std::make_unique<ReportContext>();
  ReportContext& c = *context;
  c.now = db.clock().now();
  auto custom = custom_range_in(scope.zone, scope.dates);
  if (!custom) return std::unexpected(std::move(custom).error());
  c.settings = TH_TRY(store::load_user_settings(db, user_id));
  auto period = records::resolve_period(scope.preset, scope.zone, c.now, c.settings.week_start, *custom);
  if (!period) return fail(std::move(period).error());
  c.period = *period;

  const auto active = TH_TRY(store::load_active_workspace_id(db, user_id));
  // An empty stored id means no active workspace, as the store's scope reads it.
  if (active && !active->empty()) c.workspace = *active;
  const auto user = TH_TRY(store::load_local_user(db, user_id));
  c.projects = TH_TRY(store::load_projects(db, user_id, store::Archived::include));
  c.clients = TH_TRY(store::load_clients(db, user_id, store::Archived::include));
  c.tags = TH_TRY(store::load_tags(db, user_id, store::Archived::include));
  // A row's tags go out by name, as a person reads them: the links come in
  // the order of the tag ids, which differ in every store, so an export
  // imported and exported again would never settle.
  {
    std::vector<std::pair<std::string, records::Tag>> by_name;
    by_name.reserve(c.tags.size());
    for (records::Tag& tag : c.tags) by_name.emplace_back(records::unicode_lowercase(tag.name), std::move(tag));
    std::sort(by_name.begin(), by_name.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return a.second.name < b.second.name;
    });
    for (std::size_t i = 0; i < by_name.size(); ++i) c.tags[i] = std::move(by_name[i].second);
  }
  if (c.workspace) {
    // Without the member cache the authors fall back to their short ids.
    if (auto loaded = store::load_workspace_members(db, *c.workspace)) c.members = std::move(*loaded);
  }
  c.display = user ? display_name(*user) : std::string();
  c.email = user ? user->email : std::string();
  c.project_index = index_by_id(c.projects);
  c.client_index = index_by_id(c.clients);
  c.tag_index = index_by_id(c.tags);
  return context;
}

// Each distinct tag id of a walk's links once: the report's tag of that id
// (none when its tags lack it) and whether the tag filter lists it, so a tag
// is looked up once rather than once a link.
class LinkedTags {
 public:
  LinkedTags(const ReportContext& context, const ReportFilters& filters)
      : context_(context), filter_(filters.tag_ids), untagged_pass_(in_list(filter_, kNoneId)) {}

  // Takes in the ids past those already known; `ids` only grows.
  void learn(const std::vector<std::string>& ids) {
    for (std::size_t i = known_.size(); i < ids.size(); ++i) {
      const auto found = context_.tag_index.find(ids[i]);
      known_.push_back({found == context_.tag_index.end() ? nullptr : found->second, in_list(filter_, ids[i])});
    }
  }
  // Whether the tag filter keeps an entry of these links: an untagged entry
  // passes on "__none__", a tagged one only on one of its own tags.
  bool pass(std::span<const std::uint32_t> links) const {
    if (filter_.empty()) return true;
    if (links.empty()) return untagged_pass_;
    return std::any_of(links.begin(), links.end(), [&](std::uint32_t t) { return known_[t].listed; });
  }
  // The links' tags that the report knows, in the tags' (name) order.
  void append(std::span<const std::uint32_t> links, std::vector<records::NamedColor>& into) {
    ordered_.clear();
    for (const std::uint32_t t : links) {
      if (known_[t].tag != nullptr) ordered_.push_back(known_[t].tag);
    }
    std::sort(ordered_.begin(), ordered_.end(), std::less<const records::Tag*>());
    for (const records::Tag* tag : ordered_) into.push_back({tag->name, tag->color});
  }

 private:
  struct Known {
    const records::Tag* tag;  // none for an id the report's tags lack
    bool listed;              // in the tag filter
  };
  const ReportContext& context_;
  const std::vector<std::string>& filter_;
  const bool untagged_pass_;
  std::vector<Known> known_;  // by position in the ids learnt
  std::vector<const records::Tag*> ordered_;
};

// Entries' tags as the reader gives them, one entry after another.
class EntryTags {
 public:
  EntryTags(store::EntryTagReader reader, const ReportContext& context, const ReportFilters& filters)
      : reader_(std::move(reader)), linked_(context, filters) {}

  // Reads the entry's links; false when the tag filter leaves the entry out.
  bool read(std::string_view entry_id) {
    links_ = reader_.read(entry_id);
    linked_.learn(reader_.tag_ids());
    return linked_.pass(links_);
  }
  // The last entry's tags that the report knows, in the tags' (name) order.
  void append_tags(std::vector<records::NamedColor>& into) { linked_.append(links_, into); }

 private:
  store::EntryTagReader reader_;
  LinkedTags linked_;
  std::span<const std::uint32_t> links_;
};

}  // namespace

Result<std::vector<records::ReportRow>> load_report_entries(store::Connection& db, const ReportScope& scope) {
  const std::string_view user_id = scope.user_id;
  const ReportFilters& filters = scope.filters;
  const std::unique_ptr<ReportContext> context = TH_TRY(report_context(db, scope));
  const ReportContext& c = *context;

  // The walk reads the range in the table's order and builds every row but
  // its tags and payment. The tags come in one read for all rows; only then
  // can the tag filter drop rows, and a project's budget is shared over the
  // seconds of all kept entries, known only at the end. The kept rows are put
  // newest first as they are priced.
  struct Pricing {
    bool billable = false;
    bool finished = false;
    std::optional<std::string> billing_mode;
    std::optional<double> billable_rate;
    std::optional<std::string> project_id;
    const records::Project* project = nullptr;
  };
  // Rows in walk order, in blocks that stay where they are as more come, so
  // each row moves once: into its place in the answer.
  constexpr std::size_t kBlockRows = 1024;
  std::vector<std::unique_ptr<records::ReportRow[]>> blocks;
  std::size_t walked = 0;
  auto walked_row = [&blocks](std::size_t i) -> records::ReportRow& { return blocks[i / kBlockRows][i % kBlockRows]; };
  std::vector<Pricing> pricing;
  store::RangeOrder order;
  std::string entry_id_texts;
  std::vector<std::size_t> entry_id_ends;

  auto read = store::for_each_report_entry(
      db, user_id, records::timestamp_text(c.period.start), records::timestamp_text(c.period.end),
      [&](TimeEntry& entry, std::int64_t rowid) -> Status {
        if (!c.admits(entry, filters, user_id)) return {};
        // An entry whose start does not parse gives no row and no budget seconds.
        auto start = parsed_instant(entry.start_time);
        if (!start) return {};
        const std::optional<Instant> finished = parsed_instant(entry.end_time);
        const records::Project* project = find_in(c.project_index, entry.project_id);

        if (walked % kBlockRows == 0) blocks.push_back(std::make_unique<records::ReportRow[]>(kBlockRows));
        records::ReportRow& row = walked_row(walked++);
        c.fill(entry, user_id, *start, finished, project, row);

        Pricing& price = pricing.emplace_back();
        price.billable = entry.is_billable;
        price.finished = finished.has_value();
        if (price.billable) {
          price.billing_mode = std::move(entry.billing_mode);
          price.billable_rate = entry.billable_rate;
          price.project_id = std::move(entry.project_id);
          price.project = project;
        }
        order.add(entry.start_time, rowid);
        entry_id_texts += entry.id;
        entry_id_ends.push_back(entry_id_texts.size());
        return {};
      });
  if (!read) return fail(std::move(read).error());

  std::vector<std::string_view> entry_ids;
  entry_ids.reserve(entry_id_ends.size());
  for (std::size_t i = 0, begin = 0; i < entry_id_ends.size(); begin = entry_id_ends[i++]) {
    entry_ids.emplace_back(entry_id_texts.data() + begin, entry_id_ends[i] - begin);
  }
  // Links that cannot be read count as none.
  const store::TagLinks links = store::load_tag_links(db, entry_ids).value_or(store::TagLinks{});
  LinkedTags linked(c, filters);
  linked.learn(links.tag_ids());

  records::ProjectSeconds project_seconds;
  std::vector<bool> kept(walked, false);
  std::size_t kept_count = 0;
  for (std::size_t i = 0; i < walked; ++i) {
    const std::span<const std::uint32_t> tag_links = links.of(i);
    if (!linked.pass(tag_links)) continue;
    kept[i] = true;
    ++kept_count;
    records::ReportRow& row = walked_row(i);
    linked.append(tag_links, row.tags);
    // The budget base counts every kept, billable, finished entry of a project.
    const Pricing& price = pricing[i];
    if (price.billable && price.finished && price.project_id) {
      auto total = project_seconds.find(*price.project_id);
      if (total == project_seconds.end()) total = project_seconds.emplace(*price.project_id, 0).first;
      total->second += detail::whole_seconds(row.start, row.end);
    }
  }

  std::vector<records::ReportRow> rows;
  rows.reserve(kept_count);
  // entry_payment reads only these fields of the entry.
  TimeEntry priced;
  for (const std::uint32_t i : order.positions()) {
    if (!kept[i]) continue;
    records::ReportRow& row = rows.emplace_back(std::move(walked_row(i)));
    Pricing& price = pricing[i];
    if (!price.billable) continue;
    priced.is_billable = true;
    priced.billing_mode = std::move(price.billing_mode);
    priced.billable_rate = price.billable_rate;
    priced.project_id = std::move(price.project_id);
    // Rounded once, in the row's currency (the entry's own, which `priced`
    // leaves out), so the rows add up to the totals shown.
    row.payment =
        records::entry_payment(priced, price.project, project_seconds, c.settings, row.start, row.end, row.currency);
    row.at_viewer_rate =
        row.payment && row.author_id != user_id && records::paid_at_default_rate(priced, price.project, c.settings);
  }
  return rows;
}

Result<bool> has_report_rows(store::Connection& db, const ReportScope& scope) {
  const std::string_view user_id = scope.user_id;
  const ReportFilters& filters = scope.filters;
  const std::unique_ptr<ReportContext> context = TH_TRY(report_context(db, scope));
  const ReportContext& c = *context;
  bool found = false;
  // The table's order needs no sort; the walk stops at the first row.
  auto walked = store::for_each_report_entry(
      db, user_id, records::timestamp_text(c.period.start), records::timestamp_text(c.period.end),
      [&](TimeEntry& entry, std::int64_t) -> Status {
        if (!c.admits(entry, filters, user_id) || !parsed_instant(entry.start_time)) return {};
        if (!filters.tag_ids.empty()) {
          const std::vector<std::string> tags =
              store::load_entry_tag_ids(db, entry.id).value_or(std::vector<std::string>{});
          if (!passes_tags(filters.tag_ids, tags)) return {};
        }
        found = true;
        return fail(Error::message("found"));
      });
  if (!walked && !found) return std::unexpected(std::move(walked).error());
  return found;
}

Result<std::size_t> count_payment_currencies(store::Connection& db, const ReportScope& scope) {
  const std::string_view user_id = scope.user_id;
  const ReportFilters& filters = scope.filters;
  const std::unique_ptr<ReportContext> context = TH_TRY(report_context(db, scope));
  const ReportContext& c = *context;
  // A budget counts as paid here: whether its project's total is above a
  // second is known only after every row.
  records::ProjectSeconds budgets;
  for (const records::Project& p : c.projects) {
    if (p.budget) budgets[p.id] = 1;
  }
  EntryTags tags(TH_TRY(store::EntryTagReader::prepare(db)), c, filters);
  std::vector<std::string> seen;
  TH_TRY_VOID(store::for_each_report_entry(
      db, user_id, records::timestamp_text(c.period.start), records::timestamp_text(c.period.end),
      [&](TimeEntry& entry, std::int64_t) -> Status {
        if (!entry.is_billable || records::is_unicode_blank(entry.task) || !c.admits(entry, filters, user_id))
          return {};
        const std::optional<Instant> start = parsed_instant(entry.start_time);
        if (!start) return {};
        const Instant end = parsed_instant(entry.end_time).value_or(c.now);
        if (end < *start) return {};
        if (!filters.tag_ids.empty() && !tags.read(entry.id)) return {};
        const records::Project* project = find_in(c.project_index, entry.project_id);
        if (!records::entry_payment(entry, project, budgets, c.settings, *start, end)) return {};
        std::string currency = records::payment_currency(entry, project, c.settings);
        if (std::find(seen.begin(), seen.end(), currency) == seen.end()) seen.push_back(std::move(currency));
        return {};
      }));
  return seen.size();
}

namespace {

// The newest-first walk reads the table in the start index's order, and
// where the links are many each row's tag links by its entry id, all over
// the files: with SQLite's default 2 MB of pages most of those reads go to
// the file again (a third of a walk's time at 100,000 entries). The walk
// keeps up to 32 MB of pages and gives the rest back after.
class WalkPageCache {
 public:
  explicit WalkPageCache(store::Connection& db) : db_(db) {
    if (auto before = store::query_one_integer(db, "PRAGMA cache_size")) before_ = *before;
    if (before_ && *before_ < 0 && *before_ > kWalkCacheKib) {
      (void)store::execute_batch(db, "PRAGMA cache_size = " + std::to_string(kWalkCacheKib));
    } else {
      before_.reset();
    }
  }
  ~WalkPageCache() {
    if (before_) (void)store::execute_batch(db_, "PRAGMA cache_size = " + std::to_string(*before_));
  }
  WalkPageCache(const WalkPageCache&) = delete;
  WalkPageCache& operator=(const WalkPageCache&) = delete;

 private:
  static constexpr std::int64_t kWalkCacheKib = -32768;  // negative: KiB, as SQLite reads it
  store::Connection& db_;
  std::optional<std::int64_t> before_;
};

// One walk over a report's rows: which rows, in which order, priced or not,
// each handed to `visit` with its rowid.
struct RowWalk {
  const ReportScope& scope;
  store::WalkOrder order;
  RowPayments payments;
  const PlacedRowVisitor& visit;
};

Result<std::uint64_t> walk_report_rows(store::Connection& db, const RowWalk& walk) {
  const std::string_view user_id = walk.scope.user_id;
  const ReportFilters& filters = walk.scope.filters;
  const WalkPageCache cache(db);
  const std::unique_ptr<ReportContext> context = TH_TRY(report_context(db, walk.scope));
  const ReportContext& c = *context;
  const std::string from = records::timestamp_text(c.period.start);
  const std::string to = records::timestamp_text(c.period.end);
  // Links that cannot be read count as none.
  EntryTags tags(TH_TRY(store::EntryTagReader::prepare_for_range(db, user_id, from, to)), c, filters);

  // A budget is shared over the seconds of every kept, billable, finished
  // entry of its project: a first walk adds them up, only when some project
  // has a budget.
  const bool priced = walk.payments == RowPayments::priced;
  records::ProjectSeconds project_seconds;
  if (priced && std::any_of(c.projects.begin(), c.projects.end(),
                            [](const records::Project& p) { return p.budget.has_value(); })) {
    TH_TRY_VOID(store::for_each_report_entry(db, user_id, from, to, [&](TimeEntry& entry, std::int64_t) -> Status {
      if (!entry.is_billable || !entry.project_id || !c.admits(entry, filters, user_id)) return {};
      const std::optional<Instant> start = parsed_instant(entry.start_time);
      const std::optional<Instant> end = parsed_instant(entry.end_time);
      if (!start || !end || !tags.read(entry.id)) return {};
      project_seconds[*entry.project_id] += detail::whole_seconds(*start, *end);
      return {};
    }));
  }

  std::uint64_t count = 0;
  records::ReportRow row;
  TH_TRY_VOID(store::for_each_report_entry(
      db, user_id, from, to,
      [&](TimeEntry& entry, std::int64_t rowid) -> Status {
        if (!c.admits(entry, filters, user_id)) return {};
        const std::optional<Instant> start = parsed_instant(entry.start_time);
        if (!start || !tags.read(entry.id)) return {};
        const std::optional<Instant> finished = parsed_instant(entry.end_time);
        const records::Project* project = find_in(c.project_index, entry.project_id);
        row.tags.clear();
        row.payment.reset();
        // Rounded once, in the currency fill() gives the row.
        c.fill(entry, user_id, *start, finished, project, row);
        if (priced) {
          row.payment = records::entry_payment(entry, project, project_seconds, c.settings, *start,
                                               finished.value_or(c.now), row.currency);
        }
        row.at_viewer_rate =
            row.payment && row.author_id != user_id && records::paid_at_default_rate(entry, project, c.settings);
        tags.append_tags(row.tags);
        ++count;
        return walk.visit(row, rowid);
      },
      walk.order));
  return count;
}

}  // namespace

Result<std::uint64_t> for_each_report_row(store::Connection& db, const ReportScope& scope,
                                          const ReportRowVisitor& visit, RowPayments payments) {
  return walk_report_rows(db, {.scope = scope,
                               .order = store::WalkOrder::newest_first,
                               .payments = payments,
                               .visit = [&](const records::ReportRow& row, std::int64_t) { return visit(row); }});
}

Result<std::uint64_t> for_each_placed_report_row(store::Connection& db, const ReportScope& scope,
                                                 const PlacedRowVisitor& visit) {
  return walk_report_rows(
      db, {.scope = scope, .order = store::WalkOrder::table, .payments = RowPayments::priced, .visit = visit});
}

}  // namespace th::exchange
