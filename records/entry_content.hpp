// What a local time entry and a pulled one both carry, declared once for both.
#pragma once

#include <optional>
#include <string>

namespace th::records {

// The entry itself: where it is booked, what was done, when, and how it bills.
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
  std::optional<std::string> client_id{};
  std::optional<std::string> client_ref_id{};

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
