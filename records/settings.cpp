// The user settings record: defaults, reader and its two written forms.
#include "records/settings.hpp"

#include <tuple>

#include "records/shared_fields.hpp"

namespace th::records {
namespace {

using json::field_table::field;
using json::field_table::fields;

// The 20 fields in order. No field is required: both forms start from the defaults record.
constexpr auto kUserSettingsFields = std::tuple_cat(
    fields(field("user_id", &UserSettings::user_id)), settings_preference_fields<UserSettings>(),
    fields(field("filter_list_limit", &UserSettings::filter_list_limit), field("theme", &UserSettings::theme)),
    settings_look_fields<UserSettings>(),
    fields(field("ui_state", &UserSettings::ui_state), field("updated_at", &UserSettings::updated_at)));

static_assert(std::tuple_size_v<decltype(kUserSettingsFields)> == kUserSettingsFieldCount);

}  // namespace

const json::RecordReader<UserSettings>& record_reader(std::type_identity<UserSettings>) {
  static const auto reader = json::field_table::reader_of<UserSettings>("struct UserSettings", kUserSettingsFields);
  return reader;
}

UserSettings default_user_settings() { return UserSettings{}; }

void write_json(json::Writer& writer, const UserSettings& settings) {
  json::field_table::write_object(writer, settings, kUserSettingsFields);
}

json::Value user_settings_to_json_value(const UserSettings& settings) {
  return json::field_table::object_value(settings, kUserSettingsFields);
}

}  // namespace th::records
