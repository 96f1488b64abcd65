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

const json::RecordReader<UserSettings>& user_settings_reader() {
  static const auto reader = detail::reader_of<UserSettings>("struct UserSettings", kUserSettingsFields);
  return reader;
}

}  // namespace

UserSettings default_user_settings() { return UserSettings{}; }

Result<UserSettings> user_settings_from_json_value(const json::Value& value) {
  return user_settings_reader().read(value);
}

Result<UserSettings> user_settings_from_arg(const json::Value& args) {
  return json::argument(args, "save_settings", "settings", user_settings_reader());
}

void write_json(json::Writer& writer, const UserSettings& settings) {
  detail::write_object(writer, settings, kUserSettingsFields);
}

std::string write_user_settings_json(const UserSettings& settings) {
  json::Writer writer;
  write_json(writer, settings);
  return writer.take();
}

json::Value user_settings_to_json_value(const UserSettings& settings) {
  return detail::object_value(settings, kUserSettingsFields);
}

}  // namespace th::records
