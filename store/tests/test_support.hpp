// Shared helpers of the store tests: private temporary folders and schema probes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/sql.hpp"

namespace th::store::testing {

// A fresh private folder (mkdtemp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "th-store-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline Connection must(Result<Connection> result) {
  if (!result) throw std::runtime_error("open failed: " + result.error().text());
  return std::move(*result);
}

inline void must_run(Connection& db, const std::string& sql) {
  Status status = execute_batch(db, sql);
  if (!status) throw std::runtime_error(sql + ": " + status.error().text());
}

inline std::int64_t integer_of(Connection& db, const std::string& sql) {
  auto value = query_one_integer(db, sql);
  if (!value) throw std::runtime_error(sql + ": " + value.error().text());
  return *value;
}

// Column names of a table in their physical order.
inline std::vector<std::string> columns_of(Connection& db, const std::string& table) {
  auto rows = query_rows(db, "PRAGMA table_info(" + table + ")", [](const Statement& s) { return s.text(1); });
  if (!rows) throw std::runtime_error(rows.error().text());
  return *rows;
}

inline std::set<std::string> names_of(Connection& db, const std::string& type) {
  auto rows = query_rows(
      db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'",
      [](const Statement& s) { return s.text(0); }, type);
  if (!rows) throw std::runtime_error(rows.error().text());
  return {rows->begin(), rows->end()};
}

// A connection whose "now" is a fixed text that the test can move on.
struct FixedClock {
  std::shared_ptr<std::string> now = std::make_shared<std::string>("2025-03-09T14:05:00+00:00");
  Clock clock() const {
    return [now = now] { return *now; };
  }
  void set(std::string text) { *now = std::move(text); }
};

// Sets TZ for the test's duration (the store must not depend on it).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace th::store::testing
