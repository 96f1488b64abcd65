// JSON forms of the time entry record and of the records built around it.
#include "records/time_entry.hpp"

#include <tuple>

#include "records/shared_fields.hpp"

namespace th::records {
namespace {

using json::Presence;
using json::field_table::field;
using json::field_table::fields;

// The 25 fields in order. Required in both forms: the eight fields that make
// an entry. The five optional fields marked required_in_array may be null but
// must be present as array elements; every other field defaults.
constexpr auto kTimeEntryFields = std::tuple_cat(
    fields(field("id", &TimeEntry::id, Presence::required), field("user_id", &TimeEntry::user_id, Presence::required)),
    entry_content_fields(EntryReading::local),
    fields(field("version", &TimeEntry::version, Presence::required),
           field("updated_at", &TimeEntry::updated_at, Presence::required)),
    entry_fix_request_fields(), fields(field("tags", &TimeEntry::tags)));

static_assert(std::tuple_size_v<decltype(kTimeEntryFields)> == kTimeEntryFieldCount);

constexpr auto kLastTaskMetaFields =
    fields(field("client_ref_id", &LastTaskMeta::client_ref_id), field("project_id", &LastTaskMeta::project_id),
           field("tag_ids", &LastTaskMeta::tag_ids));

constexpr auto kStopResultFields =
    fields(field("entry_id", &StopResult::entry_id), field("split_into", &StopResult::split_into),
           json::field_table::field_when_set("note", &StopResult::note));

}  // namespace

const json::RecordReader<TimeEntry>& record_reader(std::type_identity<TimeEntry>) {
  static const auto reader = json::field_table::reader_of<TimeEntry>("struct TimeEntry", kTimeEntryFields);
  return reader;
}

void write_json(json::Writer& writer, const TimeEntry& entry) {
  json::field_table::write_object(writer, entry, kTimeEntryFields);
}

void write_json(json::Writer& writer, const PricedEntry& priced) {
  writer.begin_object();
  json::field_table::write_fields(writer, priced.entry, kTimeEntryFields);
  writer.key("payment").optional_floating(priced.payment);
  writer.end_object();
}

void write_json(json::Writer& writer, const LastTaskMeta& meta) {
  json::field_table::write_object(writer, meta, kLastTaskMetaFields);
}

void write_json(json::Writer& writer, const StopResult& result) {
  json::field_table::write_object(writer, result, kStopResultFields);
}

namespace {
struct DeletedAt {
  static constexpr std::string_view key = "deleted_at";
  using type = std::optional<std::string>;
};
}  // namespace

void write_time_entry_in_key_order(json::Writer& writer, const TimeEntry& entry,
                                   const std::optional<std::string>& deleted_at) {
  json::field_table::write_object_in_key_order<kTimeEntryFields, DeletedAt>(writer, entry, deleted_at);
}

void write_time_entry_json(const TimeEntry& entry, std::string& out) {
  json::field_table::append_object(out, entry, kTimeEntryFields);
}

}  // namespace th::records
