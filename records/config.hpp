// The device configuration record (the content of config.json): defaults, its
// compact and pretty forms, and its reader. Reading and writing the file is the shell's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/base/error.hpp"
#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"

namespace th::records {

// Field order is the key order of both written forms. The initialisers are
// the defaults that a key missing from config.json takes.
struct Config {
  std::string server_url{};
  std::optional<std::string> last_user_id{};
  std::optional<std::string> auto_login_user_id{};
  std::uint64_t sync_interval_sec = 15;
  bool sync_calm_mode = true;
  std::string client_id{};  // filled with a new id at start-up when empty
  std::string theme = "slate";
  std::string language = "ru";
  bool portable_mode = true;
  bool export_utf8_bom = false;
  std::uint64_t idle_poll_interval_sec = 30;
  std::uint64_t tracking_poll_interval_sec = 15;
  std::vector<std::string> export_columns = {"user",        "email",    "client",   "project",    "task",
                                             "description", "billable", "payment",  "start_date", "start_time",
                                             "end_date",    "end_time", "duration", "tags"};
  std::string export_preset{};
  std::string report_preset{};
  bool hotkey_enabled = false;
  std::string hotkey_combo = "CommandOrControl+Shift+F12";
  bool toggle_hotkey_enabled = false;
  std::string toggle_hotkey_combo = "Ctrl+F12";
  bool notifications_enabled = true;
  std::uint64_t notify_long_timer_min = 480;
  bool notify_idle_resume = false;
  bool tracking_sound_enabled = true;
  std::string tracking_sound_source = "os";
  std::string tracking_sound_file{};
  bool tracking_notify_enabled = true;
  std::string tracking_notify_source = "system";
  std::string tracking_notify_text{};
  bool tracking_bring_to_front = false;
  std::optional<std::string> first_run_at{};
  std::int64_t last_support_prompt_day = 0;

  bool operator==(const Config&) const = default;
};

inline constexpr int kConfigFieldCount = 31;

Config default_config();

// Compact form: the answer of read_config (json::record_text for the text alone).
void write_json(json::Writer& writer, const Config& config);

// Pretty form with two-space indentation: the content of config.json. No line
// break follows the closing brace.
std::string write_config_pretty(const Config& config);

// Reads config.json's text: the 31 keys compared exactly, other keys skipped,
// a missing key taking its default. A key given twice fails the read.
// Read with json::read_json<Config>(text).
const json::RecordReader<Config>& record_reader(std::type_identity<Config>);

// Reads a config.json that comes from elsewhere (a backup, another
// installation) field by field over `base`: a key holding a value of its
// field's type and range is taken, one that does not keeps base's value, so
// one mistyped field never costs the others. Fails only for a text that is
// no JSON object.
Result<Config> config_fields_over(std::string_view text, const Config& base);

// The text with every number too large for a double (1e400) written as null,
// so that such a number costs only its own field; all else as written.
std::string overflowing_numbers_as_null(std::string_view text);

}  // namespace th::records
