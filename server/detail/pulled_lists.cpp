// Reading a pull page's lists: each stored row written as its JSON text in
// the pull form as it is stepped, the page's entries' tags in one query, and
// one row in the same form for a push's answer.
#include "server/detail/pulled_lists.hpp"

#include <algorithm>
#include <cmath>

#include "server/detail/text.hpp"
#include "server/limits.hpp"
#include "server/sync.hpp"
#include "server/workspaces.hpp"
#include "store/sql.hpp"

namespace th::server::detail {
namespace {

using store::Statement;

// `tags_slot` reads no column: it marks where an entry's tag list goes once
// the links are read.
enum class Rule {
  text_or_null,
  text_or_empty,
  flag,
  number_or_null,
  required_text,
  integer_or_zero,
  integer_or_ten,
  tags_slot
};

struct Column {
  const char* key;
  const char* sql;  // the column, or the expression that reads it
  Rule rule;
};

// A stored text as a JSON string, refused when it is not UTF-8 (as every
// read of the store refuses it). Plain printable ASCII, which most texts
// are, is valid as it stands and is copied whole.
Status append_column_text(std::string& out, sqlite3_stmt* statement, int index) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  const std::string_view text(data ? data : "",
                              data ? static_cast<std::size_t>(sqlite3_column_bytes(statement, index)) : 0);
  if (!is_plain_json_text(text)) {
    if (!store::is_valid_utf8(text)) return fail(store::column_type_error(statement, index, "UTF-8 text"));
    json::append_string(out, text);
    return {};
  }
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return {};
}

// A column's key as the row writes it, alone and with the fixed values that
// may follow it, so most columns cost one or two appends instead of three or four.
struct KeyTexts {
  std::string key;         // ,"name":
  std::string quoted;      // ,"name":" ahead of a text that needs no escape
  std::string when_null;   // the key and its value for NULL: null or "" by the rule
  std::string when_true;   // a flag's key and true
  std::string when_false;  // a flag's key and false
};

// A list's columns in their order with their key texts, built once.
struct ListColumns {
  std::vector<const Column*> columns;
  std::vector<KeyTexts> keys;
  bool has_tags = false;  // a time entry's: its rows stop at the tags' place
};

KeyTexts key_texts(const Column& column, bool first);

template <class... Tables>
ListColumns list_columns(const Tables&... tables) {
  ListColumns list;
  (([&] {
     for (const Column& column : tables) list.columns.push_back(&column);
   }()),
   ...);
  // Every answer object goes out with its keys in byte order.
  std::sort(list.columns.begin(), list.columns.end(),
            [](const Column* a, const Column* b) { return std::string_view(a->key) < std::string_view(b->key); });
  for (std::size_t i = 0; i < list.columns.size(); ++i) {
    list.keys.push_back(key_texts(*list.columns[i], i == 0));
    if (list.columns[i]->rule == Rule::tags_slot) list.has_tags = true;
  }
  return list;
}

KeyTexts key_texts(const Column& column, bool first) {
  KeyTexts texts;
  texts.key = (first ? "\"" : ",\"") + std::string(column.key) + "\":";
  texts.quoted = texts.key + "\"";
  texts.when_null = texts.key + (column.rule == Rule::text_or_empty ? "\"\"" : "null");
  texts.when_true = texts.key + "true";
  texts.when_false = texts.key + "false";
  return texts;
}

// Writes the column's key and its value as the rule reads it. The storage
// class is asked once: each call into SQLite takes the connection's mutex.
// Inlined into the row loop: it runs for every column of every pulled row.
[[gnu::always_inline]] inline Status write_column(std::string& out, const Statement& row, int index, Rule rule,
                                                  const KeyTexts& key) {
  sqlite3_stmt* statement = row.handle();
  const int type = sqlite3_column_type(statement, index);
  switch (rule) {
    case Rule::text_or_null:
    case Rule::text_or_empty:
    case Rule::required_text: {
      if (type == SQLITE_NULL && rule != Rule::required_text) {
        out.append(key.when_null);
        return {};
      }
      if (type != SQLITE_TEXT) return fail(store::column_type_error(statement, index, "Text"));
      // A stored text as a JSON string, refused when it is not UTF-8 (as
      // every read of the store refuses it). Plain printable ASCII, which
      // most texts are, is valid as it stands and is copied whole.
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      const std::string_view text(data ? data : "",
                                  data ? static_cast<std::size_t>(sqlite3_column_bytes(statement, index)) : 0);
      if (!is_plain_json_text(text)) {
        if (!store::is_valid_utf8(text)) return fail(store::column_type_error(statement, index, "UTF-8 text"));
        out.append(key.key);
        json::append_string(out, text);
        return {};
      }
      out.append(key.quoted);
      out.append(text);
      out.push_back('"');
      return {};
    }
    case Rule::flag:
    case Rule::integer_or_zero:
    case Rule::integer_or_ten: {
      std::int64_t value = rule == Rule::integer_or_ten ? 10 : 0;
      if (type == SQLITE_INTEGER) {
        value = sqlite3_column_int64(statement, index);
      } else if (type != SQLITE_NULL) {
        return fail(store::column_type_error(statement, index, "Integer"));
      }
      if (rule == Rule::flag) {
        out.append(value != 0 ? key.when_true : key.when_false);
      } else {
        out.append(key.key);
        json::append_integer(out, value);
      }
      return {};
    }
    case Rule::number_or_null: {
      if (type == SQLITE_NULL) {
        out.append(key.when_null);
        return {};
      }
      if (type != SQLITE_INTEGER && type != SQLITE_FLOAT)
        return fail(store::column_type_error(statement, index, "Real"));
      const double value = sqlite3_column_double(statement, index);
      if (!std::isfinite(value)) {
        out.append(key.when_null);
      } else {
        out.append(key.key);
        json::append_double(out, value);
      }
      return {};
    }
    case Rule::tags_slot: return {};
  }
  out.append(key.key);
  out.append("null");
  return {};
}

constexpr Column kReferenceColumns[] = {
    {"id", "id", Rule::required_text},
    {"workspace_id", "workspace_id", Rule::text_or_null},
    {"name", "name", Rule::text_or_empty},
    {"color", "color", Rule::text_or_null},
    {"archived", "archived", Rule::flag},
    {"updated_at", "updated_at", Rule::text_or_null},
    {"deleted_at", "deleted_at", Rule::text_or_null},
    {"version", "1", Rule::integer_or_zero},
};
constexpr Column kProjectColumns[] = {
    {"client_id", "client_id", Rule::text_or_null},       {"billable_default", "billable_default", Rule::flag},
    {"hourly_rate", "hourly_rate", Rule::number_or_null}, {"budget", "budget", Rule::number_or_null},
    {"currency", "currency", Rule::text_or_null},
};
constexpr Column kEntryColumns[] = {
    {"id", "id", Rule::required_text},
    {"workspace_id", "workspace_id", Rule::text_or_null},
    {"created_by", "created_by", Rule::text_or_null},
    {"project_id", "project_id", Rule::text_or_null},
    {"task", "task", Rule::text_or_empty},
    {"description", "description", Rule::text_or_null},
    {"start_time", "start_time", Rule::text_or_empty},
    {"end_time", "end_time", Rule::text_or_null},
    {"is_billable", "is_billable", Rule::flag},
    {"is_running", "is_running", Rule::flag},
    {"archived", "archived", Rule::flag},
    {"billable_rate", "billable_rate", Rule::number_or_null},
    {"billing_mode", "billing_mode", Rule::text_or_null},
    {"currency", "currency", Rule::text_or_null},
    {"split_from_id", "split_from_id", Rule::text_or_null},
    {"continued_from_id", "continued_from_id", Rule::text_or_null},
    {"client_id", "client_id", Rule::text_or_null},
    {"client_ref_id", "client_ref_id", Rule::text_or_null},
    {"fix_requested", "fix_requested", Rule::flag},
    {"fix_request_text", "fix_request_text", Rule::text_or_null},
    {"fix_requested_by", "fix_requested_by", Rule::text_or_null},
    {"version", "COALESCE(version,1)", Rule::integer_or_zero},
    {"updated_at", "updated_at", Rule::text_or_null},
    {"deleted_at", "deleted_at", Rule::text_or_null},
    {"tags", "NULL", Rule::tags_slot},
};
constexpr Column kSettingsColumns[] = {
    {"week_start", "week_start", Rule::text_or_empty},
    {"time_format", "time_format", Rule::text_or_empty},
    {"date_format", "date_format", Rule::text_or_empty},
    {"default_project_id", "default_project_id", Rule::text_or_null},
    {"idle_detection_enabled", "idle_detection_enabled", Rule::flag},
    {"idle_threshold_min", "idle_threshold_min", Rule::integer_or_zero},
    {"idle_action", "idle_action", Rule::text_or_empty},
    {"autotracking_enabled", "autotracking_enabled", Rule::flag},
    {"autotracking_action", "autotracking_action", Rule::text_or_empty},
    {"billing_mode", "billing_mode", Rule::text_or_empty},
    {"default_hourly_rate", "default_hourly_rate", Rule::number_or_null},
    {"currency", "currency", Rule::text_or_empty},
    {"theme", "theme", Rule::text_or_empty},
    {"filter_list_limit", "filter_list_limit", Rule::integer_or_ten},
    {"language", "language", Rule::text_or_empty},
    {"updated_at", "updated_at", Rule::text_or_null},
};

// Runs "SELECT columns, revision FROM ... ORDER BY revision LIMIT page + 1"
// and keeps at most a page of rows.
// Each row's text ends with `closing`; a time entry's stays open for its tags.
Result<PulledList> pull_rows(store::Connection& db, const ListColumns& shape, const std::string& from,
                             const std::vector<std::string>& binds, std::int64_t since, std::string_view closing) {
  const std::vector<const Column*>& columns = shape.columns;
  std::string sql = "SELECT ";
  for (const Column* column : columns) {
    sql += column->sql;
    sql += ", ";
  }
  sql += "revision FROM " + from + " AND revision > ?" + std::to_string(binds.size() + 1) +
         " ORDER BY revision LIMIT ?" + std::to_string(binds.size() + 2);
  Statement statement = TH_TRY(Statement::prepare_cached(db, sql));
  int index = 0;
  for (const std::string& bind : binds) TH_TRY_VOID(statement.bind_one(++index, bind, store::BindLifetime::copy));
  TH_TRY_VOID(statement.bind_one(++index, since, store::BindLifetime::copy));
  TH_TRY_VOID(statement.bind_one(++index, kPullPageRows + 1, store::BindLifetime::copy));

  const std::vector<KeyTexts>& keys = shape.keys;

  PulledList list;
  std::string& text = list.text;
  const int revision_column = static_cast<int>(columns.size());
  while (TH_TRY(statement.step())) {
    if (static_cast<std::int64_t>(list.size()) == kPullPageRows) {
      list.cut = true;
      break;
    }
    // Rows of one list are alike in size: room for a page of them once the
    // first is in, so the buffer is not regrown row by row.
    if (list.size() == 1) {
      text.reserve(
          std::min(text.size() * static_cast<std::size_t>(kPullPageRows + 1), limits::kPullPageBytes + text.size()));
    }
    const std::size_t start = text.size();
    text.push_back('{');
    std::size_t tag_offset = 0;
    for (int i = 0; i < revision_column; ++i) {
      const auto column = static_cast<std::size_t>(i);
      if (columns[column]->rule == Rule::tags_slot) {
        tag_offset = text.size();
        continue;
      }
      TH_TRY_VOID(write_column(text, statement, i, columns[column]->rule, keys[column]));
    }
    text.append(closing);
    // Rows stored before the text caps may be large: the list stops at the
    // page's byte budget too, keeping at least one row so paging moves on.
    if (list.size() > 0 && text.size() > limits::kPullPageBytes) {
      text.resize(start);
      list.cut = true;
      break;
    }
    list.revisions.push_back(TH_TRY(statement.integer(revision_column)));
    if (shape.has_tags) list.tag_offsets.push_back(tag_offset);
    list.ends.push_back(text.size());
  }
  return list;
}

std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) text += ",";
    text += "?" + std::to_string(i);
  }
  return text;
}

}  // namespace

Result<PulledList> pull_table(store::Connection& db, std::string_view table, const std::vector<std::string>& scope,
                              std::int64_t since) {
  static const ListColumns kReferences = list_columns(kReferenceColumns);
  static const ListColumns kProjects = list_columns(kReferenceColumns, kProjectColumns);
  const ListColumns& columns = table == "projects" ? kProjects : kReferences;
  // The table name is one of the three fixed names.
  std::string from = std::string(table) + " WHERE workspace_id IN (" + placeholders(scope.size()) + ")";
  return pull_rows(db, columns, from, scope, since, "}");
}

Result<PulledList> pull_entries(store::Connection& db, const std::vector<std::string>& scope, std::int64_t since,
                                const std::optional<std::string>& viewer) {
  static const ListColumns columns = list_columns(kEntryColumns);
  std::string from = "time_entries WHERE workspace_id IN (" + placeholders(scope.size()) + ")";
  if (!viewer) return pull_rows(db, columns, from, scope, since, "");
  std::vector<std::string> binds = scope;
  binds.push_back(*viewer);
  from += " AND " + visible_entries_condition(static_cast<int>(binds.size()));
  return pull_rows(db, columns, from, binds, since, "");
}

// Tag links of the entries kept on the page, in one query: the page's
// entries are exactly the scope's rows numbered from `since` to the last
// kept one, and their links come in the entries' order. A failing read fails
// the page: an entry sent without its tags would lose them on the desktop.
Status add_entry_tags(store::Connection& db, PulledList& entries, const std::vector<std::string>& scope,
                      std::int64_t since) {
  if (entries.size() == 0) return {};
  const std::string sql =
      "SELECT e.revision, l.tag_id FROM time_entries e JOIN time_entry_tags l ON l.time_entry_id = e.id "
      "WHERE e.workspace_id IN (" +
      placeholders(scope.size()) + ") AND e.revision > ?" + std::to_string(scope.size() + 1) + " AND e.revision <= ?" +
      std::to_string(scope.size() + 2) +
      // The rowid between the two keeps SQLite from sorting: walking the
      // revision index and then each entry's links gives this order as is.
      " ORDER BY e.revision, e.rowid, l.tag_id";
  Statement statement = TH_TRY(Statement::prepare_cached(db, sql));
  int index = 0;
  for (const std::string& bind : scope) TH_TRY_VOID(statement.bind_one(++index, bind, store::BindLifetime::borrow));
  TH_TRY_VOID(statement.bind_one(++index, since, store::BindLifetime::copy));
  TH_TRY_VOID(statement.bind_one(++index, entries.revisions.back(), store::BindLifetime::copy));

  // Each row's list follows the one before it in one buffer; the rows'
  // texts take them in at their key's place when the page is written.
  std::string& tags = entries.tags;
  std::vector<std::size_t>& ends = entries.tag_ends;
  tags.clear();
  ends.clear();
  bool open = false;  // the list of row ends.size() is begun
  bool empty = true;  // and has no tag yet
  const auto begin_list = [&] {
    tags.append(",\"tags\":[");
    open = true;
    empty = true;
  };
  const auto end_list = [&] {
    tags.push_back(']');
    ends.push_back(tags.size());
    open = false;
  };
  // Ends the lists of the rows before `row`, empty ones included.
  const auto end_lists_before = [&](std::size_t row) {
    while (ends.size() < row) {
      if (!open) begin_list();
      end_list();
    }
  };
  std::size_t at = 0;
  while (TH_TRY(statement.step())) {
    const std::int64_t revision = TH_TRY(statement.integer(0));
    while (at < entries.revisions.size() && entries.revisions[at] < revision) ++at;
    if (at == entries.revisions.size()) break;
    if (entries.revisions[at] != revision || statement.column_type(1) != SQLITE_TEXT) continue;
    end_lists_before(at);
    if (!open) begin_list();
    if (!empty) tags.push_back(',');
    empty = false;
    TH_TRY_VOID(append_column_text(tags, statement.handle(), 1));
  }
  end_lists_before(entries.size());
  return {};
}

Result<PulledList> pull_settings(store::Connection& db, std::string_view user_id, std::int64_t since) {
  static const ListColumns columns = list_columns(kSettingsColumns);
  return pull_rows(db, columns, "user_settings WHERE user_id = ?1", {std::string(user_id)}, since, "}");
}

}  // namespace th::server::detail

namespace th::server {

Result<std::optional<std::string>> pulled_row_text(store::Connection& db, std::string_view entity_type,
                                                   std::string_view id, const std::vector<std::string>& readable,
                                                   std::string_view viewer) {
  // The list shapes and the row reader above, as a page reads them.
  using namespace detail;
  static const ListColumns kReferences = list_columns(kReferenceColumns);
  static const ListColumns kProjects = list_columns(kReferenceColumns, kProjectColumns);
  static const ListColumns kEntries = list_columns(kEntryColumns);
  if (readable.empty()) return std::optional<std::string>{};
  // The table is one of the fixed names, chosen here, never the sent text.
  std::string_view table;
  const ListColumns* columns = &kReferences;
  if (entity_type == "client") {
    table = "clients";
  } else if (entity_type == "project") {
    table = "projects";
    columns = &kProjects;
  } else if (entity_type == "tag") {
    table = "tags";
  } else if (entity_type == "time_entry") {
    table = "time_entries";
    columns = &kEntries;
  } else {
    return std::optional<std::string>{};
  }
  std::vector<std::string> binds{std::string(id)};
  binds.insert(binds.end(), readable.begin(), readable.end());
  std::string placeholders_after_id;
  for (std::size_t i = 0; i < readable.size(); ++i) {
    placeholders_after_id += (i > 0 ? ",?" : "?") + std::to_string(i + 2);
  }
  std::string from = std::string(table) + " WHERE id = ?1 AND workspace_id IN (" + placeholders_after_id + ")";
  const bool entry = table == "time_entries";
  // An entry goes back only when the viewer's pull would list it: a
  // visibility list narrows the entries as it narrows every page.
  if (entry) {
    binds.emplace_back(viewer);
    from += " AND " + visible_entries_condition(static_cast<int>(binds.size()));
  }
  PulledList rows = TH_TRY(pull_rows(db, *columns, from, binds, -1, entry ? "" : "}"));
  if (rows.size() == 0) return std::optional<std::string>{};
  rows.keep(1);
  if (entry) {
    auto tags = TH_TRY(store::query_rows(
        db, "SELECT tag_id FROM time_entry_tags WHERE time_entry_id = ?1 ORDER BY tag_id", store::read_text0, id));
    // At the tags' place among the keys, as on a page.
    rows.tags = ",\"tags\":[";
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (i > 0) rows.tags.push_back(',');
      json::append_string(rows.tags, tags[i]);
    }
    rows.tags.push_back(']');
    rows.tag_ends.push_back(rows.tags.size());
  }
  std::string text;
  rows.append_row(text, 0);
  return std::optional<std::string>(std::move(text));
}

}  // namespace th::server
