// The pull route: one page of the rows stamped after a change number, cut so
// that a client continuing from the page's number never passes over a row.
#include <algorithm>
#include <array>
#include <cmath>

#include "server/auth.hpp"
#include "server/database.hpp"
#include "server/detail/text.hpp"
#include "server/limits.hpp"
#include "server/log.hpp"
#include "server/sync.hpp"
#include "server/workspaces.hpp"
#include "store/sql.hpp"

namespace th::server {
namespace {

using store::Statement;

// One list of the page, each row already written as its JSON text. The
// rows lie back to back in one buffer, and a time entry's tag lists in
// another, so a page costs a few allocations instead of several per row, and
// no row's text is moved to let its tags in: a time entry's text stops at
// its tags' place and is put together as the answer is written (the text up
// to there, the list, the rest of the row, then "}").
struct PulledList {
  std::string text;                      // the rows' texts in order
  std::vector<std::size_t> ends;         // where each row's text ends in `text`
  std::vector<std::int64_t> revisions;   // ascending, one per row
  std::vector<std::size_t> tag_offsets;  // time entries: where each row's tag list goes in `text`
  std::string tags;                      // time entries, once read: the rows' tag lists in order
  std::vector<std::size_t> tag_ends;     // where each row's tag list ends in `tags`
  bool cut = false;                      // the query found more than a page

  std::size_t size() const { return ends.size(); }
  std::size_t start(std::size_t row) const { return row == 0 ? 0 : ends[row - 1]; }
  bool tagged() const { return !tag_ends.empty(); }
  // The row's bytes on the page.
  std::size_t row_bytes(std::size_t row) const {
    std::size_t bytes = ends[row] - start(row);
    if (tagged()) bytes += tag_ends[row] - (row == 0 ? 0 : tag_ends[row - 1]) + 1;
    return bytes;
  }
  std::size_t bytes() const { return text.size() + tags.size() + (tagged() ? size() : 0); }
  // The row's whole text appended to `out`.
  void append_row(std::string& out, std::size_t row) const {
    if (!tagged()) {
      out.append(text, start(row), ends[row] - start(row));
      return;
    }
    const std::size_t tags_start = row == 0 ? 0 : tag_ends[row - 1];
    out.append(text, start(row), tag_offsets[row] - start(row));
    out.append(tags, tags_start, tag_ends[row] - tags_start);
    out.append(text, tag_offsets[row], ends[row] - tag_offsets[row]);
    out.push_back('}');
  }
  // Keeps the first `rows` rows.
  void keep(std::size_t rows) {
    if (rows >= size()) return;
    ends.resize(rows);
    revisions.resize(rows);
    if (!tag_offsets.empty()) tag_offsets.resize(rows);
    text.resize(rows == 0 ? 0 : ends.back());
    if (tagged()) {
      tag_ends.resize(rows);
      tags.resize(rows == 0 ? 0 : tag_ends.back());
    }
  }
};

using detail::is_plain_json_text;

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

Result<PulledList> pull_table(store::Connection& db, std::string_view table, const std::vector<std::string>& scope,
                              std::int64_t since) {
  static const ListColumns kReferences = list_columns(kReferenceColumns);
  static const ListColumns kProjects = list_columns(kReferenceColumns, kProjectColumns);
  const ListColumns& columns = table == "projects" ? kProjects : kReferences;
  // The table name is one of the three fixed names.
  std::string from = std::string(table) + " WHERE workspace_id IN (" + placeholders(scope.size()) + ")";
  return pull_rows(db, columns, from, scope, since, "}");
}

// `viewer`: the caller when a visibility list narrows what they see, else none.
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

// A page whose caller's visibility list changed after the cursor says so.
enum class Visibility { unchanged, reset };

// The page from the rows' texts.
HttpResponse page_answer(std::array<PulledList, 5>& lists, std::int64_t revision, bool has_more,
                         const std::string& server_time, Visibility visibility = Visibility::unchanged) {
  static constexpr const char* kNames[] = {"clients", "projects", "tags", "time_entries", "user_settings"};
  std::size_t size = 128 + server_time.size();
  for (const PulledList& list : lists) size += list.bytes() + list.size() + 24;
  // The rows are pull-form texts already; the page around them goes through
  // the writer, keys in byte order.
  json::Writer w(json::Layout::compact, 0, json::KeyOrder::sorted);
  w.reserve(size);
  std::string row;  // a time entry's text put together, reused
  auto write_list = [&](std::size_t i) {
    const PulledList& list = lists[i];
    w.key(kNames[i]).begin_array();
    for (std::size_t r = 0; r < list.size(); ++r) {
      if (list.tagged()) {
        row.clear();
        list.append_row(row, r);
        w.raw(row);
      } else {
        w.raw(std::string_view(list.text).substr(list.start(r), list.ends[r] - list.start(r)));
      }
    }
    w.end_array();
  };
  w.begin_object();
  write_list(0);
  w.key("has_more").boolean(has_more);
  write_list(1);
  w.key("revision").integer(revision);
  w.key("server_time").string(server_time);
  write_list(2);
  write_list(3);
  write_list(4);
  if (visibility == Visibility::reset) w.key("visibility_reset").boolean(true);
  w.end_object();
  HttpResponse response;
  response.status = 200;
  response.body = w.take();
  return response;
}

}  // namespace

Result<std::optional<std::string>> pulled_row_text(store::Connection& db, std::string_view entity_type,
                                                   std::string_view id, const std::vector<std::string>& readable,
                                                   std::string_view viewer) {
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

HttpResponse pull_handler(LockedDatabase& db, const ServerUser& user, const HttpRequest& request) {
  ServerState& state = db.state();

  std::int64_t since = 0;
  if (auto found = request.query.find("since_revision"); found != request.query.end()) {
    since = parse_signed_decimal(found->second).value_or(0);
  }
  std::string wanted;
  if (auto found = request.query.find("workspace_id"); found != request.query.end()) wanted = found->second;

  auto readable = accessible_workspaces(db.connection(), user.id);
  if (!readable) return internal_error(readable.error());
  std::vector<std::string> scope;
  if (!wanted.empty()) {
    if (std::find(readable->begin(), readable->end(), wanted) != readable->end()) scope.push_back(wanted);
  } else {
    scope = std::move(*readable);
  }
  std::array<PulledList, 5> lists;
  if (scope.empty()) return page_answer(lists, since, false, state.now_text());

  store::Connection& connection = db.connection();
  // The caller's role or list changed after the cursor: the desktop drops
  // what it holds of others' entries and pulls again from the start.
  if (since > 0) {
    auto changed = visibility_changed_since(connection, user.id, scope, since);
    if (!changed) return internal_error(changed.error());
    if (*changed) return page_answer(lists, since, false, state.now_text(), Visibility::reset);
  }
  auto narrowed = has_narrowed_view(connection, user.id);
  if (!narrowed) return internal_error(narrowed.error());
  const std::optional<std::string> viewer = *narrowed ? std::optional<std::string>(user.id) : std::nullopt;
  auto read_all = [&]() -> Status {
    lists[0] = TH_TRY(pull_table(connection, "clients", scope, since));
    lists[1] = TH_TRY(pull_table(connection, "projects", scope, since));
    lists[2] = TH_TRY(pull_table(connection, "tags", scope, since));
    lists[3] = TH_TRY(pull_entries(connection, scope, since, viewer));
    lists[4] = TH_TRY(pull_settings(connection, user.id, since));
    return {};
  };
  if (auto read = read_all(); !read) return internal_error(read.error());

  // Change numbers are unique across the tables. When a list was cut, rows of
  // the other lists above its last kept number would let the client's cursor
  // jump over the cut list's rest; so the page ends at the lowest last kept
  // number among the cut lists, and everything above it waits.
  std::optional<std::int64_t> page_end;
  for (const PulledList& list : lists) {
    if (list.cut && !list.revisions.empty())
      page_end = std::min(page_end.value_or(list.revisions.back()), list.revisions.back());
  }
  auto cut_at = [&](std::int64_t end) {
    for (PulledList& list : lists) {
      std::size_t keep = 0;
      while (keep < list.revisions.size() && list.revisions[keep] <= end) ++keep;
      list.keep(keep);
    }
  };
  if (page_end) cut_at(*page_end);
  if (auto tagged = add_entry_tags(connection, lists[3], scope, since); !tagged) return internal_error(tagged.error());

  // The byte budget over the whole page: rows in change-number order until
  // the next would pass it; the first row always goes, so paging moves on.
  std::vector<std::pair<std::int64_t, std::size_t>> rows;
  for (const PulledList& list : lists) {
    for (std::size_t i = 0; i < list.size(); ++i) rows.emplace_back(list.revisions[i], list.row_bytes(i));
  }
  std::sort(rows.begin(), rows.end());
  std::size_t page_bytes = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && page_bytes + rows[i].second > limits::kPullPageBytes) {
      page_end = rows[i - 1].first;
      cut_at(*page_end);
      break;
    }
    page_bytes += rows[i].second;
  }

  std::int64_t revision = since;
  for (const PulledList& list : lists) {
    if (!list.revisions.empty()) revision = std::max(revision, list.revisions.back());
  }
  // A whole page has covered every number handed out so far: under the lock
  // no write is half done, so a quiet desktop's cursor moves to the counter
  // and its next pull starts there instead of at its last own row.
  if (!page_end) {
    if (auto counter = get_meta(db.connection(), "revision")) {
      revision = std::max(revision, parse_signed_decimal(*counter).value_or(0));
    }
  }
  // The answer is written after the lock is let go: a large page must not
  // hold up the requests behind it while it is turned into text.
  db.release();
  return page_answer(lists, revision, page_end.has_value(), state.now_text());
}

}  // namespace th::server
