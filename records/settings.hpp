// The user settings record: its defaults, its reader and its text and value forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"

namespace th::records {

// The preferences of one local user. The back end reads only week_start,
// billing_mode and default_hourly_rate; the rest is the interface's and is
// stored unchecked. Defaults are those of default_user_settings().
struct UserSettings {
  std::string user_id{};
  std::string week_start = "monday";
  std::string time_format = "24h";
  std::string date_format = "YYYY-MM-DD";
  std::optional<std::string> default_project_id{};
  std::vector<std::string> default_tag_ids{};
  bool idle_detection_enabled = true;
  std::int64_t idle_threshold_min = 10;
  std::string idle_action = "ask";
  bool autotracking_enabled = false;
  std::string autotracking_action = "ask";
  std::string billing_mode = "hourly";
  std::optional<double> default_hourly_rate{};
  std::string currency = "RUB";
  std::int64_t filter_list_limit = 10;
  std::string theme = "slate";
  std::optional<std::string> custom_theme{};  // JSON text, never parsed here
  std::string language = "ru";
  std::optional<std::string> ui_state{};  // JSON text, never parsed here
  std::optional<std::string> updated_at{};

  bool operator==(const UserSettings&) const = default;
};

inline constexpr int kUserSettingsFieldCount = 20;

UserSettings default_user_settings();

// Read with json::read_json<UserSettings>: an object (by key) or an array (by
// position); no key is required.
const json::RecordReader<UserSettings>& record_reader(std::type_identity<UserSettings>);

// Compact text, 20 keys in field order (json::record_text for the text alone).
void write_json(json::Writer& writer, const UserSettings& settings);

// Object value; written as text its keys come out in byte order.
json::Value user_settings_to_json_value(const UserSettings& settings);

}  // namespace th::records
