// The Toggl CSV import: columns by name, people through the mapping, one transaction, progress every 50 rows.
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "exchange/import.hpp"
#include "records/ascii.hpp"
#include "records/ids.hpp"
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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) { return store::trim_unicode_white_space(text); }

// A cell the record lacks and a cell of a missing column read as empty text.
std::string_view cell_of(const std::vector<std::string>& record, std::optional<std::size_t> column) {
  if (!column || *column >= record.size()) return {};
  return trimmed(record[*column]);
}


bool take(std::string_view text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted) return false;
  ++pos;
  return true;
}

// "%Y-%m-%d %H:%M:%S", else "%H:%M" in place of the time: the whole text, fields of their usual widths.
std::optional<records::LocalDateTime> read_local_date_time(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  auto year_value = records::read_ascii_digits(text, pos, 4);
  if (!year_value || !take(text, pos, '-')) return std::nullopt;
  auto month_value = records::read_ascii_digits(text, pos, 2);
  if (!month_value || !take(text, pos, '-')) return std::nullopt;
  auto day_value = records::read_ascii_digits(text, pos, 2);
  if (!day_value || !take(text, pos, ' ')) return std::nullopt;
  auto hour_value = records::read_ascii_digits(text, pos, 2);
  if (!hour_value || !take(text, pos, ':')) return std::nullopt;
  auto minute_value = records::read_ascii_digits(text, pos, 2);
  if (!minute_value) return std::nullopt;
  int second_value = 0;
  if (pos < text.size()) {
    if (!take(text, pos, ':')) return std::nullopt;
    auto seconds = records::read_ascii_digits(text, pos, 2);
    if (!seconds || pos != text.size()) return std::nullopt;
    second_value = *seconds;
  }
  const year_month_day date{year(*year_value), month(static_cast<unsigned>(*month_value)),
                            day(static_cast<unsigned>(*day_value))};
  if (!date.ok() || *hour_value > 23 || *minute_value > 59 || second_value > 59) return std::nullopt;
  return records::LocalDateTime{local_days(date).time_since_epoch() + hours(*hour_value) + minutes(*minute_value) +
                                seconds(second_value)};
}

struct Columns {
  std::optional<std::size_t> client, project, task, description, start_date, start_time;
  std::optional<std::size_t> billable, end_date, end_time, tags, user, email;
};

Result<Columns> find_columns(const std::vector<std::string>& header) {
  Columns c;
  c.client = find_csv_column(header, "Client");
  c.project = find_csv_column(header, "Project");
  c.task = find_csv_column(header, "Task");
  c.description = find_csv_column(header, "Description");
  c.start_date = find_csv_column(header, "Start date");
  c.start_time = find_csv_column(header, "Start time");
  c.billable = find_csv_column(header, "Billable");
  c.end_date = find_csv_column(header, "End date");
  c.end_time = find_csv_column(header, "End time");
  c.tags = find_csv_column(header, "Tags");
  c.user = find_csv_column(header, "User");
  c.email = find_csv_column(header, "Email");
  if (!c.client || !c.project || !c.task || !c.description || !c.start_date || !c.start_time) {
    return fail_message(state::tr("error.import_no_columns"));
  }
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
      seen_.insert(duplicate_key(entry.start_time, entry.task));
    }
    return {};
  }

  // Imports or skips one record; an error ends the import.
  Status row(const std::vector<std::string>& record, const Columns& c) {
    std::string_view task = cell_of(record, c.task);
    std::string_view description = cell_of(record, c.description);
    // Real exports leave Task empty and put the entry's text in Description.
    if (task.empty()) {
      if (description.empty()) return skip();
      task = description;
      description = {};
    }

    std::optional<std::string> created_by;
    if (!mapping_.empty()) {
      const auto target = mapping_.find(csv_user_key(cell_of(record, c.user), cell_of(record, c.email)));
      if (target != mapping_.end()) {
        if (target->second == kMapToSkip) return skip();
        if (!target->second.empty() && target->second != kMapToMe) created_by = target->second;
      }
    }

    const auto start = parse_import_datetime(zone_, cell_of(record, c.start_date), cell_of(record, c.start_time));
    if (!start) return skip();
    const auto end = parse_import_datetime(zone_, cell_of(record, c.end_date), cell_of(record, c.end_time));

    records::TimeEntry entry;
    entry.start_time = records::timestamp_text(*start);
    std::string key = duplicate_key(entry.start_time, task);
    if (seen_.contains(key)) return skip();

    entry.client_ref_id = TH_TRY(client_id(cell_of(record, c.client)));
    entry.project_id = TH_TRY(project_id(cell_of(record, c.project), entry.client_ref_id));
    std::vector<std::string> tag_ids = TH_TRY(tag_list(cell_of(record, c.tags)));

    const std::string_view billable = cell_of(record, c.billable);
    entry.id = records::new_record_id();
    entry.user_id = std::string(user_id_);
    entry.workspace_id = workspace_id_;
    entry.created_by = created_by;
    entry.task = std::string(task);
    if (!description.empty()) entry.description = std::string(description);
    if (end) entry.end_time = records::timestamp_text(*end);
    entry.is_billable = ascii_equal_ignoring_case(billable, "yes");
    entry.client_id = "import";
    entry.version = 1;
    entry.updated_at = db_.now();
    TH_TRY_VOID(store::insert_entry_row(db_, entry));
    TH_TRY_VOID(store::link_entry_tag(db_, entry.id, tag_ids));

    seen_.insert(std::move(key));
    ++result_.imported;
    if (created_by) ++result_.mapped;
    return {};
  }

  const records::ImportResult& result() const { return result_; }

 private:
  static std::string duplicate_key(std::string_view start_time, std::string_view task) {
    std::string key(start_time);
    key += '\0';  // never part of a stamp, so the pair reads back unambiguously
    key += task;
    return key;
  }

  Status skip() {
    ++result_.skipped;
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
      const std::string_view name = trimmed(cell.substr(0, comma));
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
  std::unordered_set<std::string> seen_;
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

std::optional<records::Instant> parse_import_datetime(const records::Zone& zone, std::string_view date,
                                                      std::string_view time) {
  if (date.empty()) return std::nullopt;
  std::string text(date);
  text += ' ';
  text += time.empty() ? std::string_view("00:00:00") : time;
  const auto local = read_local_date_time(text);
  if (!local) return std::nullopt;
  return records::local_to_utc(zone, *local);
}

Result<records::ImportResult> import_toggl_rows(store::Connection& db, std::string_view user_id,
                                                const records::Zone& zone, const std::string& path,
                                                const ImportMapping& mapping, const ImportProgressSink& progress) {
  std::optional<std::string> workspace_id = TH_TRY(checked_workspace(db, user_id, mapping));
  if (workspace_id && workspace_id->empty()) workspace_id.reset();
  const std::string bytes = TH_TRY(load_import_file(path));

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
  if (!TH_TRY(reader.next(record))) return fail_message(state::tr("error.import_no_columns"));
  const Columns columns = TH_TRY(find_columns(record));

  // Dropped without commit on every error below: nothing of the import stays.
  store::Transaction transaction = TH_TRY(with_context(store::Transaction::begin(db), "begin import transaction"));
  ImportRun run(db, user_id, zone, mapping, std::move(workspace_id));
  TH_TRY_VOID(run.load_existing());
  while (TH_TRY(reader.next(record))) {
    TH_TRY_VOID(run.row(record, columns));
    ++counts.processed;
    counts.imported = run.result().imported;
    counts.skipped = run.result().skipped;
    if (counts.processed % kProgressStep == 0) send(progress, counts);
  }
  TH_TRY_VOID(with_context(transaction.commit(), "commit import transaction"));
  send(progress, counts);
  return run.result();
}

}  // namespace th::exchange
