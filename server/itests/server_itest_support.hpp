// What the server's own process tests share: the process and HTTP helpers
// every test program uses, and SQL run straight on a database file.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "test_support/server_process.hpp"

namespace th::server::itest {

namespace fs = std::filesystem;

using test_support::connect_loopback;
using test_support::http_exchange;
using test_support::parse_reply;
using test_support::RawReply;
using test_support::read_file;
using test_support::request_text;
using test_support::ServerProcess;

inline void run_sql(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

}  // namespace th::server::itest
