// Prepared statements and transactions on the server's one connection.
#include "server/detail/sql.hpp"

namespace th::server::detail {

// The message is that of the connection's latest failed call, so this must run before anything
// else uses the connection. Without a connection the error carries the code alone.
Error sqlite_error(sqlite3* db, int result_code) {
  const char* message = db ? sqlite3_errmsg(db) : nullptr;
  return Error::from_sqlite(result_code, message ? std::optional<std::string>(message) : std::nullopt);
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed, so the text needs no closing NUL. The null tail pointer means that only
  // the first statement of the text is compiled.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fail(sqlite_error(db, rc));
  }
  return Statement(db, statement);
}

Result<Statement> Statement::prepare_cached(store::Connection& db, std::string_view sql) {
  return Statement(TH_TRY(store::Statement::prepare_cached(db, sql)));
}

Statement& Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away right after the
  // call. Parameter indexes start at 1.
  int rc = sqlite3_bind_text(statement_.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  // The first failed bind is kept and later ones don't replace it; step() reports it, so a chain
  // of binds needs no checks in between.
  if (rc != SQLITE_OK && bind_status_ == SQLITE_OK) bind_status_ = rc;
  return *this;
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(statement_.get(), index, value);
  if (rc != SQLITE_OK && bind_status_ == SQLITE_OK) bind_status_ = rc;
  return *this;
}

Statement& Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(statement_.get(), index);
  if (rc != SQLITE_OK && bind_status_ == SQLITE_OK) bind_status_ = rc;
  return *this;
}

Result<bool> Statement::step() {
  if (bind_status_ != SQLITE_OK) return fail(sqlite_error(db_, bind_status_));
  int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(db_, rc));
}

Status Statement::run() {
  // Rows the statement yields are dropped; an error from step() leaves the loop through TH_TRY.
  while (TH_TRY(step())) {
  }
  return {};
}

int Statement::column_type(int index) const { return sqlite3_column_type(statement_.get(), index); }

std::optional<std::string> Statement::text(int index) const {
  // The type is asked before the value is read, because sqlite3_column_text may convert the
  // column. A number or NULL gives none, not its text form.
  if (column_type(index) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* bytes = sqlite3_column_text(statement_.get(), index);
  // The length is read after the text, so it counts the bytes of that same UTF-8 form, embedded
  // NULs included.
  int length = sqlite3_column_bytes(statement_.get(), index);
  if (!bytes) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// SQLite converts here: NULL reads as 0, so a caller that must tell them apart asks is_null()
// first.
std::int64_t Statement::int64(int index) const { return sqlite3_column_int64(statement_.get(), index); }

Status execute(sqlite3* db, std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::optional<std::string> detail;
    if (message) detail = std::string(message);
    // SQLite allocated the message, so it is copied above and then freed here; freeing null does
    // nothing.
    sqlite3_free(message);
    return fail(Error::from_sqlite(rc, std::move(detail)));
  }
  return {};
}

Result<Transaction> Transaction::begin(sqlite3* db) {
  // IMMEDIATE takes the write lock now, so a competing writer shows up here and not at the first
  // write.
  TH_TRY_VOID(execute(db, "BEGIN IMMEDIATE"));
  return Transaction(db);
}

Transaction::~Transaction() {
  // A failed rollback leaves the connection in a transaction; the database
  // lock's release rolls back once more before the next request.
  if (db_ && !sqlite3_get_autocommit(db_)) (void)execute(db_, "ROLLBACK");
}

Status Transaction::commit() {
  TH_TRY_VOID(execute(db_, "COMMIT"));
  // Cleared only after COMMIT succeeded; after a failure the destructor still rolls back.
  db_ = nullptr;
  return {};
}

Result<Savepoint> Savepoint::begin(sqlite3* db) {
  // Every savepoint has the same name and SQLite picks the newest match, so nested ones must end
  // innermost first.
  TH_TRY_VOID(execute(db, "SAVEPOINT th_step"));
  return Savepoint(db);
}

Savepoint::~Savepoint() {
  // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE then removes it.
  if (db_) (void)execute(db_, "ROLLBACK TO th_step; RELEASE th_step");
}

Status Savepoint::release() {
  TH_TRY_VOID(execute(db_, "RELEASE th_step"));
  db_ = nullptr;
  return {};
}

}  // namespace th::server::detail
