// Answers of the start-up reads kept per connection while the database has not changed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/time_entry.hpp"
#include "store/database.hpp"
#include "store/workspaces.hpp"

namespace th::store {
struct EntryDigests;
}

namespace th::store::detail {

// The page asks the same full-table reads (the running entries, the recent
// tasks) more than once while it starts, and without an index each one reads
// every entry. A kept answer is used only while nothing changed: this
// connection's change count (every row it inserted, updated or deleted) and
// the file's data version (every commit of another connection) are both as
// they were, and no transaction is open, whose rollback could take back rows
// the answer saw without either count moving back.
struct ReadStamp {
  std::int64_t changes = 0;
  std::int64_t data_version = 0;
  bool operator==(const ReadStamp&) const = default;
};

template <class T>
struct MemoSlot {
  std::optional<ReadStamp> stamp;
  std::string key;
  T value{};

  const T* find(const ReadStamp& now, const std::string& wanted) const {
    return stamp && *stamp == now && key == wanted ? &value : nullptr;
  }
  void keep(const ReadStamp& now, std::string wanted, T kept) {
    stamp = now;
    key = std::move(wanted);
    value = std::move(kept);
  }
};

struct ReadMemo {
  // Every running row of the user in scope, newest start first, each mapped or with its mapping error.
  MemoSlot<std::vector<Result<records::TimeEntry>>> running;
  // Every distinct recent task of the user in scope, in list order.
  MemoSlot<std::vector<std::string>> recent_tasks;
  // The entry list's digest of every live entry of the user in scope.
  MemoSlot<std::shared_ptr<const EntryDigests>> entry_digests;
  // The same for the entries of one start range only, while the whole one is not kept.
  MemoSlot<std::shared_ptr<const EntryDigests>> entry_range_digests;
};

// The stamp of this moment; none while a transaction is open (nothing is kept or used then).
Result<std::optional<ReadStamp>> read_stamp(Connection& db);
// What a kept answer of a user's read in a scope is filed under.
std::string scoped_key(std::string_view user_id, const WorkspaceScope& scope);

}  // namespace th::store::detail
