// Prepared statements and transactions on the server's one connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/error.hpp"
#include "store/sql.hpp"

namespace th::server::detail {

// The connection's error as an Error value.
Error sqlite_error(sqlite3* db, int result_code);

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);
  // From the connection's cache of statements, given back when dropped: for
  // the statements every request runs (the bearer check, the readable list).
  static Result<Statement> prepare_cached(store::Connection& db, std::string_view sql);

  Statement& bind_text(int index, std::string_view value);
  Statement& bind_int64(int index, std::int64_t value);
  Statement& bind_null(int index);

  // True while a row is ready; false once done; an error otherwise.
  Result<bool> step();
  // Runs the statement to its end (for writes).
  Status run();

  int column_type(int index) const;
  bool is_null(int index) const { return column_type(index) == SQLITE_NULL; }
  // The column as text when it holds text, else none.
  std::optional<std::string> text(int index) const;
  std::int64_t int64(int index) const;

 private:
  struct Finalize {
    bool owned = true;  // false: the cached statement below owns it
    void operator()(sqlite3_stmt* statement) const {
      if (owned) sqlite3_finalize(statement);
    }
  };
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement, Finalize{}) {}
  explicit Statement(store::Statement cached)
      : db_(sqlite3_db_handle(cached.handle())),
        statement_(cached.handle(), Finalize{false}),
        cached_(std::move(cached)) {}

  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
  std::optional<store::Statement> cached_;
  int bind_status_ = SQLITE_OK;
};

// Runs one or more statements without parameters.
Status execute(sqlite3* db, std::string_view sql);

// BEGIN IMMEDIATE on construction; rolls back on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(sqlite3* db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// A savepoint nests inside a transaction or opens one of its own.
class Savepoint {
 public:
  static Result<Savepoint> begin(sqlite3* db);
  Savepoint(Savepoint&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Status release();

 private:
  explicit Savepoint(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace th::server::detail
