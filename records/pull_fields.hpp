// The field tables of the pulled records, shared by the record readers and the one-pass page reader.
#pragma once

#include <tuple>

#include "records/shared_fields.hpp"
#include "records/wire.hpp"

namespace th::records {

// Each table is made in a lambda so that the engine's names stay inside it.
inline constexpr auto kRemoteRefFields = [] {
  using json::field_table::field;
  return json::field_table::fields(
      field("id", &RemoteRef::id, json::Presence::required), field("workspace_id", &RemoteRef::workspace_id),
      field("name", &RemoteRef::name), field("color", &RemoteRef::color), field("archived", &RemoteRef::archived),
      field("client_id", &RemoteRef::client_ref_id), field("billable_default", &RemoteRef::billable_default),
      field("hourly_rate", &RemoteRef::hourly_rate), field("budget", &RemoteRef::budget),
      field("currency", &RemoteRef::currency), field("updated_at", &RemoteRef::updated_at),
      field("deleted_at", &RemoteRef::deleted_at));
}();

// A pulled entry: only its id and start are required; the fix request comes
// before the version here, unlike the local form.
inline constexpr auto kRemoteEntryFields = [] {
  using json::field_table::field;
  using json::field_table::fields;
  return std::tuple_cat(fields(field("id", &RemoteEntry::id, json::Presence::required)),
                        entry_content_fields(EntryReading::pulled), entry_fix_request_fields(),
                        fields(field("version", &RemoteEntry::version), field("updated_at", &RemoteEntry::updated_at),
                               field("deleted_at", &RemoteEntry::deleted_at), field("tags", &RemoteEntry::tags)));
}();

// Pulled settings carry no user id and no interface state; theme comes before the list limit here.
inline constexpr auto kRemoteSettingsFields = [] {
  using json::field_table::field;
  using json::field_table::fields;
  return std::tuple_cat(
      settings_preference_fields<RemoteSettings>(),
      fields(field("theme", &RemoteSettings::theme), field("filter_list_limit", &RemoteSettings::filter_list_limit)),
      settings_look_fields<RemoteSettings>(), fields(field("updated_at", &RemoteSettings::updated_at)));
}();

}  // namespace th::records
