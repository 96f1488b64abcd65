// Read-only lists, counts and look-ups over many time entries of one user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/time_entry.hpp"
#include "store/database.hpp"

namespace th::store {

// Every query here reads the active workspace's scope first and considers live
// entries only. Bounds and start times are rewritten to the store's instant
// form before they are compared, so "Z" and "+00:00" texts of one instant
// select the same rows.

// Entries with from <= start < to (an absent bound is open), newest start first.
Result<std::vector<records::TimeEntry>> load_entries_in_range(Connection& db, std::string_view user_id,
                                                              const std::optional<std::string>& from,
                                                              const std::optional<std::string>& to);
// What load_entries_in_range lists, in its order, handed to `visit` one row
// at a time in one record that the next row overwrites (a visitor may take
// its texts). A failing row or visit ends the walk with that error.
using EntryVisitor = std::function<Status(records::TimeEntry&)>;
Status for_each_entry_in_range(Connection& db, std::string_view user_id, const std::optional<std::string>& from,
                               const std::optional<std::string>& to, const EntryVisitor& visit);
// What the importer's duplicate test compares with: the start (as stored) and
// task of each live entry of the user in scope. The importer checks thousands
// of rows against these instead of one query per row.
struct EntryStartTask {
  std::string start_time;
  std::string task;
};
Result<std::vector<EntryStartTask>> load_entry_start_tasks(Connection& db, std::string_view user_id);
// Distinct tasks of live, non-archived entries, most recently started first
// (equal latest starts by task text); a negative limit is none.
Result<std::vector<std::string>> load_recent_tasks(Connection& db, std::string_view user_id, std::int64_t limit);
// Client, project and tags of the newest live, non-archived entry with the task.
Result<std::optional<records::LastTaskMeta>> load_last_task_meta(Connection& db, std::string_view user_id,
                                                                 std::string_view task);

}  // namespace th::store
