// JSON forms of clients, tags and projects.
#include "records/references.hpp"

#include <cmath>

namespace th::records {
namespace {

// Client and Tag have one written form.
template <class Named>
void write_named(json::Writer& w, const Named& record) {
  w.begin_object()
      .key("id").string(record.id)
      .key("name").string(record.name)
      .key("color").optional_string(record.color)
      .key("archived").boolean(record.archived)
      .end_object();
}

template <class Named>
json::Value named_value(const Named& record) {
  json::Value value = json::Value::object();
  value["id"] = record.id;
  value["name"] = record.name;
  value["color"] = record.color ? json::Value(*record.color) : json::Value();
  value["archived"] = record.archived;
  return value;
}

json::Value optional_amount(const std::optional<double>& amount) {
  // A non-finite amount goes out as null, as in the text form.
  if (!amount || !std::isfinite(*amount)) return json::Value();
  return json::Value(*amount);
}

template <class Named>
json::RecordReader<Named> named_reader(std::string expecting, json::Presence color) {
  return json::RecordReader<Named>(std::move(expecting))
      .field("id", &Named::id, json::Presence::required)
      .field("name", &Named::name, json::Presence::required)
      .field("color", &Named::color, color)
      .field("archived", &Named::archived);
}

}  // namespace

void write_json(json::Writer& writer, const Client& client) { write_named(writer, client); }
void write_json(json::Writer& writer, const Tag& tag) { write_named(writer, tag); }

void write_json(json::Writer& w, const Project& project) {
  w.begin_object()
      .key("id").string(project.id)
      .key("name").string(project.name)
      .key("color").optional_string(project.color)
      .key("client_id").optional_string(project.client_id)
      .key("billable_default").boolean(project.billable_default)
      .key("hourly_rate").optional_floating(project.hourly_rate)
      .key("budget").optional_floating(project.budget)
      .key("currency").optional_string(project.currency)
      .key("archived").boolean(project.archived)
      .end_object();
}

std::string to_json_text(const Client& client) { return json::record_text(client); }
std::string to_json_text(const Tag& tag) { return json::record_text(tag); }
std::string to_json_text(const Project& project) { return json::record_text(project); }

json::Value client_to_json_value(const Client& client) { return named_value(client); }
json::Value tag_to_json_value(const Tag& tag) { return named_value(tag); }

json::Value project_to_json_value(const Project& project) {
  json::Value value = json::Value::object();
  value["id"] = project.id;
  value["name"] = project.name;
  value["color"] = project.color ? json::Value(*project.color) : json::Value();
  value["client_id"] = project.client_id ? json::Value(*project.client_id) : json::Value();
  value["billable_default"] = project.billable_default;
  value["hourly_rate"] = optional_amount(project.hourly_rate);
  value["budget"] = optional_amount(project.budget);
  value["currency"] = project.currency ? json::Value(*project.currency) : json::Value();
  value["archived"] = project.archived;
  return value;
}

// In the array form a Client may end after its name; a Tag and a Project need
// the colour element too, and a Project's later optional fields default.
const json::RecordReader<Client>& client_reader() {
  static const auto reader = named_reader<Client>("struct Client", json::Presence::defaulted);
  return reader;
}

const json::RecordReader<Tag>& tag_reader() {
  static const auto reader = named_reader<Tag>("struct Tag", json::Presence::required_in_array);
  return reader;
}

const json::RecordReader<Project>& project_reader() {
  static const auto reader = json::RecordReader<Project>("struct Project")
                                 .field("id", &Project::id, json::Presence::required)
                                 .field("name", &Project::name, json::Presence::required)
                                 .field("color", &Project::color, json::Presence::required_in_array)
                                 .field("client_id", &Project::client_id)
                                 .field("billable_default", &Project::billable_default)
                                 .field("hourly_rate", &Project::hourly_rate)
                                 .field("budget", &Project::budget)
                                 .field("currency", &Project::currency)
                                 .field("archived", &Project::archived);
  return reader;
}

Result<Client> client_from_json_value(const json::Value& value) { return client_reader().read(value); }
Result<Tag> tag_from_json_value(const json::Value& value) { return tag_reader().read(value); }
Result<Project> project_from_json_value(const json::Value& value) { return project_reader().read(value); }

Result<Client> client_from_arg(const json::Value& args) {
  return json::argument(args, "update_client", "client", client_reader());
}

Result<Tag> tag_from_arg(const json::Value& args) { return json::argument(args, "update_tag", "tag", tag_reader()); }

Result<Project> project_from_arg(const json::Value& args) {
  return json::argument(args, "update_project", "project", project_reader());
}

}  // namespace th::records
