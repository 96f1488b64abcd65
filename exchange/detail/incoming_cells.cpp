// One pass over the copied rows, each cell held against what the program writes in its column.
#include "exchange/detail/incoming_cells.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "records/base/owned_thread.hpp"
#include "records/text/utf8.hpp"
#include "store/sql.hpp"

namespace th::exchange::detail {
namespace {

// What the column's declared type makes SQLite keep, as the readers ask for it.
enum class Storage { any, integer, real, text };

// What the program's own writes put in a column beyond its storage class.
enum class Form { plain, flag, id };

struct Rule {
  std::string_view table;
  std::string_view column;
  Form form;
  bool required;  // every reader of the column needs a value
};

// The rule these checks follow: a restore or takeover takes every value the
// program has ever written or let a person write, older forms included, so
// that one entry never makes every later backup of a store useless. Values
// are checked where they are written; here only what the program could never
// have stored is refused, and only a row the lists could not read is repaired.
//
// Taken as they are: an entry's start and end of any text (an instant in any
// offset, the older form without a zone, a text an earlier editor let
// through), an end before its start, the sync's stamps of any text form.
// Repaired (see kRepairs): a missing value where the entry's reader needs one
// and the schema leaves room for none; the column's default goes in.
// Refused: a value of another storage class than the column's (a text in a
// flag, a blob in an id), text that is not UTF-8, a number that is not
// finite, a flag other than 0 or 1, an empty or missing id.
constexpr Rule kRules[] = {
    {"time_entries", "id", Form::id, true},
    {"time_entries", "start_time", Form::plain, true},
    {"time_entries", "updated_at", Form::plain, true},
    {"time_entries", "is_billable", Form::flag, true},
    {"time_entries", "is_running", Form::flag, true},
    {"time_entries", "archived", Form::flag, true},
    {"time_entries", "fix_requested", Form::flag, false},
    {"time_entries", "is_synced", Form::flag, false},
    {"time_entries", "version", Form::plain, true},
    {"time_entry_tags", "time_entry_id", Form::id, true},
    {"time_entry_tags", "tag_id", Form::id, true},
    {"clients", "id", Form::id, true},
    {"clients", "archived", Form::flag, false},
    {"clients", "is_synced", Form::flag, false},
    {"projects", "id", Form::id, true},
    {"projects", "archived", Form::flag, false},
    {"projects", "billable_default", Form::flag, false},
    {"projects", "is_synced", Form::flag, false},
    {"tags", "id", Form::id, true},
    {"tags", "archived", Form::flag, false},
    {"tags", "is_synced", Form::flag, false},
    {"local_users", "id", Form::id, true},
    {"local_users", "is_admin", Form::flag, false},
    {"user_settings", "user_id", Form::id, true},
    {"user_settings", "idle_detection_enabled", Form::flag, false},
    {"user_settings", "autotracking_enabled", Form::flag, false},
    {"app_tracking_rules", "id", Form::id, true},
    {"app_tracking_rules", "enabled", Form::flag, false},
    {"tracking_ignored", "id", Form::id, true},
    {"workspaces", "workspace_id", Form::id, true},
    {"workspaces", "user_id", Form::id, true},
    {"workspaces", "is_personal", Form::flag, false},
    {"workspaces", "is_default", Form::flag, false},
    {"workspace_members", "workspace_id", Form::id, true},
    {"workspace_members", "user_id", Form::id, true},
};

// The entry's reader fails on a NULL in these, and one such row would make
// the whole list unreadable; the schema has a default for each, which is what
// a write that left the column out stores.
struct Repair {
  std::string_view column;
  std::string_view value;
};
constexpr std::string_view kRepairedTable = "time_entries";
constexpr Repair kRepairs[] = {
    {"is_billable", "0"},
    {"is_running", "0"},
    {"archived", "0"},
    {"version", "1"},
};

// SQLite's own affinity rules on the declared type.
Storage storage_of(std::string_view declared) {
  std::string upper(declared);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper.find("INT") != std::string::npos) return Storage::integer;
  if (upper.find("CHAR") != std::string::npos || upper.find("CLOB") != std::string::npos ||
      upper.find("TEXT") != std::string::npos) {
    return Storage::text;
  }
  if (upper.find("REAL") != std::string::npos || upper.find("FLOA") != std::string::npos ||
      upper.find("DOUB") != std::string::npos) {
    return Storage::real;
  }
  return Storage::any;
}

struct Column {
  std::string name;
  Storage storage = Storage::any;
  Form form = Form::plain;
  bool required = false;
  bool repairable = false;  // a missing value here is filled in, not refused (kRepairs)
};

std::string_view text_at(sqlite3_stmt* row, int index) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
  return {data ? data : "", data ? static_cast<std::size_t>(sqlite3_column_bytes(row, index)) : 0};
}

bool cell_fits(sqlite3_stmt* row, int index, const Column& column) {
  const int type = sqlite3_column_type(row, index);
  if (type == SQLITE_NULL) return !column.required;
  switch (column.storage) {
    case Storage::integer:
      if (type != SQLITE_INTEGER) return false;
      break;
    case Storage::real:
      if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return false;
      if (type == SQLITE_FLOAT && !std::isfinite(sqlite3_column_double(row, index))) return false;
      break;
    case Storage::text:
      if (type != SQLITE_TEXT || !records::is_valid_utf8(text_at(row, index))) return false;
      break;
    case Storage::any: break;
  }
  switch (column.form) {
    case Form::plain: return true;
    case Form::flag: {
      if (type != SQLITE_INTEGER) return false;
      const sqlite3_int64 value = sqlite3_column_int64(row, index);
      return value == 0 || value == 1;
    }
    case Form::id: return type == SQLITE_TEXT && !text_at(row, index).empty();
  }
  return true;
}

// Placed between double quotes in SQL text; the names come from the program's own schema.
std::string sql_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<std::vector<std::string>> table_names(sqlite3* db) {
  store::Statement list = TH_TRY(store::Statement::prepare(
      db, "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name"));
  std::vector<std::string> names;
  while (TH_TRY(list.step())) names.push_back(TH_TRY(list.text(0)));
  return names;
}

Result<std::vector<Column>> columns_of(sqlite3* db, const std::string& table) {
  store::Statement info =
      TH_TRY(store::Statement::prepare(db, "SELECT name, type, \"notnull\" FROM pragma_table_info(?1, 'main')"));
  TH_TRY_VOID(info.bind(table));
  std::vector<Column> columns;
  while (TH_TRY(info.step())) {
    Column column;
    column.name = TH_TRY(info.text(0));
    column.storage = storage_of(TH_TRY(info.optional_text(1)).value_or(""));
    column.required = TH_TRY(info.integer(2)) != 0;
    for (const Rule& rule : kRules) {
      if (rule.table == table && rule.column == column.name) {
        column.form = rule.form;
        column.required = column.required || rule.required;
      }
    }
    for (const Repair& repair : kRepairs) {
      if (table == kRepairedTable && repair.column == column.name) column.repairable = true;
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

int index_of(const std::vector<Column>& columns, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// The row as the user could find it again: its id when it has a readable one.
std::string row_name(sqlite3_stmt* row, int id_at) {
  if (id_at >= 0 && sqlite3_column_type(row, id_at + 1) == SQLITE_TEXT) {
    const std::string_view id = text_at(row, id_at + 1);
    if (!id.empty() && records::is_valid_utf8(id)) return std::string(id);
  }
  return std::to_string(sqlite3_column_int64(row, 0));
}

// Parts of a large table walked at once, and the rows below which one walk does.
constexpr std::int64_t kMostParts = 8;
constexpr std::int64_t kRowsPerPart = 50000;

// The rows of `table` from rowid `from` to `to`, each cell held against its
// column; a missing value the repair fills in is counted, not refused.
Result<CellCheck> walk_rows(sqlite3* db, const std::string& table, const std::vector<Column>& columns,
                            std::int64_t from, std::int64_t to) {
  std::string sql = "SELECT rowid";
  for (const Column& column : columns) sql += ", " + sql_name(column.name);
  sql += " FROM main." + sql_name(table) + " WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid";
  store::Statement rows = TH_TRY(store::Statement::prepare(db, sql));
  TH_TRY_VOID(rows.bind(from, to));
  sqlite3_stmt* row = rows.handle();
  const int id_at = index_of(columns, "id");
  CellCheck check;
  while (TH_TRY(rows.step())) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      if (columns[i].repairable && sqlite3_column_type(row, at) == SQLITE_NULL) {
        ++check.unreadable;
        continue;
      }
      if (!cell_fits(row, at, columns[i])) {
        check.unwritten = UnwrittenCell{table, columns[i].name, row_name(row, id_at)};
        return check;
      }
    }
  }
  return check;
}

}  // namespace

Result<std::int64_t> repair_unreadable_cells(store::Connection& db) {
  std::int64_t repaired = 0;
  for (const Repair& repair : kRepairs) {
    // Names and values come from the table above, never from the file.
    const std::string column = sql_name(repair.column);
    repaired += TH_TRY(store::execute(db, "UPDATE main." + sql_name(kRepairedTable) + " SET " + column + " = " +
                                              std::string(repair.value) + " WHERE " + column + " IS NULL"));
  }
  return repaired;
}

Result<CellWalk> CellWalk::begin(store::Connection& db) {
  CellWalk walk;
  walk.db_ = &db;
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (file == nullptr || *file == '\0') return walk;
  const std::size_t readers =
      static_cast<std::size_t>(std::min<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()), kMostParts));
  for (std::size_t i = 0; i < readers; ++i) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file, &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    store::Connection reader(raw, store::Backing::file);
    if (opened != SQLITE_OK) {
      return fail(Error::from_sqlite(opened, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    }
    // The read begins now and lasts to the walk's end.
    TH_TRY_VOID(store::execute_batch(reader, "BEGIN; SELECT COUNT(*) FROM main.sqlite_master"));
    walk.readers_.push_back(std::move(reader));
  }
  return walk;
}

Result<CellCheck> CellWalk::run() {
  // The readers go at the end, whatever the outcome: a writer waiting for them goes on.
  struct Close {
    std::vector<store::Connection>& readers;
    ~Close() { readers.clear(); }
  } close{readers_};
  sqlite3* first = readers_.empty() ? db_->handle() : readers_.front().handle();
  CellCheck all;
  // Adds a part's finding; true when it stops the walk.
  auto take = [&all](const CellCheck& part) {
    all.unreadable += part.unreadable;
    if (part.unwritten) all.unwritten = part.unwritten;
    return all.unwritten.has_value();
  };
  for (const std::string& table : TH_TRY(table_names(first))) {
    const std::vector<Column> columns = TH_TRY(columns_of(first, table));
    if (columns.empty()) continue;
    std::int64_t low = 0;
    std::int64_t high = -1;
    {
      store::Statement bounds = TH_TRY(store::Statement::prepare(
          first, "SELECT COALESCE(MIN(rowid), 0), COALESCE(MAX(rowid), -1) FROM main." + sql_name(table)));
      if (TH_TRY(bounds.step())) {
        low = TH_TRY(bounds.integer(0));
        high = TH_TRY(bounds.integer(1));
      }
    }
    if (high < low) continue;
    // A large table is walked in parts at once, each on a reader of its own.
    const std::int64_t rows = high - low + 1;
    const std::size_t parts =
        rows >= kRowsPerPart
            ? static_cast<std::size_t>(std::max<std::int64_t>(
                  1, std::min<std::int64_t>(static_cast<std::int64_t>(readers_.size()), rows / kRowsPerPart)))
            : 1;
    if (parts == 1) {
      if (take(TH_TRY(walk_rows(first, table, columns, low, high)))) return all;
      continue;
    }
    std::vector<Result<CellCheck>> found(parts, Result<CellCheck>(CellCheck{}));
    {
      std::vector<records::OwnedThread> walkers;
      const std::int64_t span = rows / static_cast<std::int64_t>(parts) + 1;
      for (std::size_t part = 0; part < parts; ++part) {
        const std::int64_t from = low + static_cast<std::int64_t>(part) * span;
        const std::int64_t to = std::min(high, from + span - 1);
        walkers.emplace_back("cell-check", [&, part, from, to] {
          try {
            found[part] = walk_rows(readers_[part].handle(), table, columns, from, to);
          } catch (...) {
            found[part] = fail(Error::message("checking the copied rows"));
          }
        });
      }
    }
    // The first part's finding first, as one walk would have found it.
    for (Result<CellCheck>& part : found) {
      if (!part) return fail(std::move(part).error());
      if (take(*part)) return all;
    }
  }
  return all;
}

Result<CellCheck> check_cells(store::Connection& db) {
  CellWalk walk = TH_TRY(CellWalk::begin(db));
  return walk.run();
}

}  // namespace th::exchange::detail
