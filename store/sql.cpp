// Statement helpers: prepare, bind, step, column readers and transactions.
#include "store/sql.hpp"

#include <climits>
#include <cstdint>

#include "store/detail/statement_cache.hpp"

namespace th::store {
namespace {

// Turns SQL text into results or store errors on one SQLite connection. A statement is prepared or
// taken from the connection's cache, bound, stepped and read column by column, and on drop its
// deleter finalises it or gives it back. Failures become errors built from what the connection
// last recorded, so they must be read before another call on that connection overwrites it.
// Batches go through sqlite3_exec, and the transactions are built on those batches, as a real
// BEGIN or as a nesting savepoint.
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}


}  // namespace


Error sqlite_error(sqlite3* db, int result_code) {
  const char* message = db ? sqlite3_errmsg(db) : nullptr;
  const int code = db ? sqlite3_extended_errcode(db) : result_code;
  // errmsg describes the connection's last failure; when it says nothing
  // useful the code's own description stands in.
  if (message && std::string_view(message) != "not an error") return Error::from_sqlite(code, std::string(message));
  // With no failure recorded on the connection, its extended code would read as OK, so the
  // caller's result code is used instead.
  return Error::from_sqlite(result_code);
}

Error sqlite_error(const Connection& db, int result_code) { return sqlite_error(db.handle(), result_code); }

// Reads the actual storage class from the current row, so it must run before the next step. A NULL
// in column 2 named id, read as an integer, gives "Invalid column type Null at index 2, name: id
// (wanted Integer)".
Error column_type_error(sqlite3_stmt* statement, int column, std::string_view wanted) {
  const char* name = sqlite3_column_name(statement, column);
  std::string text = "Invalid column type ";
  text += storage_class_name(sqlite3_column_type(statement, column));
  text += " at index ";
  text += std::to_string(column);
  text += ", name: ";
  text += name ? name : "";
  text += " (wanted ";
  text += wanted;
  text += ")";
  return Error::from_sqlite(SQLITE_MISMATCH, std::move(text));
}

Result<Statement> Statement::prepare(Connection& db, std::string_view sql) { return prepare(db.handle(), sql); }

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // SQLite takes the length as an int, and a negative one means "read up to the terminator", so a
  // larger size must not reach the cast.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return fail(Error::from_sqlite(SQLITE_TOOBIG));
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(sqlite_error(db, rc));
  }
  // Text that is blank or only a comment prepares with SQLITE_OK but yields no statement.
  if (!raw) return fail(Error::from_sqlite(SQLITE_MISUSE, "empty statement"));
  return Statement(db, raw, nullptr);
}

Result<Statement> Statement::prepare_cached(Connection& db, std::string_view sql) {
  detail::StatementCache& cache = db.statement_cache();
  if (sqlite3_stmt* idle = cache.take(sql)) return Statement(db.handle(), idle, &cache);
  Statement fresh = TH_TRY(prepare(db, sql));
  // prepare() leaves the deleter without a cache; setting it here makes the drop hand the
  // statement back instead of finalising it.
  fresh.statement_.get_deleter().cache = &cache;
  return fresh;
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const {
  if (cache) {
    cache->give_back(statement);
  } else {
    sqlite3_finalize(statement);
  }
}

Status Statement::failed(int result_code) const { return fail(sqlite_error(db_, result_code)); }

int Statement::bind_code(int index, std::string_view text, BindLifetime lifetime) {
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  static const char kEmpty[] = "";
  const char* data = text.data() ? text.data() : kEmpty;
  return sqlite3_bind_text64(handle(), index, data, text.size(),
                             lifetime == BindLifetime::copy ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(handle());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(db_, rc));
}

Result<std::int64_t> Statement::run() {
  // Result rows are discarded. The count below is the connection's last INSERT, UPDATE or DELETE,
  // so after a SELECT it still tells of an earlier write.
  while (TH_TRY(step())) {
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

void Statement::reset() { sqlite3_reset(handle()); }

Result<std::string_view> Statement::text_view(int column) const {
  // The class is checked first because sqlite3_column_text would convert a number to text instead
  // of refusing it.
  if (column_type(column) != SQLITE_TEXT) return fail(column_type_error(handle(), column, "Text"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle(), column));
  // Asked after the text call, so the size is that of the UTF-8 form just returned.
  const int size = sqlite3_column_bytes(handle(), column);
  std::string_view view(data ? data : "", data ? static_cast<std::size_t>(size) : 0);
  if (!is_valid_utf8(view)) return fail(column_type_error(handle(), column, "UTF-8 text"));
  return view;
}

Result<std::string> Statement::text(int column) const { return std::string(TH_TRY(text_view(column))); }

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string>{};
  return std::optional<std::string>(TH_TRY(text(column)));
}

// No conversion takes place: a REAL 3.0 or a TEXT '3' is refused, as is NULL.
Result<std::int64_t> Statement::integer(int column) const {
  if (column_type(column) != SQLITE_INTEGER) return fail(column_type_error(handle(), column, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(handle(), column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(TH_TRY(integer(column)));
}

Result<bool> Statement::flag(int column) const { return TH_TRY(integer(column)) != 0; }

Result<std::optional<double>> Statement::optional_number(int column) const {
  switch (column_type(column)) {
    case SQLITE_NULL: return std::optional<double>{};
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return std::optional<double>(sqlite3_column_double(handle(), column));
    default: return fail(column_type_error(handle(), column, "Real"));
  }
}

Status RowBinder::finish() const {
  if (code_ == SQLITE_OK) return {};
  return fail(sqlite_error(sqlite3_db_handle(handle_), code_));
}

Status execute_batch(Connection& db, std::string_view sql) { return execute_batch(db.handle(), sql); }

// Statements run in order up to the first failure; those before it stay in effect unless a
// transaction around the batch is rolled back.
Status execute_batch(sqlite3* db, std::string_view sql) {
  // sqlite3_exec needs a terminated text; the batches are program constants.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::optional<std::string> owned;
  // Copied before sqlite3_free releases SQLite's buffer.
  if (message) owned = std::string(message);
  sqlite3_free(message);
  return fail(Error::from_sqlite(sqlite3_extended_errcode(db), std::move(owned)));
}

// A savepoint acts as BEGIN when no transaction is open and nests inside a
// caller's one, so an operation that is atomic by itself stays usable inside
// a larger transaction (workspace adoption runs the cache replacement so).
Result<Transaction> Transaction::begin(Connection& db) {
  // Nested levels share this name; SQLite resolves it to the innermost open one, so transactions
  // must end in reverse order of their start.
  TH_TRY_VOID(execute_batch(db, "SAVEPOINT th_transaction"));
  return Transaction(db, Level::savepoint);
}

Result<Transaction> Transaction::begin_write(Connection& db) {
  // Autocommit is off while a transaction is open, where a second BEGIN would fail.
  if (!sqlite3_get_autocommit(db.handle())) return begin(db);
  TH_TRY_VOID(execute_batch(db, "BEGIN IMMEDIATE"));
  return Transaction(db, Level::outermost);
}

void Transaction::roll_back(Connection& db) const {
  // ROLLBACK TO undoes the changes but keeps the savepoint open, so RELEASE must follow to remove
  // it.
  const char* sql = level_ == Level::outermost ? "ROLLBACK" : "ROLLBACK TO th_transaction; RELEASE th_transaction";
  sqlite3_exec(db.handle(), sql, nullptr, nullptr, nullptr);
}

Transaction::~Transaction() {
  if (db_) roll_back(*db_);
}

Status Transaction::commit() {
  // Clearing db_ first keeps the destructor from rolling back again and makes a second commit() a
  // successful no-op.
  Connection* db = std::exchange(db_, nullptr);
  if (!db) return {};
  // Releasing a nested savepoint only merges its changes into the outer transaction, which can
  // still undo them.
  Status status = execute_batch(*db, level_ == Level::outermost ? "COMMIT" : "RELEASE th_transaction");
  // A failed release (a busy commit) leaves the savepoint open; undo it so
  // the connection is usable again and nothing half done survives.
  if (!status) roll_back(*db);
  return status;
}

}  // namespace th::store
