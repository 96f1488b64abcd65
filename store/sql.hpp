// Statement helpers over one store connection: prepare, bind, step and read with RAII.
//
// A Statement lives within the call that uses it. The helpers below take
// their statements from the connection's cache and give them back reset, with
// no bindings, so nothing of one call stays in effect for the next. Errors are
// store errors built from SQLite's own code and message.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/base/error.hpp"
#include "records/text/utf8.hpp"
#include "store/database.hpp"

namespace th::store {

// The error of the connection's last failed call, with SQLite's extended code.
Error sqlite_error(sqlite3* db, int result_code);
Error sqlite_error(const Connection& db, int result_code);

// A value read from a column in a storage class it does not allow. Reads of
// rows fail as a whole on it, never by skipping the row.
Error column_type_error(sqlite3_stmt* statement, int column, std::string_view wanted);

// The text readers refuse a column that is not well-formed UTF-8, by the
// records' one decoder.
using records::is_valid_utf8;

// How a bound text or blob is held: copied into SQLite, or borrowed from the
// caller, who keeps it alive until the statement has been stepped.
enum class BindLifetime { copy, borrow };

class Statement {
 public:
  // A new statement, finalised when the Statement is dropped.
  static Result<Statement> prepare(Connection& db, std::string_view sql);
  // The same on a connection known by its handle alone (the server's functions).
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);
  // A statement from the connection's cache (prepared when none is idle),
  // given back reset when the Statement is dropped. The Statement must not
  // outlive the connection.
  static Result<Statement> prepare_cached(Connection& db, std::string_view sql);

  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  sqlite3_stmt* handle() const { return statement_.get(); }
  int parameter_count() const { return sqlite3_bind_parameter_count(handle()); }

  // Binds the arguments to ?1, ?2, ... in order. Accepted: texts (std::string,
  // std::string_view, const char*), integers, bool (1 or 0), double, nullptr /
  // std::nullopt (NULL) and std::optional of any of these (empty binds NULL).
  template <class... Args>
  Status bind(Args&&... args) {
    return bind_with(BindLifetime::copy, std::forward<Args>(args)...);
  }
  template <class... Args>
  Status bind_with(BindLifetime lifetime, Args&&... args) {
    return bind_at(1, lifetime, std::forward<Args>(args)...);
  }
  // The same from parameter `first` on: one row of a statement that writes several.
  template <class... Args>
  Status bind_at(int first, [[maybe_unused]] BindLifetime lifetime, Args&&... args) {
    [[maybe_unused]] int index = first - 1;
    // SQLite's own codes until the first failure: a Status per argument cost
    // more than the bind itself on statements of many parameters.
    int code = SQLITE_OK;
    ((code == SQLITE_OK ? (code = bind_code(++index, args, lifetime), 0) : 0), ...);
    return check(code);
  }
  template <class T>
  Status bind_one(int index, const T& value, BindLifetime lifetime) {
    return check(bind_code(index, value, lifetime));
  }

  // One step: true when a row is ready to read, false when the statement is done.
  Result<bool> step();
  // Steps to the end; the number of rows the statement changed.
  Result<std::int64_t> run();
  // Makes the statement ready to run again; bindings stay unless cleared.
  void reset();
  void clear_bindings() { sqlite3_clear_bindings(handle()); }

  // Column readers of the current row. Texts must be valid UTF-8 TEXT values;
  // integers INTEGER values; numbers INTEGER or REAL. NULL is allowed only by
  // the optional readers.
  int column_type(int column) const { return sqlite3_column_type(handle(), column); }
  bool is_null(int column) const { return column_type(column) == SQLITE_NULL; }
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  Result<bool> flag(int column) const;  // an integer, true when not 0
  Result<std::optional<double>> optional_number(int column) const;
  // A borrowed view of a TEXT column (valid until the next step or reset).
  Result<std::string_view> text_view(int column) const;

 private:
  struct Finalizer {
    detail::StatementCache* cache = nullptr;  // null: finalise, else give back
    void operator()(sqlite3_stmt* statement) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* statement, detail::StatementCache* cache)
      : db_(db), statement_(statement, Finalizer{cache}) {}
  // The binds by argument type, each answering SQLite's result code.
  int bind_code(int index, std::nullptr_t, BindLifetime) { return sqlite3_bind_null(handle(), index); }
  int bind_code(int index, std::nullopt_t, BindLifetime) { return sqlite3_bind_null(handle(), index); }
  int bind_code(int index, std::string_view text, BindLifetime lifetime);
  int bind_code(int index, const std::string& text, BindLifetime lifetime) {
    return bind_code(index, std::string_view(text), lifetime);
  }
  int bind_code(int index, const char* text, BindLifetime lifetime) {
    return text ? bind_code(index, std::string_view(text), lifetime) : bind_code(index, nullptr, lifetime);
  }
  int bind_code(int index, bool flag, BindLifetime) { return sqlite3_bind_int64(handle(), index, flag ? 1 : 0); }
  int bind_code(int index, double number, BindLifetime) { return sqlite3_bind_double(handle(), index, number); }
  template <std::integral T>
  requires(!std::same_as<T, bool>) int bind_code(int index, T number, BindLifetime) {
    return sqlite3_bind_int64(handle(), index, static_cast<std::int64_t>(number));
  }
  template <class T>
  int bind_code(int index, const std::optional<T>& value, BindLifetime lifetime) {
    if (!value) return sqlite3_bind_null(handle(), index);
    return bind_code(index, *value, lifetime);
  }
  Status check(int result_code) const {
    if (result_code == SQLITE_OK) [[likely]]
      return {};
    return failed(result_code);
  }
  Status failed(int result_code) const;

  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// One row of a many-row insert bound straight into SQLite, for the writes
// where a Status per parameter costs more than the binds: SQLite's own code
// is kept until the first failure and reported by finish(). Parameters follow
// one another from `after + 1` on. Texts are borrowed (kept alive by the
// caller until the statement has run); an empty value is not bound at all,
// so the statement must come without bindings (a cached or cleared one),
// whose parameters read NULL.
class RowBinder {
 public:
  RowBinder(Statement& statement, int after) : handle_(statement.handle()), index_(after) {}
  void text(std::optional<std::string_view> value) {
    ++index_;
    // An empty view may carry a null pointer, which SQLite would bind as NULL.
    if (value && code_ == SQLITE_OK) {
      code_ = sqlite3_bind_text64(handle_, index_, value->data() ? value->data() : "", value->size(), SQLITE_STATIC,
                                  SQLITE_UTF8);
    }
  }
  void integer(std::int64_t value) {
    ++index_;
    if (code_ == SQLITE_OK) code_ = sqlite3_bind_int64(handle_, index_, value);
  }
  void number(std::optional<double> value) {
    ++index_;
    if (value && code_ == SQLITE_OK) code_ = sqlite3_bind_double(handle_, index_, *value);
  }
  Status finish() const;

 private:
  sqlite3_stmt* handle_;
  int index_;
  int code_ = SQLITE_OK;
};
inline RowBinder bind_row(Statement& statement, int after) { return RowBinder(statement, after); }

// Runs a batch of statements without parameters (pragmas, schema text).
Status execute_batch(Connection& db, std::string_view sql);
Status execute_batch(sqlite3* db, std::string_view sql);

// Prepares, binds and runs one statement; the number of rows it changed.
template <class... Args>
Result<std::int64_t> execute(Connection& db, std::string_view sql, const Args&... args) {
  Statement statement = TH_TRY(Statement::prepare_cached(db, sql));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, args...));
  return statement.run();
}

// Runs a query and maps each row with `read_row(const Statement&) -> Result<T>`.
// A failing row fails the whole list.
template <class ReadRow, class... Args>
auto query_rows(Connection& db, std::string_view sql, ReadRow&& read_row, const Args&... args)
    -> Result<std::vector<typename std::invoke_result_t<ReadRow&, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<ReadRow&, const Statement&>::value_type;
  Statement statement = TH_TRY(Statement::prepare_cached(db, sql));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, args...));
  std::vector<T> rows;
  while (TH_TRY(statement.step())) rows.push_back(TH_TRY(read_row(std::as_const(statement))));
  return rows;
}

// The first row of a query mapped by `read_row`, or none when it gives no row.
template <class ReadRow, class... Args>
auto query_first(Connection& db, std::string_view sql, ReadRow&& read_row, const Args&... args)
    -> Result<std::optional<typename std::invoke_result_t<ReadRow&, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<ReadRow&, const Statement&>::value_type;
  Statement statement = TH_TRY(Statement::prepare_cached(db, sql));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, args...));
  if (!TH_TRY(statement.step())) return std::optional<T>{};
  return std::optional<T>(TH_TRY(read_row(std::as_const(statement))));
}

// Row readers for the common one-column queries.
inline Result<std::string> read_text0(const Statement& s) { return s.text(0); }
inline Result<std::optional<std::string>> read_optional_text0(const Statement& s) { return s.optional_text(0); }
inline Result<std::int64_t> read_integer0(const Statement& s) { return s.integer(0); }

// An explicit transaction (a savepoint, so it nests in a caller's one): begun
// at creation, rolled back when dropped without commit(), so an early error
// return leaves nothing half done.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);
  // Takes the write lock before its first read when no transaction is open,
  // so what it reads cannot change under it before it writes (a read that
  // decides a write, such as the active workspace of a new row); inside a
  // caller's transaction it nests like begin().
  static Result<Transaction> begin_write(Connection& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)), level_(other.level_) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  // What it began: the connection's own transaction (BEGIN IMMEDIATE), or a
  // savepoint that nests in whatever is open.
  enum class Level { outermost, savepoint };
  Transaction(Connection& db, Level level) : db_(&db), level_(level) {}
  void roll_back(Connection& db) const;
  Connection* db_;
  Level level_ = Level::savepoint;
};

}  // namespace th::store
