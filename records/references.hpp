// The reference records (clients, tags, projects): their JSON forms and argument readers.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"

namespace th::records {

// A customer to whom projects can belong. The records carry their values as
// they are: the rules that refuse values belong to the commands and the store.
struct Client {
  std::string id;  // version 4 UUID text for records made on this device
  std::string name;
  std::optional<std::string> color;  // free text
  bool archived = false;             // left out of lists unless asked for

  bool operator==(const Client&) const = default;
};

// A label for time entries: the fields of Client, read with their own texts.
struct Tag {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  bool archived = false;

  bool operator==(const Tag&) const = default;
};

// A project that time entries are booked to.
struct Project {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> client_ref_id;  // the client it bills to; none: no client
  bool billable_default = false;
  std::optional<double> hourly_rate;
  std::optional<double> budget;
  std::optional<std::string> currency;
  bool archived = false;

  bool operator==(const Project&) const = default;
};

// Compact objects with the keys in field order (Client and Tag share one form).
void write_json(json::Writer& writer, const Client& client);
void write_json(json::Writer& writer, const Tag& tag);
void write_json(json::Writer& writer, const Project& project);
std::string to_json_text(const Client& client);
std::string to_json_text(const Tag& tag);
std::string to_json_text(const Project& project);

// The same content as object values (written as text, their keys come out in
// byte order); the store builds the queued payloads from these.
json::Value client_to_json_value(const Client& client);
json::Value tag_to_json_value(const Tag& tag);
json::Value project_to_json_value(const Project& project);

// Readers of an object (by key) or an array (by position). In the array form
// a Tag and a Project need their colour element (it may be null).
// Read with json::read_json<T>.
const json::RecordReader<Client>& record_reader(std::type_identity<Client>);
const json::RecordReader<Tag>& record_reader(std::type_identity<Tag>);
const json::RecordReader<Project>& record_reader(std::type_identity<Project>);

}  // namespace th::records
