// JSON forms of clients, tags and projects.
#include "records/references.hpp"

#include "records/json/field_table.hpp"

namespace th::records {
namespace {

using json::Presence;
using json::field_table::field;
using json::field_table::fields;

// Client and Tag have one form; in the array form a Client may end after its
// name, a Tag needs its colour element too (it may be null).
template <class Named>
constexpr auto named_fields(Presence color) {
  return fields(field("id", &Named::id, Presence::required), field("name", &Named::name, Presence::required),
                field("color", &Named::color, color), field("archived", &Named::archived));
}

constexpr auto kClientFields = named_fields<Client>(Presence::defaulted);
constexpr auto kTagFields = named_fields<Tag>(Presence::required_in_array);

// A Project needs its colour element in the array form; its later optional fields default.
constexpr auto kProjectFields = fields(
    field("id", &Project::id, Presence::required), field("name", &Project::name, Presence::required),
    field("color", &Project::color, Presence::required_in_array), field("client_id", &Project::client_ref_id),
    field("billable_default", &Project::billable_default), field("hourly_rate", &Project::hourly_rate),
    field("budget", &Project::budget), field("currency", &Project::currency), field("archived", &Project::archived));

}  // namespace

void write_json(json::Writer& writer, const Client& client) {
  json::field_table::write_object(writer, client, kClientFields);
}
void write_json(json::Writer& writer, const Tag& tag) { json::field_table::write_object(writer, tag, kTagFields); }
void write_json(json::Writer& writer, const Project& project) {
  json::field_table::write_object(writer, project, kProjectFields);
}

std::string to_json_text(const Client& client) { return json::record_text(client); }
std::string to_json_text(const Tag& tag) { return json::record_text(tag); }
std::string to_json_text(const Project& project) { return json::record_text(project); }

json::Value client_to_json_value(const Client& client) {
  return json::field_table::object_value(client, kClientFields);
}
json::Value tag_to_json_value(const Tag& tag) { return json::field_table::object_value(tag, kTagFields); }
json::Value project_to_json_value(const Project& project) {
  return json::field_table::object_value(project, kProjectFields);
}

const json::RecordReader<Client>& record_reader(std::type_identity<Client>) {
  static const auto reader = json::field_table::reader_of<Client>("struct Client", kClientFields);
  return reader;
}

const json::RecordReader<Tag>& record_reader(std::type_identity<Tag>) {
  static const auto reader = json::field_table::reader_of<Tag>("struct Tag", kTagFields);
  return reader;
}

const json::RecordReader<Project>& record_reader(std::type_identity<Project>) {
  static const auto reader = json::field_table::reader_of<Project>("struct Project", kProjectFields);
  return reader;
}


}  // namespace th::records
