// JSON forms of the tracking rule records.
#include "records/tracking_rules.hpp"

#include "records/json/field_table.hpp"

namespace th::records {
namespace {

using json::field_table::field;
using json::field_table::fields;

// Both directions run off this table: write_json emits the keys in this order and record_reader
// matches array elements by the same positions. A row moved or inserted in the middle therefore
// changes what each later element of an array means, while objects read by key are unaffected.
constexpr auto kTrackingRuleFields =
    fields(field("id", &TrackingRule::id), field("app_pattern", &TrackingRule::app_pattern),
           field("default_project_id", &TrackingRule::default_project_id),
           field("default_tag_ids", &TrackingRule::default_tag_ids),
           field("default_description", &TrackingRule::default_description), field("enabled", &TrackingRule::enabled));

// The kind row carries plain text, so this table does not narrow it to "pattern" or "exe"; code
// that branches on kind decides what other text means.
constexpr auto kTrackingIgnoredFields = fields(field("id", &TrackingIgnored::id), field("kind", &TrackingIgnored::kind),
                                               field("value", &TrackingIgnored::value));

// Written only.
constexpr auto kRuleMatchFields =
    fields(field("task", &RuleMatch::task), field("description", &RuleMatch::description),
           field("project_id", &RuleMatch::project_id), field("tag_ids", &RuleMatch::tag_ids),
           field("pattern", &RuleMatch::pattern), field("exe", &RuleMatch::exe));

}  // namespace

void write_json(json::Writer& w, const TrackingRule& rule) {
  json::field_table::write_object(w, rule, kTrackingRuleFields);
}

void write_json(json::Writer& w, const TrackingIgnored& item) {
  json::field_table::write_object(w, item, kTrackingIgnoredFields);
}

void write_json(json::Writer& w, const RuleMatch& match) {
  json::field_table::write_object(w, match, kRuleMatchFields);
}

std::string to_json_text(const TrackingRule& rule) { return json::record_text(rule); }
std::string to_json_text(const TrackingIgnored& item) { return json::record_text(item); }
std::string to_json_text(const RuleMatch& match) { return json::record_text(match); }

// A function cannot be overloaded on its return type alone, so the empty type_identity argument
// selects the record. The reader is built on the first call, under the language's thread-safe
// initialization of local statics, and the returned reference stays valid until program exit.
const json::RecordReader<TrackingRule>& record_reader(std::type_identity<TrackingRule>) {
  static const auto reader = json::field_table::reader_of<TrackingRule>("struct TrackingRule", kTrackingRuleFields);
  return reader;
}

const json::RecordReader<TrackingIgnored>& record_reader(std::type_identity<TrackingIgnored>) {
  static const auto reader =
      json::field_table::reader_of<TrackingIgnored>("struct TrackingIgnored", kTrackingIgnoredFields);
  return reader;
}


}  // namespace th::records
