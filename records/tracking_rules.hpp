// The automatic tracking records: rules, ignored programs and the rule match.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"

namespace th::records {

// A pattern looked for in the active window's title, with what an entry
// started by the rule takes. Every field has a default when read; the empty
// id asks the store for a new one.
struct TrackingRule {
  std::string id;
  std::string app_pattern;
  std::optional<std::string> default_project_id;
  std::vector<std::string> default_tag_ids;
  std::optional<std::string> default_description;
  bool enabled = true;

  bool operator==(const TrackingRule&) const = default;
};

// A window-title pattern ("pattern") or an executable file name ("exe") that
// automatic tracking leaves alone.
struct TrackingIgnored {
  std::string id;
  std::string kind = "pattern";
  std::string value;

  bool operator==(const TrackingIgnored&) const = default;
};

// The rule matching's answer for the active window; written only.
struct RuleMatch {
  std::string task;                        // the window title
  std::optional<std::string> description;  // the rule's description, else the title
  std::optional<std::string> project_id;
  std::vector<std::string> tag_ids;
  std::string pattern;             // the rule's app_pattern as stored
  std::optional<std::string> exe;  // none when no file name is available

  bool operator==(const RuleMatch&) const = default;
};

// Compact objects with every key, in field order.
void write_json(json::Writer& writer, const TrackingRule& rule);
void write_json(json::Writer& writer, const TrackingIgnored& item);
void write_json(json::Writer& writer, const RuleMatch& match);
std::string to_json_text(const TrackingRule& rule);
std::string to_json_text(const TrackingIgnored& item);
std::string to_json_text(const RuleMatch& match);

// Readers of an object (by key) or an array (by position); any shorter array reads.
// Read with json::read_json<T>.
const json::RecordReader<TrackingRule>& record_reader(std::type_identity<TrackingRule>);
const json::RecordReader<TrackingIgnored>& record_reader(std::type_identity<TrackingIgnored>);

}  // namespace th::records
