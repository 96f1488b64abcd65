// The fields a local record and its pulled form share, listed once for both:
// a time entry and a pulled entry, the user's settings and pulled settings.
// Each record's own table joins these runs with its own keys, in its own order.
#pragma once

#include "records/entry_content.hpp"
#include "records/json/field_table.hpp"

namespace th::records {

// A local entry is read strictly (it comes from our own interface); a pulled
// one leniently (only what the merge cannot do without is required).
enum class EntryReading { local, pulled };

// From workspace_id to client_ref_id: what the entry is and how it bills.
constexpr auto entry_content_fields(EntryReading reading) {
  using E = EntryContent;
  using json::Presence;
  using json::field_table::field;
  const auto local = [reading](Presence presence) {
    return reading == EntryReading::local ? presence : Presence::defaulted;
  };
  return json::field_table::fields(
      field("workspace_id", &E::workspace_id), field("created_by", &E::created_by),
      field("project_id", &E::project_id, local(Presence::required_in_array)),
      field("task", &E::task, local(Presence::required)),
      field("description", &E::description, local(Presence::required_in_array)),
      field("start_time", &E::start_time, Presence::required),
      field("end_time", &E::end_time, local(Presence::required_in_array)),
      field("is_billable", &E::is_billable, local(Presence::required)),
      field("is_running", &E::is_running, local(Presence::required)), field("archived", &E::archived),
      field("billable_rate", &E::billable_rate), field("billing_mode", &E::billing_mode),
      field("currency", &E::currency), field("split_from_id", &E::split_from_id, local(Presence::required_in_array)),
      field("continued_from_id", &E::continued_from_id),
      field("client_id", &E::client_id, local(Presence::required_in_array)), field("client_ref_id", &E::client_ref_id));
}

// A member's request that the owner fix the entry.
constexpr auto entry_fix_request_fields() {
  using E = EntryFixRequest;
  using json::field_table::field;
  return json::field_table::fields(field("fix_requested", &E::fix_requested),
                                   field("fix_request_text", &E::fix_request_text),
                                   field("fix_requested_by", &E::fix_requested_by));
}

// From week_start to currency: the preferences both settings forms carry in one order.
template <class S>
constexpr auto settings_preference_fields() {
  using json::field_table::field;
  return json::field_table::fields(
      field("week_start", &S::week_start), field("time_format", &S::time_format), field("date_format", &S::date_format),
      field("default_project_id", &S::default_project_id), field("default_tag_ids", &S::default_tag_ids),
      field("idle_detection_enabled", &S::idle_detection_enabled), field("idle_threshold_min", &S::idle_threshold_min),
      field("idle_action", &S::idle_action), field("autotracking_enabled", &S::autotracking_enabled),
      field("autotracking_action", &S::autotracking_action), field("billing_mode", &S::billing_mode),
      field("default_hourly_rate", &S::default_hourly_rate), field("currency", &S::currency));
}

// The interface's own look, after the list limit and theme (whose order differs between the forms).
template <class S>
constexpr auto settings_look_fields() {
  using json::field_table::field;
  return json::field_table::fields(field("custom_theme", &S::custom_theme), field("language", &S::language));
}

}  // namespace th::records
