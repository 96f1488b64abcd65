// JSON forms of the tracking rule records.
#include "records/tracking_rules.hpp"

namespace th::records {
void write_json(json::Writer& w, const TrackingRule& rule) {
  w.begin_object()
      .key("id")
      .string(rule.id)
      .key("app_pattern")
      .string(rule.app_pattern)
      .key("default_project_id")
      .optional_string(rule.default_project_id)
      .key("default_tag_ids")
      .strings(rule.default_tag_ids)
      .key("default_description")
      .optional_string(rule.default_description)
      .key("enabled")
      .boolean(rule.enabled)
      .end_object();
}

void write_json(json::Writer& w, const TrackingIgnored& item) {
  w.begin_object().key("id").string(item.id).key("kind").string(item.kind).key("value").string(item.value).end_object();
}

void write_json(json::Writer& w, const RuleMatch& match) {
  w.begin_object()
      .key("task")
      .string(match.task)
      .key("description")
      .optional_string(match.description)
      .key("project_id")
      .optional_string(match.project_id)
      .key("tag_ids")
      .strings(match.tag_ids)
      .key("pattern")
      .string(match.pattern)
      .key("exe")
      .optional_string(match.exe)
      .end_object();
}

std::string to_json_text(const TrackingRule& rule) { return json::record_text(rule); }
std::string to_json_text(const TrackingIgnored& item) { return json::record_text(item); }
std::string to_json_text(const RuleMatch& match) { return json::record_text(match); }

const json::RecordReader<TrackingRule>& record_reader(std::type_identity<TrackingRule>) {
  static const auto reader = json::RecordReader<TrackingRule>("struct TrackingRule")
                                 .field("id", &TrackingRule::id)
                                 .field("app_pattern", &TrackingRule::app_pattern)
                                 .field("default_project_id", &TrackingRule::default_project_id)
                                 .field("default_tag_ids", &TrackingRule::default_tag_ids)
                                 .field("default_description", &TrackingRule::default_description)
                                 .field("enabled", &TrackingRule::enabled);
  return reader;
}

const json::RecordReader<TrackingIgnored>& record_reader(std::type_identity<TrackingIgnored>) {
  static const auto reader = json::RecordReader<TrackingIgnored>("struct TrackingIgnored")
                                 .field("id", &TrackingIgnored::id)
                                 .field("kind", &TrackingIgnored::kind)
                                 .field("value", &TrackingIgnored::value);
  return reader;
}


}  // namespace th::records
