// The user settings record: defaults, reader and its two written forms.
#include "records/settings.hpp"

#include <cmath>

#include "records/json_reader.hpp"

namespace th::records {
namespace {

json::Value optional_text_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// A rate that is not finite has no JSON form; the text form writes null too.
json::Value optional_number_value(const std::optional<double>& number) {
  return number && std::isfinite(*number) ? json::Value(*number) : json::Value(nullptr);
}

// No field is required: both forms start from the defaults record.
const json::RecordReader<UserSettings>& user_settings_reader() {
  using S = UserSettings;
  static const auto reader = json::RecordReader<S>("struct UserSettings")
                                 .field("user_id", &S::user_id)
                                 .field("week_start", &S::week_start)
                                 .field("time_format", &S::time_format)
                                 .field("date_format", &S::date_format)
                                 .field("default_project_id", &S::default_project_id)
                                 .field("default_tag_ids", &S::default_tag_ids)
                                 .field("idle_detection_enabled", &S::idle_detection_enabled)
                                 .field("idle_threshold_min", &S::idle_threshold_min)
                                 .field("idle_action", &S::idle_action)
                                 .field("autotracking_enabled", &S::autotracking_enabled)
                                 .field("autotracking_action", &S::autotracking_action)
                                 .field("billing_mode", &S::billing_mode)
                                 .field("default_hourly_rate", &S::default_hourly_rate)
                                 .field("currency", &S::currency)
                                 .field("filter_list_limit", &S::filter_list_limit)
                                 .field("theme", &S::theme)
                                 .field("custom_theme", &S::custom_theme)
                                 .field("language", &S::language)
                                 .field("ui_state", &S::ui_state)
                                 .field("updated_at", &S::updated_at);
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

void write_json(json::Writer& w, const UserSettings& s) {
  w.begin_object();
  w.key("user_id").string(s.user_id);
  w.key("week_start").string(s.week_start);
  w.key("time_format").string(s.time_format);
  w.key("date_format").string(s.date_format);
  w.key("default_project_id").optional_string(s.default_project_id);
  w.key("default_tag_ids").strings(s.default_tag_ids);
  w.key("idle_detection_enabled").boolean(s.idle_detection_enabled);
  w.key("idle_threshold_min").integer(s.idle_threshold_min);
  w.key("idle_action").string(s.idle_action);
  w.key("autotracking_enabled").boolean(s.autotracking_enabled);
  w.key("autotracking_action").string(s.autotracking_action);
  w.key("billing_mode").string(s.billing_mode);
  w.key("default_hourly_rate").optional_floating(s.default_hourly_rate);
  w.key("currency").string(s.currency);
  w.key("filter_list_limit").integer(s.filter_list_limit);
  w.key("theme").string(s.theme);
  w.key("custom_theme").optional_string(s.custom_theme);
  w.key("language").string(s.language);
  w.key("ui_state").optional_string(s.ui_state);
  w.key("updated_at").optional_string(s.updated_at);
  w.end_object();
}

std::string write_user_settings_json(const UserSettings& settings) {
  json::Writer writer;
  write_json(writer, settings);
  return writer.take();
}

json::Value user_settings_to_json_value(const UserSettings& s) {
  json::Value v = json::Value::object();
  v["user_id"] = s.user_id;
  v["week_start"] = s.week_start;
  v["time_format"] = s.time_format;
  v["date_format"] = s.date_format;
  v["default_project_id"] = optional_text_value(s.default_project_id);
  v["default_tag_ids"] = s.default_tag_ids;
  v["idle_detection_enabled"] = s.idle_detection_enabled;
  v["idle_threshold_min"] = s.idle_threshold_min;
  v["idle_action"] = s.idle_action;
  v["autotracking_enabled"] = s.autotracking_enabled;
  v["autotracking_action"] = s.autotracking_action;
  v["billing_mode"] = s.billing_mode;
  v["default_hourly_rate"] = optional_number_value(s.default_hourly_rate);
  v["currency"] = s.currency;
  v["filter_list_limit"] = s.filter_list_limit;
  v["theme"] = s.theme;
  v["custom_theme"] = optional_text_value(s.custom_theme);
  v["language"] = s.language;
  v["ui_state"] = optional_text_value(s.ui_state);
  v["updated_at"] = optional_text_value(s.updated_at);
  return v;
}

}  // namespace th::records
