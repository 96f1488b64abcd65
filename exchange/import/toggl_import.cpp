// The Toggl CSV import: rows through the columns, people through the mapping, one transaction, progress every 50 rows.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "exchange/detail/disk_space.hpp"
#include "exchange/export.hpp"
#include "exchange/import/detail/import_times.hpp"
#include "exchange/import/detail/toggl_columns.hpp"
#include "exchange/import/import.hpp"
#include "records/base/ids.hpp"
#include "records/text/ascii.hpp"
#include "records/text/text.hpp"
#include "records/time/periods.hpp"
#include "records/time_entry.hpp"
#include "state/messages.hpp"
#include "store/entry_lists.hpp"
#include "store/references.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"

namespace th::exchange {
namespace {

using detail::ascii_equal_ignoring_case;
using detail::cell_of;
using detail::check_header;
using detail::Columns;
using detail::find_columns;
using detail::name_key;
using detail::name_text;
using detail::read_instants;
using detail::Readings;

// Every this many rows the channel hears how far the import got.
constexpr std::uint64_t kProgressStep = 50;
constexpr std::size_t kSkipReasonCount = static_cast<std::size_t>(SkipReason::duplicate) + 1;

// The active workspace, checked for the rights an import needs: an observer
// of a team workspace may write nothing there, and each mapping target must
// be the user or someone who belongs to the workspace (removed members do not).
Result<std::optional<std::string>> checked_workspace(store::Connection& db, std::string_view user_id,
                                                     const ImportMapping& mapping) {
  const std::optional<std::string> active = TH_TRY(store::load_active_workspace_id(db, user_id));
  const bool has_workspace = active && !active->empty();
  if (has_workspace) {
    for (const records::RemoteWorkspace& workspace : TH_TRY(store::load_workspaces(db, user_id))) {
      if (workspace.id == *active && !workspace.is_personal && workspace.role == "observer") {
        return fail_message(state::tr("error.import_observer"));
      }
    }
  }
  std::optional<std::map<std::string, store::MemberDetails>> members;
  for (const auto& [key, target] : mapping) {
    if (target.empty() || target == kMapToMe || target == kMapToSkip || target == user_id) continue;
    if (!members) {
      members = has_workspace ? TH_TRY(store::load_workspace_members(db, *active))
                              : std::map<std::string, store::MemberDetails>{};
    }
    const auto found = members->find(target);
    if (found == members->end() || found->second.removed) {
      return fail_message(state::tr_args("error.import_bad_target", {{"value", target}}));
    }
  }
  return active;
}

// One import's work on the rows: its caches live for the import only.
class ImportRun {
 public:
  ImportRun(store::Connection& db, std::string_view user_id, const records::Zone& zone, const ImportMapping& mapping,
            std::optional<std::string> workspace_id)
      : db_(db), user_id_(user_id), zone_(zone), mapping_(mapping), workspace_id_(std::move(workspace_id)) {}

  // The (start, task) pairs already stored; the rows inserted join them.
  Status load_existing() {
    for (auto& entry : TH_TRY(store::load_entry_start_tasks(db_, user_id_))) {
      // A stored start that does not read meets no row of a file.
      if (auto stamp = records::parse_rfc3339_key(entry.start_time)) {
        seen_.emplace(duplicate_key(stamp->seconds, entry.task), false);
      }
    }
    return {};
  }

  // Imports or skips one record (starting on file line `line`); an error ends the import.
  Status row(const std::vector<std::string>& record, bool cut_off, std::uint64_t line, const Columns& c) {
    // A line of spaces is blank, not a line cut short.
    if (std::all_of(record.begin(), record.end(),
                    [](const std::string& cell) { return records::is_unicode_blank(cell); })) {
      return skip(SkipReason::blank_task, line);
    }
    if (cut_off || record.size() < c.count) return skip(SkipReason::cut_off, line);
    if (records::is_unicode_blank(cell_of(record, c.task)) &&
        records::is_unicode_blank(cell_of(record, c.description))) {
      return skip(SkipReason::blank_task, line);
    }

    std::optional<std::string> created_by;
    if (!mapping_.empty()) {
      const auto target = mapping_.find(csv_user_key(cell_of(record, c.user), cell_of(record, c.email)));
      if (target != mapping_.end()) {
        if (target->second == kMapToSkip) return skip(SkipReason::mapped_to_skip, line);
        if (!target->second.empty() && target->second != kMapToMe) created_by = target->second;
      }
    }

    const Readings start = read_instants(zone_, cell_of(record, c.start_date), cell_of(record, c.start_time));
    if (start.outside_years) return skip(SkipReason::outside_years, line);
    if (start.count == 0) return skip(SkipReason::unreadable_start, line);
    if (start.at[0] >= records::all_report_years().end) return skip(SkipReason::outside_years, line);
    const std::string_view duration_cell = cell_of(record, c.duration);
    const auto duration = parse_import_duration(duration_cell);
    // A Duration that is there but does not read is named, never passed over in silence.
    const bool duration_unread = !duration && !records::is_unicode_blank(duration_cell);
    const Readings end = read_instants(zone_, cell_of(record, c.end_date), cell_of(record, c.end_time));
    if (!duration && end.outside_years) return skip(SkipReason::outside_years, line);
    if (!duration && end.count == 0) {
      return skip(duration_unread ? SkipReason::unreadable_duration : SkipReason::unreadable_end, line);
    }
    note_order(start.at[0]);
    const std::optional<records::Instant> chosen = settled_start(start, end, duration);
    if (!chosen) {
      pending_.push_back(PendingRow{record, line, std::move(created_by), start, end, duration, duration_unread});
      return {};
    }
    return place(RowCells{record, line, created_by, start, end, duration, duration_unread}, c, *chosen);
  }

  // The rows whose start lies in a repeated hour, held back until every
  // other row is in: of two rows of one task at one local time, the older
  // entry takes the earlier instant. A file that runs newest first (the
  // program's own export does, and a file whose starts show no order is
  // taken as one) is walked from its end, so such a pair keeps its order.
  // Every row read as the hour's first pass with nothing to place it is counted.
  Status settle_pending(const Columns& c) {
    const bool newest_first = descending_ >= ascending_;
    for (std::size_t n = 0; n < pending_.size(); ++n) {
      const PendingRow& row = pending_[newest_first ? pending_.size() - 1 - n : n];
      const std::string task = texts_of(row.record, c)->first;
      records::Instant start = row.start.at[0];
      // Taken by an entry this import wrote: the row is the other pass of the
      // hour. Taken by one stored before: the row is a duplicate.
      const bool first_pass = [&] {
        auto taken = seen_.find(duplicate_key(start, task));
        return taken == seen_.end() || !taken->second;
      }();
      if (!first_pass) start = row.start.at[1];
      const std::uint64_t imported_before = result_.imported;
      TH_TRY_VOID(place(row.cells(), c, start));
      if (first_pass && result_.imported > imported_before) ++result_.repeated_hour_first_pass;
    }
    pending_.clear();
    return {};
  }

 private:
  // What one row's cells say, read once.
  struct RowCells {
    const std::vector<std::string>& record;
    std::uint64_t line;
    const std::optional<std::string>& created_by;
    const Readings& start;
    const Readings& end;
    const std::optional<ImportDuration>& duration;
    bool duration_unread;
  };
  struct PendingRow {
    std::vector<std::string> record;
    std::uint64_t line = 0;
    std::optional<std::string> created_by;
    Readings start, end;
    std::optional<ImportDuration> duration;
    bool duration_unread = false;

    RowCells cells() const { return {record, line, created_by, start, end, duration, duration_unread}; }
  };

  // The task and description of a row; real exports leave Task empty and put
  // the entry's text in Description. None when both are blank.
  // Both in NFC; a cell that only looks blank counts as blank.
  static std::optional<std::pair<std::string, std::string>> texts_of(const std::vector<std::string>& record,
                                                                     const Columns& c) {
    std::string task = name_text(cell_of(record, c.task));
    std::string description = name_text(cell_of(record, c.description));
    if (task.empty()) {
      if (description.empty()) return std::nullopt;
      return std::pair{std::move(description), std::string{}};
    }
    return std::pair{std::move(task), std::move(description)};
  }

  // Whether the file runs forwards or backwards in time, from its readable starts.
  void note_order(records::Instant start) {
    if (previous_start_) {
      if (start < *previous_start_) ++descending_;
      if (start > *previous_start_) ++ascending_;
    }
    previous_start_ = start;
  }

  // The reading of End that lies as far from `start` as the cells' wall-clock
  // times are apart, where both cells are wall-clock times and one does.
  static std::optional<records::Instant> end_keeping_length(records::Instant start, const Readings& start_cells,
                                                            const Readings& end) {
    if (!start_cells.local || !end.local) return std::nullopt;
    const auto shown = *end.local - *start_cells.local;
    for (std::size_t i = 0; i < end.count; ++i) {
      if (end.at[i] - start == shown) return end.at[i];
    }
    return std::nullopt;
  }

  // The start where the cells settle it: the one reading there is; of two,
  // the one whose end by Duration is the End the file gives; in a gap
  // without a Duration, the reading that keeps the length the cells show
  // (02:58 to 03:01 across a spring change is three minutes, not an end
  // before the start). None for a repeated hour nothing decides.
  static std::optional<records::Instant> settled_start(const Readings& start, const Readings& end,
                                                       const std::optional<ImportDuration>& duration) {
    if (start.count == 1) return start.at[0];
    if (duration && end.count > 0) {
      const bool first = end.agrees_with(start.at[0] + duration->length, duration->slack);
      const bool second = end.agrees_with(start.at[1] + duration->length, duration->slack);
      if (first != second) return first ? start.at[0] : start.at[1];
    }
    if (!start.gap) return std::nullopt;
    if (!duration && end.count > 0) {
      // Past the gap first: a start and an end both in the gap keep the length either way.
      for (const records::Instant reading : {start.at[1], start.at[0]}) {
        if (end_keeping_length(reading, start, end)) return reading;
      }
    }
    return start.at[1];
  }

  // The end of an entry starting at `start`: by the Duration where the file
  // gives one (the End itself where it lies within the rounding of a Duration
  // in decimal hours), else the reading of End that keeps the length the
  // cells show, else the one not before the start.
  static records::Instant end_of(records::Instant start, const Readings& start_cells, const Readings& end,
                                 const std::optional<ImportDuration>& duration) {
    if (duration) {
      const records::Instant by_duration = start + duration->length;
      if (duration->slack > std::chrono::seconds(0)) {
        if (auto given = end.reading_near(by_duration, duration->slack)) return *given;
      }
      return by_duration;
    }
    if (auto kept = end_keeping_length(start, start_cells, end)) return *kept;
    if (end.count == 2 && !end.gap && end.at[0] < start) return end.at[1];
    return end.usual();
  }

  // A row of no length whose End the file puts before its Start: a mistake
  // in the file, not an entry of nothing.
  static bool backwards_without_length(records::Instant start, const Readings& end,
                                       const std::optional<ImportDuration>& duration) {
    if (!duration || duration->length != std::chrono::seconds(0) || end.count == 0) return false;
    for (std::size_t i = 0; i < end.count; ++i) {
      if (end.at[i] >= start) return false;
    }
    return true;
  }

  Status place(const RowCells& row, const Columns& c, records::Instant start) {
    const std::vector<std::string>& record = row.record;
    const std::uint64_t line = row.line;
    const std::optional<std::string>& created_by = row.created_by;
    const Readings& end_cells = row.end;
    const std::optional<ImportDuration>& duration = row.duration;
    // Compared in seconds before the sum: hours of seven digits overflow an instant's nanoseconds.
    if (duration &&
        duration->length > std::chrono::floor<std::chrono::seconds>(records::all_report_years().end - start)) {
      return skip(SkipReason::duration_too_long, line);
    }
    if (backwards_without_length(start, end_cells, duration)) return skip(SkipReason::end_before_start, line);
    const records::Instant end = end_of(start, row.start, end_cells, duration);
    if (end < start) return skip(SkipReason::end_before_start, line);
    const auto [task, description] = *texts_of(record, c);
    std::string key = duplicate_key(start, task);
    if (seen_.contains(key)) return skip(SkipReason::duplicate, line);

    records::TimeEntry entry;
    entry.start_time = records::timestamp_text(start);
    entry.client_ref_id = TH_TRY(client_ref_id(name_text(cell_of(record, c.client))));
    entry.project_id = TH_TRY(project_id(name_text(cell_of(record, c.project)), entry.client_ref_id));
    std::vector<std::string> tag_ids = TH_TRY(tag_list(cell_of(record, c.tags)));

    const std::string_view billable = cell_of(record, c.billable);
    entry.id = records::new_record_id();
    entry.user_id = std::string(user_id_);
    entry.workspace_id = workspace_id_;
    entry.created_by = created_by;
    entry.task = std::string(task);
    if (!description.empty()) entry.description = std::string(description);
    entry.end_time = records::timestamp_text(end);
    entry.is_billable = ascii_equal_ignoring_case(billable, "yes");
    entry.client_id = "import";
    entry.version = 1;
    entry.updated_at = db_.now();
    TH_TRY_VOID(store::insert_entry_row(db_, entry));
    TH_TRY_VOID(store::link_entry_tag(db_, entry.id, tag_ids));

    seen_[std::move(key)] = true;
    ++result_.imported;
    if (end - start > std::chrono::hours(24)) ++result_.long_entries;
    if (duration && end_cells.count > 0 && !end_cells.agrees_with(end)) ++result_.duration_mismatches;
    if (row.duration_unread) note_line(result_.unreadable_durations, line);
    if (created_by) ++result_.mapped;
    return {};
  }

 public:
  // The result with the skip reasons in their fixed order.
  records::ImportResult finish(std::uint64_t texts_cleaned) {
    for (std::size_t i = 0; i < skips_.size(); ++i) {
      if (skips_[i].rows == 0) continue;
      skips_[i].reason = std::string(skip_reason_key(static_cast<SkipReason>(i)));
      result_.skip_reasons.push_back(std::move(skips_[i]));
    }
    result_.texts_cleaned = texts_cleaned;
    return std::move(result_);
  }

  const records::ImportResult& result() const { return result_; }

 private:
  // The start to the second, as the file holds it, then the task: an entry
  // the timer started at 09:00:00.250 and its exported row meet.
  static std::string duplicate_key(std::int64_t start_seconds, std::string_view task) {
    std::string key(sizeof start_seconds, '\0');
    std::memcpy(key.data(), &start_seconds, sizeof start_seconds);
    key += task;
    return key;
  }
  static std::string duplicate_key(records::Instant start, std::string_view task) {
    return duplicate_key(std::chrono::floor<std::chrono::seconds>(start).time_since_epoch().count(), task);
  }

  // Counts a row and keeps the first lines of the file, also for the rows of a repeated hour settled last.
  static void note_line(records::ImportSkips& skips, std::uint64_t line) {
    ++skips.rows;
    auto& lines = skips.lines;
    if (lines.size() < kSkipLinesShown || line < lines.back()) {
      lines.insert(std::upper_bound(lines.begin(), lines.end(), line), line);
      if (lines.size() > kSkipLinesShown) lines.pop_back();
    }
  }

  Status skip(SkipReason reason, std::uint64_t line) {
    ++result_.skipped;
    note_line(skips_[static_cast<std::size_t>(reason)], line);
    return {};
  }

  Result<std::optional<std::string>> client_ref_id(std::string_view name) {
    if (name.empty()) return std::optional<std::string>{};
    std::string folded = name_key(name);
    if (auto cached = clients_.find(folded); cached != clients_.end())
      return std::optional<std::string>(cached->second);
    std::string id;
    if (auto found = TH_TRY(store::find_client_by_name(db_, user_id_, name))) {
      id = std::move(found->id);
    } else {
      id = TH_TRY(store::create_client_record(db_, user_id_, name, std::nullopt)).id;
      ++result_.clients_created;
    }
    clients_.emplace(std::move(folded), id);
    return std::optional<std::string>(std::move(id));
  }

  Result<std::optional<std::string>> project_id(std::string_view name, const std::optional<std::string>& client) {
    if (name.empty()) return std::optional<std::string>{};
    // Client ids are never empty, so the empty text stands for "no client".
    std::string key = client.value_or("");
    key += '\0';
    key += name_key(name);
    if (auto cached = projects_.find(key); cached != projects_.end()) return std::optional<std::string>(cached->second);
    std::string id;
    if (auto found = TH_TRY(store::find_project_by_name(db_, user_id_, name, client))) {
      id = std::move(found->id);
    } else {
      id = TH_TRY(store::create_project_record(db_, user_id_, name, std::nullopt, client, std::nullopt, false,
                                               std::nullopt, std::nullopt))
               .id;
      ++result_.projects_created;
    }
    projects_.emplace(std::move(key), id);
    return std::optional<std::string>(std::move(id));
  }

  Result<std::vector<std::string>> tag_list(std::string_view cell) {
    std::vector<std::string> ids;
    while (true) {
      const std::size_t comma = cell.find(',');
      const std::string name = name_text(records::trim_unicode_white_space(cell.substr(0, comma)));
      if (!name.empty()) ids.push_back(TH_TRY(tag_id(name)));
      if (comma == std::string_view::npos) break;
      cell.remove_prefix(comma + 1);
    }
    return ids;
  }

  Result<std::string> tag_id(std::string_view name) {
    std::string folded = name_key(name);
    if (auto cached = tags_.find(folded); cached != tags_.end()) return cached->second;
    std::string id;
    if (auto found = TH_TRY(store::find_tag_by_name(db_, user_id_, name))) {
      id = std::move(found->id);
    } else {
      id = TH_TRY(store::create_tag_record(db_, user_id_, name, std::nullopt)).id;
      ++result_.tags_created;
    }
    tags_.emplace(std::move(folded), id);
    return id;
  }

  store::Connection& db_;
  std::string_view user_id_;
  const records::Zone& zone_;
  const ImportMapping& mapping_;
  std::optional<std::string> workspace_id_;
  records::ImportResult result_;
  std::array<records::ImportSkips, kSkipReasonCount> skips_{};
  // Start and task of every entry there is -> whether this import wrote it.
  std::unordered_map<std::string, bool> seen_;
  std::vector<PendingRow> pending_;
  std::optional<records::Instant> previous_start_;
  std::uint64_t descending_ = 0, ascending_ = 0;
  std::unordered_map<std::string, std::string> clients_;   // name_key -> id
  std::unordered_map<std::string, std::string> projects_;  // client id, NUL, name_key -> id
  std::unordered_map<std::string, std::string> tags_;      // name_key -> id
};

void send(const ImportProgressSink& progress, const records::ImportProgress& message) {
  if (progress) progress(message);
}

}  // namespace

std::string_view skip_reason_key(SkipReason reason) {
  switch (reason) {
    case SkipReason::cut_off: return "cut_off";
    case SkipReason::blank_task: return "blank_task";
    case SkipReason::mapped_to_skip: return "mapped_to_skip";
    case SkipReason::unreadable_start: return "unreadable_start";
    case SkipReason::outside_years: return "outside_years";
    case SkipReason::unreadable_end: return "unreadable_end";
    case SkipReason::unreadable_duration: return "unreadable_duration";
    case SkipReason::end_before_start: return "end_before_start";
    case SkipReason::duration_too_long: return "duration_too_long";
    case SkipReason::duplicate: return "duplicate";
  }
  return "unknown";
}

Result<records::ImportResult> import_toggl_rows(store::Connection& db, std::string_view user_id,
                                                const records::Zone& zone, const std::string& path,
                                                const ImportMapping& mapping, const ImportProgressSink& progress) {
  std::optional<std::string> workspace_id = TH_TRY(checked_workspace(db, user_id, mapping));
  if (workspace_id && workspace_id->empty()) workspace_id.reset();
  const std::string bytes = TH_TRY(load_import_file(path));

  TH_TRY_VOID(check_header(bytes));
  // The counting pass: the total is known, and every record reads, before anything is written.
  std::vector<std::string> record;
  records::ImportProgress counts;
  {
    CsvReader counter(bytes);
    if (TH_TRY(counter.next(record))) {
      while (TH_TRY(counter.next(record))) ++counts.total;
    }
  }
  send(progress, counts);

  CsvReader reader(bytes);
  if (!TH_TRY(reader.next(record))) return fail_message(state::tr("error.import_empty"));
  const Columns columns = TH_TRY(find_columns(record));
  const std::uint64_t header_cleaned = reader.cells_cleaned();

  // Dropped without commit on every error below: nothing of the import stays.
  store::Transaction transaction = TH_TRY(with_context(store::Transaction::begin(db), "begin import transaction"));
  ImportRun run(db, user_id, zone, mapping, std::move(workspace_id));
  TH_TRY_VOID(run.load_existing());
  while (TH_TRY(reader.next(record))) {
    TH_TRY_VOID(run.row(record, reader.record_cut_off(), reader.record_line(), columns));
    ++counts.processed;
    counts.imported = run.result().imported;
    counts.skipped = run.result().skipped;
    if (counts.processed % kProgressStep == 0) send(progress, counts);
  }
  TH_TRY_VOID(run.settle_pending(columns));
  counts.imported = run.result().imported;
  counts.skipped = run.result().skipped;
  TH_TRY_VOID(with_context(transaction.commit(), "commit import transaction"));
  send(progress, counts);
  return run.finish(reader.cells_cleaned() - header_cleaned);
}

Result<std::string> import_toggl_csv(store::Connection& db, const std::filesystem::path& data_dir,
                                     const std::string& user_id, const std::string& path, const ImportMapping& mapping,
                                     const ImportProgressSink& progress) {
  // Entries, their tag links and their queue rows take a few times the
  // file's bytes in the store, and as much again in its journal until the
  // next checkpoint; refused before the store is touched.
  constexpr std::uint64_t kStoreBytesPerFileByte = 4;
  TH_TRY_VOID(detail::check_free_space({{data_dir, kStoreBytesPerFileByte * detail::file_size_or_zero(path)}}));
  const records::Zone zone = user_timezone(db, user_id);
  records::ImportResult result = TH_TRY(import_toggl_rows(db, user_id, zone, path, mapping, progress));
  return json::record_text(result);
}

}  // namespace th::exchange
