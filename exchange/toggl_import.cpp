// The Toggl CSV import: columns by name, people through the mapping, one transaction, progress every 50 rows.
#include <glib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "exchange/export.hpp"
#include "exchange/import.hpp"
#include "records/ascii.hpp"
#include "records/ids.hpp"
#include "records/periods.hpp"
#include "records/text.hpp"
#include "records/time_entry.hpp"
#include "state/messages.hpp"
#include "store/entry_lists.hpp"
#include "store/references.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"

namespace th::exchange {
namespace {

// Every this many rows the channel hears how far the import got.
constexpr std::uint64_t kProgressStep = 50;
constexpr std::size_t kSkipReasonCount = static_cast<std::size_t>(SkipReason::duplicate) + 1;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) { return store::trim_unicode_white_space(text); }

// A cell the record lacks and a cell of a missing column read as empty text;
// a cell our own export guarded against spreadsheet formulas reads as it was.
std::string_view cell_of(const std::vector<std::string>& record, std::optional<std::size_t> column) {
  if (!column || *column >= record.size()) return {};
  return without_formula_guard(trimmed(record[*column]));
}

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

// A name as it is compared and stored: in NFC, so "Café" typed and "Café"
// pasted from a decomposed source are one client; empty when it only looks
// blank (nothing but spaces and invisible format characters such as U+200B).
// The reader has checked the cell is UTF-8 and dropped its NUL characters.
std::string name_text(std::string_view cell) {
  if (records::is_unicode_blank(cell)) return {};
  if (std::all_of(cell.begin(), cell.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(cell);  // ASCII is its own NFC
  }
  const std::unique_ptr<gchar, GFreeDeleter> normal(
      g_utf8_normalize(cell.data(), static_cast<gssize>(cell.size()), G_NORMALIZE_NFC));
  return normal ? std::string(normal.get()) : std::string(cell);
}

bool take(std::string_view text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted) return false;
  ++pos;
  return true;
}

// Exactly `width` digits.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t width) {
  const std::size_t start = pos;
  const auto value = records::read_ascii_digits(text, pos, width);
  if (!value || pos - start != width) return std::nullopt;
  return value;
}

// "%Y-%m-%d" or day.month.year, one or two digits for the day and the month either way, from `pos` on.
std::optional<std::chrono::year_month_day> read_date(std::string_view text, std::size_t& pos) {
  using namespace std::chrono;
  int y = 0, m = 0, d = 0;
  const std::size_t start = pos;
  if (auto first = records::read_ascii_digits(text, pos, 4); first && pos - start == 4) {
    y = *first;
    if (!take(text, pos, '-')) return std::nullopt;
    // One or two digits, as "%m" and "%d" read them: 2024-3-5.
    auto month_value = records::read_ascii_digits(text, pos, 2);
    if (!month_value || !take(text, pos, '-')) return std::nullopt;
    auto day_value = records::read_ascii_digits(text, pos, 2);
    if (!day_value) return std::nullopt;
    m = *month_value;
    d = *day_value;
  } else {
    pos = start;
    auto day_value = records::read_ascii_digits(text, pos, 2);
    if (!day_value || !take(text, pos, '.')) return std::nullopt;
    auto month_value = records::read_ascii_digits(text, pos, 2);
    if (!month_value || !take(text, pos, '.')) return std::nullopt;
    auto year_value = digits(text, pos, 4);
    if (!year_value) return std::nullopt;
    y = *year_value;
    m = *month_value;
    d = *day_value;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// H:MM or H:MM:SS from `pos` on, hours of one or two digits. Minutes and
// seconds take two digits, so a line cut inside its time ("09:0") does not read.
std::optional<std::chrono::seconds> read_time_of_day(std::string_view text, std::size_t& pos) {
  auto hour_value = records::read_ascii_digits(text, pos, 2);
  if (!hour_value || !take(text, pos, ':')) return std::nullopt;
  auto minute_value = digits(text, pos, 2);
  if (!minute_value) return std::nullopt;
  int second_value = 0;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    auto seconds_value = digits(text, pos, 2);
    if (!seconds_value) return std::nullopt;
    second_value = *seconds_value;
  }
  if (*hour_value > 23 || *minute_value > 59 || second_value > 59) return std::nullopt;
  return std::chrono::hours(*hour_value) + std::chrono::minutes(*minute_value) + std::chrono::seconds(second_value);
}

// "Z", or +HH:MM / -HH:MM / +HHMM, from `pos` to the end: seconds east of UTC.
std::optional<std::chrono::seconds> read_offset(std::string_view text, std::size_t& pos) {
  if (take(text, pos, 'Z') || take(text, pos, 'z')) return std::chrono::seconds(0);
  int sign = 1;
  if (take(text, pos, '-')) {
    sign = -1;
  } else if (!take(text, pos, '+')) {
    return std::nullopt;
  }
  auto hour_value = digits(text, pos, 2);
  if (!hour_value) return std::nullopt;
  take(text, pos, ':');
  auto minute_value = digits(text, pos, 2);
  if (!minute_value || *hour_value > 23 || *minute_value > 59) return std::nullopt;
  return std::chrono::seconds(sign * (*hour_value * 3600 + *minute_value * 60));
}

// The instants a date and a time cell may stand for, earlier first. A time
// the clocks skipped has two readings: with the offset after the change
// (before the gap) and with the offset before it (past the gap).
struct Readings {
  std::size_t count = 0;  // none: the cells do not read, or name a time outside the report years
  std::array<records::Instant, 2> at{};
  bool gap = false;
  bool outside_years = false;

  // The reading taken when nothing else decides: the earlier instant of a
  // repeated hour, the one past a gap.
  records::Instant usual() const { return gap ? at[1] : at[0]; }
  // Whether one reading lies within a second of the instant: the file holds
  // whole seconds of instants that may have had a fraction.
  bool agrees_with(records::Instant instant) const {
    for (std::size_t i = 0; i < count; ++i) {
      const auto apart = at[i] > instant ? at[i] - instant : instant - at[i];
      if (apart <= std::chrono::seconds(1)) return true;
    }
    return false;
  }
};

Readings read_instants(const records::Zone& zone, std::string_view date, std::string_view time);

struct Columns {
  std::optional<std::size_t> client, project, task, description, start_date, start_time;
  std::optional<std::size_t> billable, end_date, end_time, duration, tags, user, email;
  std::size_t count = 0;  // cells of the header
};

// Header names listed in an error, at most this many: enough to see what the file is.
constexpr std::size_t kHeaderNamesShown = 20;

// The required columns the header lacks, the ones it has, and a word on the
// separator when the header reads as one cell holding semicolons.
Error missing_columns_error(const std::vector<std::string>& header, const std::vector<std::string_view>& missing) {
  std::string missing_text;
  for (std::string_view name : missing) {
    if (!missing_text.empty()) missing_text += ", ";
    missing_text += name;
  }
  std::string found_text;
  for (std::size_t i = 0; i < header.size() && i < kHeaderNamesShown; ++i) {
    if (i > 0) found_text += ", ";
    found_text += trimmed(header[i]);
  }
  if (header.size() > kHeaderNamesShown) found_text += ", …";
  const bool semicolons = header.size() == 1 && header.front().find(';') != std::string::npos;
  return Error::message(state::tr_args(semicolons ? "error.import_semicolons" : "error.import_no_columns",
                                       {{"missing", missing_text}, {"found", found_text}}));
}

// Every required column, for a header that does not read at all.
constexpr std::string_view kRequiredColumns[] = {"Client",      "Project",    "Task",
                                                 "Description", "Start date", "Start time"};

// The header row, read alone before anything else. A header that breaks the
// quoting rules because its quoted cells are separated by semicolons
// ("User";"Email";...) gets the word on the separator, not the quoting error.
Status check_header(std::string_view bytes) {
  CsvReader reader(bytes);
  std::vector<std::string> header;
  Result<bool> read = reader.next(header);
  if (read) return {};
  std::string_view line = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  line = line.substr(0, line.find_first_of("\r\n"));
  if (line.find(';') == std::string_view::npos || line.find('"') == std::string_view::npos) {
    return fail(std::move(read).error());
  }
  // The line as the file has it, cut after a semicolon, so never inside a character.
  constexpr std::size_t kHeaderBytesShown = 300;
  if (line.size() > kHeaderBytesShown) line = line.substr(0, line.rfind(';', kHeaderBytesShown) + 1);
  std::string missing_text;
  for (std::string_view name : kRequiredColumns) {
    if (!missing_text.empty()) missing_text += ", ";
    missing_text += name;
  }
  return fail_message(
      state::tr_args("error.import_semicolons", {{"missing", missing_text}, {"found", std::string(line)}}));
}

Result<Columns> find_columns(const std::vector<std::string>& header) {
  Columns c;
  c.count = header.size();
  std::vector<std::string_view> missing;
  auto required = [&](std::string_view name) {
    auto found = find_csv_column(header, name);
    if (!found) missing.push_back(name);
    return found;
  };
  c.client = required("Client");
  c.project = required("Project");
  c.task = required("Task");
  c.description = required("Description");
  c.start_date = required("Start date");
  c.start_time = required("Start time");
  c.billable = find_csv_column(header, "Billable");
  c.end_date = find_csv_column(header, "End date");
  c.end_time = find_csv_column(header, "End time");
  c.duration = find_csv_column(header, "Duration");
  c.tags = find_csv_column(header, "Tags");
  c.user = find_csv_column(header, "User");
  c.email = find_csv_column(header, "Email");
  if (!missing.empty()) return fail(missing_columns_error(header, missing));
  return c;
}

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
    const auto duration = parse_import_duration(cell_of(record, c.duration));
    const Readings end = read_instants(zone_, cell_of(record, c.end_date), cell_of(record, c.end_time));
    if (!duration && end.outside_years) return skip(SkipReason::outside_years, line);
    if (!duration && end.count == 0) return skip(SkipReason::unreadable_end, line);
    note_order(start.at[0]);
    const std::optional<records::Instant> chosen = settled_start(start, end, duration);
    if (!chosen) {
      pending_.push_back(PendingRow{record, line, std::move(created_by), start, end, duration});
      return {};
    }
    return place(record, line, c, created_by, *chosen, end, duration);
  }

  // The rows whose start lies in a repeated hour, held back until every
  // other row is in: of two rows of one task at one local time, the older
  // entry takes the earlier instant. The program's own export lists the
  // newest first, so such a file is walked from its end.
  Status settle_pending(const Columns& c) {
    const bool newest_first = descending_ > ascending_;
    for (std::size_t n = 0; n < pending_.size(); ++n) {
      const PendingRow& row = pending_[newest_first ? pending_.size() - 1 - n : n];
      const std::string task = texts_of(row.record, c)->first;
      records::Instant start = row.start.at[0];
      // Taken by an entry this import wrote: the row is the other pass of the
      // hour. Taken by one stored before: the row is a duplicate.
      if (auto taken = seen_.find(duplicate_key(start, task)); taken != seen_.end() && taken->second) {
        start = row.start.at[1];
      }
      TH_TRY_VOID(place(row.record, row.line, c, row.created_by, start, row.end, row.duration));
    }
    pending_.clear();
    return {};
  }

 private:
  struct PendingRow {
    std::vector<std::string> record;
    std::uint64_t line = 0;
    std::optional<std::string> created_by;
    Readings start, end;
    std::optional<std::chrono::seconds> duration;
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

  // The start where the cells settle it: the one reading there is; of two,
  // the one whose end by Duration is the End the file gives; in a gap
  // without a Duration, the reading that keeps the length the cells show.
  // None for a repeated hour nothing decides.
  static std::optional<records::Instant> settled_start(const Readings& start, const Readings& end,
                                                       const std::optional<std::chrono::seconds>& duration) {
    if (start.count == 1) return start.at[0];
    if (duration && end.count > 0) {
      const bool first = end.agrees_with(start.at[0] + *duration);
      const bool second = end.agrees_with(start.at[1] + *duration);
      if (first != second) return first ? start.at[0] : start.at[1];
    }
    if (!start.gap) return std::nullopt;
    if (!duration && end.count > 0 && !end.gap && end.usual() >= start.at[1]) return start.at[0];
    return start.at[1];
  }

  // The end of an entry starting at `start`: by the Duration where the file
  // gives one, else the reading of End not before the start.
  static records::Instant end_of(records::Instant start, const Readings& end,
                                 const std::optional<std::chrono::seconds>& duration) {
    if (duration) return start + *duration;
    if (end.count == 2 && !end.gap && end.at[0] < start) return end.at[1];
    return end.usual();
  }

  Status place(const std::vector<std::string>& record, std::uint64_t line, const Columns& c,
               const std::optional<std::string>& created_by, records::Instant start, const Readings& end_cells,
               const std::optional<std::chrono::seconds>& duration) {
    // Compared in seconds before the sum: hours of seven digits overflow an instant's nanoseconds.
    if (duration && *duration > std::chrono::floor<std::chrono::seconds>(records::all_report_years().end - start)) {
      return skip(SkipReason::duration_too_long, line);
    }
    const records::Instant end = end_of(start, end_cells, duration);
    if (end < start) return skip(SkipReason::end_before_start, line);
    const auto [task, description] = *texts_of(record, c);
    std::string key = duplicate_key(start, task);
    if (seen_.contains(key)) return skip(SkipReason::duplicate, line);

    records::TimeEntry entry;
    entry.start_time = records::timestamp_text(start);
    entry.client_ref_id = TH_TRY(client_id(name_text(cell_of(record, c.client))));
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

  Status skip(SkipReason reason, std::uint64_t line) {
    ++result_.skipped;
    records::ImportSkips& skips = skips_[static_cast<std::size_t>(reason)];
    ++skips.rows;
    // The first lines of the file, also for the rows of a repeated hour settled last.
    auto& lines = skips.lines;
    if (lines.size() < kSkipLinesShown || line < lines.back()) {
      lines.insert(std::upper_bound(lines.begin(), lines.end(), line), line);
      if (lines.size() > kSkipLinesShown) lines.pop_back();
    }
    return {};
  }

  Result<std::optional<std::string>> client_id(std::string_view name) {
    if (name.empty()) return std::optional<std::string>{};
    std::string folded = records::unicode_lowercase(name);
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
    key += records::unicode_lowercase(name);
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
      const std::string name = name_text(trimmed(cell.substr(0, comma)));
      if (!name.empty()) ids.push_back(TH_TRY(tag_id(name)));
      if (comma == std::string_view::npos) break;
      cell.remove_prefix(comma + 1);
    }
    return ids;
  }

  Result<std::string> tag_id(std::string_view name) {
    std::string folded = records::unicode_lowercase(name);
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
  std::unordered_map<std::string, std::string> clients_;   // lower-cased name -> id
  std::unordered_map<std::string, std::string> projects_;  // client id, NUL, lower-cased name -> id
  std::unordered_map<std::string, std::string> tags_;      // lower-cased name -> id
};

void send(const ImportProgressSink& progress, const records::ImportProgress& message) {
  if (progress) progress(message);
}

}  // namespace

std::optional<std::size_t> find_csv_column(const std::vector<std::string>& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (ascii_equal_ignoring_case(trimmed(header[i]), name)) return i;
  }
  return std::nullopt;
}

std::string csv_user_key(std::string_view user, std::string_view email) {
  const std::string_view trimmed_email = trimmed(email);
  return records::unicode_lowercase(trimmed_email.empty() ? trimmed(user) : trimmed_email);
}

namespace {

// Rows outside the "all" period would be imported into invisibility: no
// report, list or export shows them.
Readings within_report_years(Readings readings) {
  const records::Period years = records::all_report_years();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < readings.count; ++i) {
    // An end may fall on the span's end; a start there is refused by the row.
    if (readings.at[i] >= years.start && readings.at[i] <= years.end) readings.at[kept++] = readings.at[i];
  }
  if (kept < readings.count) {
    // A gap or a repeated hour at the span's very edge keeps the reading inside it.
    readings.gap = false;
    readings.outside_years = kept == 0;
    readings.count = kept;
  }
  return readings;
}

Readings read_instants(const records::Zone& zone, std::string_view date, std::string_view time) {
  Readings readings;
  if (date.empty()) return readings;
  std::size_t pos = 0;
  const auto day = read_date(date, pos);
  if (!day) return readings;
  std::chrono::seconds time_of_day{0};
  std::optional<std::chrono::seconds> offset;
  if (pos < date.size()) {
    // The ISO form: the time follows a "T" in the date cell, the time cell stays empty.
    if (!time.empty() || !take(date, pos, 'T')) return readings;
    const auto read = read_time_of_day(date, pos);
    if (!read) return readings;
    time_of_day = *read;
    if (pos < date.size()) {
      offset = read_offset(date, pos);
      if (!offset || pos != date.size()) return readings;
    }
  } else if (!time.empty()) {
    std::size_t time_pos = 0;
    const auto read = read_time_of_day(time, time_pos);
    if (!read || time_pos != time.size()) return readings;
    time_of_day = *read;
  }
  // Checked before any arithmetic: years far off overflow an instant's nanoseconds.
  // A day either side of the span leaves room for the zone's offset.
  if (day->year() < records::kFirstReportYear - std::chrono::years(1) || day->year() > records::kReportYearsEnd) {
    readings.outside_years = true;
    return readings;
  }
  const records::LocalDateTime local{std::chrono::local_days(*day).time_since_epoch() + time_of_day};
  if (offset) {
    readings.at[readings.count++] = records::Instant{local.time_since_epoch()} - *offset;
    return within_report_years(readings);
  }
  const records::LocalReadings found = records::local_readings(zone, local);
  if (found.count > 0) {
    readings.count = found.count;
    readings.at = found.instants;
  } else if (const auto past_gap = records::local_to_utc_compatible(zone, local)) {
    readings.count = 2;
    readings.gap = true;
    readings.at = {records::Instant{local.time_since_epoch()} - std::chrono::seconds(zone.offset_at(*past_gap)),
                   *past_gap};
  }
  return within_report_years(readings);
}

}  // namespace

std::optional<records::Instant> parse_import_datetime(const records::Zone& zone, std::string_view date,
                                                      std::string_view time) {
  const Readings readings = read_instants(zone, date, time);
  if (readings.count == 0) return std::nullopt;
  return readings.usual();
}

std::optional<std::chrono::seconds> parse_import_duration(std::string_view text) {
  // Hours of this many digits reach past a century: enough for any entry.
  constexpr std::size_t kMaxHourDigits = 7;
  std::size_t pos = 0;
  const bool negative = take(text, pos, '-');
  const std::size_t start = pos;
  std::int64_t hour_value = 0;
  while (pos < text.size() && pos - start < kMaxHourDigits && text[pos] >= '0' && text[pos] <= '9') {
    hour_value = hour_value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start || !take(text, pos, ':')) return std::nullopt;
  const auto minute_value = digits(text, pos, 2);
  if (!minute_value || !take(text, pos, ':')) return std::nullopt;
  const auto second_value = digits(text, pos, 2);
  if (!second_value || pos != text.size() || *minute_value > 59 || *second_value > 59) return std::nullopt;
  const std::chrono::seconds total{hour_value * 3600 + *minute_value * 60 + *second_value};
  return negative ? -total : total;
}

std::string_view skip_reason_key(SkipReason reason) {
  switch (reason) {
    case SkipReason::cut_off: return "cut_off";
    case SkipReason::blank_task: return "blank_task";
    case SkipReason::mapped_to_skip: return "mapped_to_skip";
    case SkipReason::unreadable_start: return "unreadable_start";
    case SkipReason::outside_years: return "outside_years";
    case SkipReason::unreadable_end: return "unreadable_end";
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

}  // namespace th::exchange
