// The user settings record: defaults, reader and its two written forms.
#include "records/settings.hpp"

#include <tuple>

#include "records/detail/shared_fields.hpp"

namespace th::records {
namespace {

using detail::field;
using detail::fields;

// The 20 fields in order. No field is required: both forms start from the defaults record.
constexpr auto kUserSettingsFields = std::tuple_cat(
    fields(field("user_id", &UserSettings::user_id)), detail::settings_preference_fields<UserSettings>(),
    fields(field("filter_list_limit", &UserSettings::filter_list_limit), field("theme", &UserSettings::theme)),
    detail::settings_look_fields<UserSettings>(),
    fields(field("ui_state", &UserSettings::ui_state), field("updated_at", &UserSettings::updated_at)));

static_assert(std::tuple_size_v<decltype(kUserSettingsFields)> == kUserSettingsFieldCount);

}  // namespace

const json::RecordReader<UserSettings>& record_reader(std::type_identity<UserSettings>) {
  static const auto reader = detail::reader_of<UserSettings>("struct UserSettings", kUserSettingsFields);
  return reader;
}

UserSettings default_user_settings() { return UserSettings{}; }

void write_json(json::Writer& writer, const UserSettings& settings) {
  detail::write_object(writer, settings, kUserSettingsFields);
}

json::Value user_settings_to_json_value(const UserSettings& settings) {
  return detail::object_value(settings, kUserSettingsFields);
}

}  // namespace th::records
