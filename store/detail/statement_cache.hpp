// Prepared statements kept per connection between calls, reset while idle.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace th::store::detail {

// Preparing a statement costs SQLite far more than running it (tens of
// microseconds for an entry read), which made the store's insert path several
// times slower than hand-written SQLite. Idle statements are kept reset with
// their bindings cleared, so none holds a lock, a read snapshot or a value
// between calls; a schema change makes SQLite prepare them afresh by itself.
class StatementCache {
 public:
  // Distinct statement texts kept; beyond it statements are simply finalised.
  static constexpr std::size_t kMaxTexts = 96;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // An idle statement for the text, or null when none is kept.
  sqlite3_stmt* take(std::string_view sql) {
    auto found = idle_.find(sql);
    if (found == idle_.end() || found->second.empty()) return nullptr;
    sqlite3_stmt* statement = found->second.back();
    found->second.pop_back();
    return statement;
  }

  // Takes a statement back after use; finalises it when there is no room.
  void give_back(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    const char* text = sqlite3_sql(statement);
    if (!text) {
      sqlite3_finalize(statement);
      return;
    }
    auto found = idle_.find(std::string_view(text));
    if (found == idle_.end()) {
      if (idle_.size() >= kMaxTexts) {
        sqlite3_finalize(statement);
        return;
      }
      found = idle_.emplace(std::string(text), std::vector<sqlite3_stmt*>{}).first;
    }
    // Two copies of a text cover a statement used while another is stepping.
    if (found->second.size() >= 2) {
      sqlite3_finalize(statement);
      return;
    }
    found->second.push_back(statement);
  }

  void clear() {
    for (auto& [text, statements] : idle_) {
      for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    }
    idle_.clear();
  }

 private:
  std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> idle_;
};

}  // namespace th::store::detail
