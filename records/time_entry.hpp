// The time entry record and the small records built around it, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "records/base/error.hpp"
#include "records/entry_content.hpp"
#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"

namespace th::records {

// One span of tracked time of one local account. Its forms write the keys in
// the order of its field table (time_entry.cpp): id, user_id, the content,
// version, updated_at, the fix request, tags.
struct TimeEntry : EntryContent, EntryFixRequest {
  std::string id{};
  std::string user_id{};
  std::int64_t version = 1;
  std::string updated_at{};
  std::vector<std::string> tags{};  // tag ids

  bool operator==(const TimeEntry&) const = default;
};

inline constexpr int kTimeEntryFieldCount = 25;

// An entry with the payment its listing computed; written only.
struct PricedEntry {
  TimeEntry entry{};
  std::optional<double> payment{};
};

// What was last used with a task name.
struct LastTaskMeta {
  std::optional<std::string> client_ref_id{};
  std::optional<std::string> project_id{};
  std::vector<std::string> tag_ids{};  // ascending
};

// What stopping a timer produced.
struct StopResult {
  std::string entry_id{};
  std::vector<std::string> split_into{};  // per-day entries when the span crossed midnight
  // Said to the person when the stop did not end the entry at their "now"
  // (its start lay ahead of this clock); written only when present.
  std::optional<std::string> note{};
};

// Appends the compact text form (25 keys in field order) to `out`.
void write_time_entry_json(const TimeEntry& entry, std::string& out);

// The 25 keys and deleted_at, all in the keys' byte order: what a push sends.
void write_time_entry_in_key_order(json::Writer& writer, const TimeEntry& entry,
                                   const std::optional<std::string>& deleted_at);

// Writers into a running Writer, for lists and command results.
void write_json(json::Writer& writer, const TimeEntry& entry);
void write_json(json::Writer& writer, const PricedEntry& entry);
void write_json(json::Writer& writer, const LastTaskMeta& meta);
void write_json(json::Writer& writer, const StopResult& result);

// Read with json::read_json<TimeEntry>: an object (by key) or an array (by position).
const json::RecordReader<TimeEntry>& record_reader(std::type_identity<TimeEntry>);

}  // namespace th::records
