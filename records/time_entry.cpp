// JSON forms of the time entry record and of the records built around it.
#include "records/time_entry.hpp"

#include <cmath>

#include "records/json_reader.hpp"

namespace th::records {
namespace {

// The 25 members of an entry, in field order, into an object already opened.
void write_entry_members(json::Writer& w, const TimeEntry& e) {
  w.key("id").string(e.id);
  w.key("user_id").string(e.user_id);
  w.key("workspace_id").optional_string(e.workspace_id);
  w.key("created_by").optional_string(e.created_by);
  w.key("project_id").optional_string(e.project_id);
  w.key("task").string(e.task);
  w.key("description").optional_string(e.description);
  w.key("start_time").string(e.start_time);
  w.key("end_time").optional_string(e.end_time);
  w.key("is_billable").boolean(e.is_billable);
  w.key("is_running").boolean(e.is_running);
  w.key("archived").boolean(e.archived);
  w.key("billable_rate").optional_floating(e.billable_rate);
  w.key("billing_mode").optional_string(e.billing_mode);
  w.key("currency").optional_string(e.currency);
  w.key("split_from_id").optional_string(e.split_from_id);
  w.key("continued_from_id").optional_string(e.continued_from_id);
  w.key("client_id").optional_string(e.client_id);
  w.key("client_ref_id").optional_string(e.client_ref_id);
  w.key("version").integer(e.version);
  w.key("updated_at").string(e.updated_at);
  w.key("fix_requested").boolean(e.fix_requested);
  w.key("fix_request_text").optional_string(e.fix_request_text);
  w.key("fix_requested_by").optional_string(e.fix_requested_by);
  w.key("tags").strings(e.tags);
}

json::Value optional_text_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Non-finite amounts have no JSON form; they go out as null like in the text form.
json::Value optional_number_value(const std::optional<double>& number) {
  return number && std::isfinite(*number) ? json::Value(*number) : json::Value(nullptr);
}

// Required in both forms: the eight fields that make an entry. The five
// optional fields marked required_in_array may be null but must be present as
// array elements; every other field defaults.
const json::RecordReader<TimeEntry>& time_entry_reader() {
  using json::Presence;
  static const auto reader = json::RecordReader<TimeEntry>("struct TimeEntry")
                                 .field("id", &TimeEntry::id, Presence::required)
                                 .field("user_id", &TimeEntry::user_id, Presence::required)
                                 .field("workspace_id", &TimeEntry::workspace_id)
                                 .field("created_by", &TimeEntry::created_by)
                                 .field("project_id", &TimeEntry::project_id, Presence::required_in_array)
                                 .field("task", &TimeEntry::task, Presence::required)
                                 .field("description", &TimeEntry::description, Presence::required_in_array)
                                 .field("start_time", &TimeEntry::start_time, Presence::required)
                                 .field("end_time", &TimeEntry::end_time, Presence::required_in_array)
                                 .field("is_billable", &TimeEntry::is_billable, Presence::required)
                                 .field("is_running", &TimeEntry::is_running, Presence::required)
                                 .field("archived", &TimeEntry::archived)
                                 .field("billable_rate", &TimeEntry::billable_rate)
                                 .field("billing_mode", &TimeEntry::billing_mode)
                                 .field("currency", &TimeEntry::currency)
                                 .field("split_from_id", &TimeEntry::split_from_id, Presence::required_in_array)
                                 .field("continued_from_id", &TimeEntry::continued_from_id)
                                 .field("client_id", &TimeEntry::client_id, Presence::required_in_array)
                                 .field("client_ref_id", &TimeEntry::client_ref_id)
                                 .field("version", &TimeEntry::version, Presence::required)
                                 .field("updated_at", &TimeEntry::updated_at, Presence::required)
                                 .field("fix_requested", &TimeEntry::fix_requested)
                                 .field("fix_request_text", &TimeEntry::fix_request_text)
                                 .field("fix_requested_by", &TimeEntry::fix_requested_by)
                                 .field("tags", &TimeEntry::tags);
  return reader;
}

}  // namespace

Result<TimeEntry> time_entry_from_json_value(const json::Value& value) { return time_entry_reader().read(value); }

Result<TimeEntry> time_entry_from_arg(const json::Value& args) {
  return json::argument(args, "update_time_entry", "entry", time_entry_reader());
}

void write_json(json::Writer& writer, const TimeEntry& entry) {
  writer.begin_object();
  write_entry_members(writer, entry);
  writer.end_object();
}

void write_json(json::Writer& writer, const PricedEntry& priced) {
  writer.begin_object();
  write_entry_members(writer, priced.entry);
  writer.key("payment").optional_floating(priced.payment);
  writer.end_object();
}

void write_json(json::Writer& writer, const LastTaskMeta& meta) {
  writer.begin_object();
  writer.key("client_ref_id").optional_string(meta.client_ref_id);
  writer.key("project_id").optional_string(meta.project_id);
  writer.key("tag_ids").strings(meta.tag_ids);
  writer.end_object();
}

void write_json(json::Writer& writer, const StopResult& result) {
  writer.begin_object();
  writer.key("entry_id").string(result.entry_id);
  writer.key("split_into").strings(result.split_into);
  writer.end_object();
}

void write_time_entry_json(const TimeEntry& entry, std::string& out) {
  json::Writer writer;
  write_json(writer, entry);
  out += writer.text();
}

void write_priced_entry_json(const PricedEntry& entry, std::string& out) {
  json::Writer writer;
  write_json(writer, entry);
  out += writer.text();
}

void write_last_task_meta_json(const LastTaskMeta& meta, std::string& out) {
  json::Writer writer;
  write_json(writer, meta);
  out += writer.text();
}

void write_stop_result_json(const StopResult& result, std::string& out) {
  json::Writer writer;
  write_json(writer, result);
  out += writer.text();
}

json::Value time_entry_to_json_value(const TimeEntry& e) {
  json::Value v = json::Value::object();
  v["id"] = e.id;
  v["user_id"] = e.user_id;
  v["workspace_id"] = optional_text_value(e.workspace_id);
  v["created_by"] = optional_text_value(e.created_by);
  v["project_id"] = optional_text_value(e.project_id);
  v["task"] = e.task;
  v["description"] = optional_text_value(e.description);
  v["start_time"] = e.start_time;
  v["end_time"] = optional_text_value(e.end_time);
  v["is_billable"] = e.is_billable;
  v["is_running"] = e.is_running;
  v["archived"] = e.archived;
  v["billable_rate"] = optional_number_value(e.billable_rate);
  v["billing_mode"] = optional_text_value(e.billing_mode);
  v["currency"] = optional_text_value(e.currency);
  v["split_from_id"] = optional_text_value(e.split_from_id);
  v["continued_from_id"] = optional_text_value(e.continued_from_id);
  v["client_id"] = optional_text_value(e.client_id);
  v["client_ref_id"] = optional_text_value(e.client_ref_id);
  v["version"] = e.version;
  v["updated_at"] = e.updated_at;
  v["fix_requested"] = e.fix_requested;
  v["fix_request_text"] = optional_text_value(e.fix_request_text);
  v["fix_requested_by"] = optional_text_value(e.fix_requested_by);
  v["tags"] = e.tags;
  return v;
}

}  // namespace th::records
