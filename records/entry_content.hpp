// What a local time entry and a pulled one both carry, declared once for both.
#pragma once

#include <optional>
#include <string>

namespace th::records {

// The entry itself: where it is booked, what was done, when, and how it bills.
//
// A new field here is read and written as JSON by its one line in
// records/shared_fields.hpp (entry_content_fields): the local and the
// pulled entry, the list answer and the push payload all follow that table.
// Everything else names the columns one by one, and each place below needs
// the field too:
//   store/schema.cpp                    the time_entries column (new files)
//   store/database.cpp                  the column added to older files (kColumnSteps)
//   store/time_entries.hpp/.cpp         the column list, the row reader, insert and update
//   store/detail/pull_entry_writes.cpp  the pulled row's upsert and its binds
//   store/workspace_adoption.cpp        the entry copied into an adopted workspace
//   server/detail/push_checks.cpp       the size limit of a text field
//   server/detail/entry_inserts.cpp     the server's insert and the payload walk
//   server/pull.cpp                     the pulled column and its rule
//   commands/timer_commands.cpp         the argument of the commands that make entries
//   ui/src/lib/api/types.ts             the interface's TimeEntry
// Reports (store/report_walk.cpp, exchange/) read only the fields they show.
struct EntryContent {
  std::optional<std::string> workspace_id{};
  std::optional<std::string> created_by{};  // null or empty: the owning account itself
  std::optional<std::string> project_id{};
  std::string task{};
  std::optional<std::string> description{};
  std::string start_time{};
  std::optional<std::string> end_time{};  // none while the entry runs
  bool is_billable = false;
  bool is_running = false;
  bool archived = false;
  std::optional<double> billable_rate{};
  std::optional<std::string> billing_mode{};
  std::optional<std::string> currency{};
  std::optional<std::string> split_from_id{};
  std::optional<std::string> continued_from_id{};
  // "client" names the device, "client_ref" the client billed (a customer):
  std::optional<std::string> client_id{};      // the install id of the device that made it
  std::optional<std::string> client_ref_id{};  // the client it bills to

  bool operator==(const EntryContent&) const = default;
};

// A member's request that the owner fix the entry.
struct EntryFixRequest {
  bool fix_requested = false;
  std::optional<std::string> fix_request_text{};
  std::optional<std::string> fix_requested_by{};

  bool operator==(const EntryFixRequest&) const = default;
};

}  // namespace th::records
