// Lists, counts and look-ups over many time entries, narrowed to the workspace scope.
#include "store/entry_lists.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "store/detail/read_memo.hpp"
#include "store/detail/start_runs.hpp"
#include "store/instants.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"

namespace th::store {

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A column's text when it is TEXT holding valid UTF-8; none for any other value.
std::optional<std::string_view> plain_text(const Statement& s, int column) {
  if (s.column_type(column) != SQLITE_TEXT) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), column));
  const std::size_t size = data ? static_cast<std::size_t>(sqlite3_column_bytes(s.handle(), column)) : 0;
  const std::string_view text(data ? data : "", size);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// A given bound is a plain comparison, so the search runs along the start index (an "?2 IS NULL OR"
// term reads every row of the user); an absent one stays a parameter that binds as null. Equal
// starts come by descending rowid, as the start index read backwards gives them without a sort.
const std::string& range_sql(const std::optional<std::string>& low, const std::optional<std::string>& high) {
  static const std::array<std::string, 4> sql = [] {
    std::array<std::string, 4> variants;
    for (int bounds = 0; bounds < 4; ++bounds) {
      variants[static_cast<std::size_t>(bounds)] =
          "SELECT " + std::string(kEntryColumns) + " FROM time_entries WHERE user_id = ?1 AND deleted_at IS NULL AND " +
          ((bounds & 2) ? "start_time >= ?2" : "?2 IS NULL") + " AND " +
          ((bounds & 1) ? "start_time < ?3" : "?3 IS NULL") +
          " AND (?4 IS NULL OR workspace_id = ?4 OR (?5 = 1 AND workspace_id IS NULL)) ORDER BY start_time DESC, "
          "rowid DESC";
    }
    return variants;
  }();
  return sql[(low ? 2u : 0u) + (high ? 1u : 0u)];
}

}  // namespace

Result<std::vector<records::TimeEntry>> load_entries_in_range(Connection& db, std::string_view user_id,
                                                              const std::optional<std::string>& from,
                                                              const std::optional<std::string>& to) {
  std::vector<records::TimeEntry> entries;
  TH_TRY_VOID(for_each_entry_in_range(db, user_id, from, to, [&](records::TimeEntry& entry) -> Status {
    entries.push_back(std::move(entry));
    return {};
  }));
  return entries;
}

Status for_each_entry_in_range(Connection& db, std::string_view user_id, const std::optional<std::string>& from,
                               const std::optional<std::string>& to, const EntryVisitor& visit) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  const std::optional<std::string> low = normalize_optional_instant(from);
  const std::optional<std::string> high = normalize_optional_instant(to);
  Statement statement = TH_TRY(Statement::prepare_cached(db, range_sql(low, high)));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, user_id, low, high, scope.workspace_id, scope.personal));
  return detail::for_each_in_start_runs<records::TimeEntry>(
      statement, kEntryStartColumn, read_time_entry_row,
      [](const records::TimeEntry& entry) -> std::string_view { return entry.start_time; }, visit);
}

Result<std::vector<EntryStartTask>> load_entry_start_tasks(Connection& db, std::string_view user_id) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  return query_rows(
      db,
      "SELECT start_time, task FROM time_entries WHERE user_id = ?1 AND deleted_at IS NULL AND (?2 IS NULL OR "
      "workspace_id = ?2 OR (?3 = 1 AND workspace_id IS NULL))",
      [](const Statement& s) -> Result<EntryStartTask> {
        return EntryStartTask{TH_TRY(s.text(0)), TH_TRY(s.text(1))};
      },
      user_id, scope.workspace_id, scope.personal);
}

Result<std::vector<std::string>> load_recent_tasks(Connection& db, std::string_view user_id, std::int64_t limit) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  // A negative limit is no limit, as in SQL.
  const auto first = [limit](const std::vector<std::string>& all) {
    const std::size_t count = limit < 0 ? all.size() : std::min(all.size(), static_cast<std::size_t>(limit));
    return std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
  };
  // A kept list answers while nothing changes: the page asks it again with other limits. One read
  // to its end answers every limit; one stopped at a limit answers that limit only.
  const std::optional<detail::ReadStamp> stamp = TH_TRY(detail::read_stamp(db));
  const std::string whole_key = detail::scoped_key(user_id, scope);
  std::string key = limit < 0 ? whole_key : whole_key + '\x1f' + std::to_string(limit);
  auto& slot = db.read_memo().recent_tasks;
  if (stamp) {
    if (const auto* kept = slot.find(*stamp, whole_key)) return first(*kept);
    if (const auto* kept = slot.find(*stamp, key)) return first(*kept);
  }
  // Newest start first along the user's start index, with a table of the distinct tasks: a task's
  // first row is its latest, so the walk ends once `limit` tasks are found and the starts fall
  // below the last of them (tasks of an equal start still join, the sort below orders them). The
  // grouped statement would sort every row of the user by task before it could pick the few.
  Statement statement = TH_TRY(Statement::prepare_cached(
      db,
      "SELECT task, start_time FROM time_entries WHERE user_id = ?1 AND deleted_at IS NULL AND COALESCE(archived,0) = 0 "
      "AND (?2 IS NULL OR workspace_id = ?2 OR (?3 = 1 AND workspace_id IS NULL)) ORDER BY start_time DESC"));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, user_id, scope.workspace_id, scope.personal));
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> latest;
  std::string cutoff;  // the start at which the limit-th task was found
  bool plain = true;
  bool stopped = false;
  while (TH_TRY(statement.step())) {
    const auto start = plain_text(statement, 1);
    if (start && limit >= 0 && latest.size() >= static_cast<std::size_t>(limit) && (limit == 0 || *start < cutoff)) {
      stopped = true;
      break;
    }
    const auto task = plain_text(statement, 0);
    if (!task || !start) {
      plain = false;
      break;
    }
    if (auto found = latest.find(*task); found == latest.end()) {
      latest.emplace(std::string(*task), std::string(*start));
      if (limit >= 0 && latest.size() == static_cast<std::size_t>(limit)) cutoff.assign(*start);
    } else if (found->second < *start) {
      found->second.assign(*start);
    }
  }
  statement.reset();
  // A value that is not plain UTF-8 text is left to the grouped statement, so
  // such rows fail (or group) exactly as it has them do.
  if (!plain) {
    return query_rows(db,
                      "SELECT task FROM time_entries WHERE user_id = ?1 AND deleted_at IS NULL AND "
                      "COALESCE(archived,0) = 0 AND (?3 IS NULL OR workspace_id = ?3 OR (?4 = 1 AND workspace_id IS "
                      "NULL)) GROUP BY task ORDER BY MAX(start_time) DESC LIMIT ?2",
                      read_text0, user_id, limit, scope.workspace_id, scope.personal);
  }
  std::vector<std::pair<std::string_view, std::string_view>> order;  // (latest start, task)
  order.reserve(latest.size());
  for (const auto& [task, start] : latest) order.emplace_back(start, task);
  // Equal latest starts go by task text.
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::vector<std::string> tasks;
  tasks.reserve(order.size());
  for (const auto& entry : order) tasks.emplace_back(entry.second);
  if (!stamp) return first(tasks);
  if (stopped) {
    slot.keep(*stamp, std::move(key), first(tasks));
  } else {
    slot.keep(*stamp, whole_key, std::move(tasks));
  }
  return first(slot.value);
}

Result<std::optional<records::LastTaskMeta>> load_last_task_meta(Connection& db, std::string_view user_id,
                                                                 std::string_view task) {
  struct Row {
    std::string id;
    records::LastTaskMeta meta;
  };
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  auto row = TH_TRY(query_first(
      db,
      "SELECT id, client_ref_id, project_id FROM time_entries WHERE user_id = ?1 AND deleted_at IS NULL AND "
      "COALESCE(archived,0) = 0 AND task = ?2 AND (?3 IS NULL OR workspace_id = ?3 OR (?4 = 1 AND workspace_id IS "
      "NULL)) ORDER BY start_time DESC, created_at DESC LIMIT 1",
      [](const Statement& s) -> Result<Row> {
        return Row{TH_TRY(s.text(0)),
                   records::LastTaskMeta{TH_TRY(s.optional_text(1)), TH_TRY(s.optional_text(2)), {}}};
      },
      user_id, task, scope.workspace_id, scope.personal));
  if (!row) return std::optional<records::LastTaskMeta>{};
  row->meta.tag_ids = TH_TRY(load_entry_tag_ids(db, row->id));
  return std::optional<records::LastTaskMeta>(std::move(row->meta));
}

}  // namespace th::store
