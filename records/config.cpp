// The device configuration record: defaults, compact and pretty forms, reader.
#include "records/config.hpp"

#include <algorithm>
#include <charconv>

#include "records/json/field_table.hpp"
#include "records/json/json_reader.hpp"

namespace th::records {
namespace {

using json::field_table::field;

// The keys of config.json in its order.
constexpr auto kConfigFields = json::field_table::fields(
    field("server_url", &Config::server_url), field("last_user_id", &Config::last_user_id),
    field("auto_login_user_id", &Config::auto_login_user_id), field("sync_interval_sec", &Config::sync_interval_sec),
    field("sync_calm_mode", &Config::sync_calm_mode), field("client_id", &Config::client_id),
    field("theme", &Config::theme), field("language", &Config::language),
    field("portable_mode", &Config::portable_mode), field("export_utf8_bom", &Config::export_utf8_bom),
    field("idle_poll_interval_sec", &Config::idle_poll_interval_sec),
    field("tracking_poll_interval_sec", &Config::tracking_poll_interval_sec),
    field("export_columns", &Config::export_columns), field("export_preset", &Config::export_preset),
    field("report_preset", &Config::report_preset), field("hotkey_enabled", &Config::hotkey_enabled),
    field("hotkey_combo", &Config::hotkey_combo), field("toggle_hotkey_enabled", &Config::toggle_hotkey_enabled),
    field("toggle_hotkey_combo", &Config::toggle_hotkey_combo),
    field("notifications_enabled", &Config::notifications_enabled),
    field("notify_long_timer_min", &Config::notify_long_timer_min),
    field("notify_idle_resume", &Config::notify_idle_resume),
    field("tracking_sound_enabled", &Config::tracking_sound_enabled),
    field("tracking_sound_source", &Config::tracking_sound_source),
    field("tracking_sound_file", &Config::tracking_sound_file),
    field("tracking_notify_enabled", &Config::tracking_notify_enabled),
    field("tracking_notify_source", &Config::tracking_notify_source),
    field("tracking_notify_text", &Config::tracking_notify_text),
    field("tracking_bring_to_front", &Config::tracking_bring_to_front), field("first_run_at", &Config::first_run_at),
    field("last_support_prompt_day", &Config::last_support_prompt_day));

static_assert(std::tuple_size_v<decltype(kConfigFields)> == kConfigFieldCount);

// Every key is optional: a missing one keeps its value in `defaults`.
json::RecordReader<Config> make_config_reader(Config defaults) {
  return json::field_table::reader_of<Config>("struct Config", kConfigFields, std::move(defaults));
}

}  // namespace

const json::RecordReader<Config>& record_reader(std::type_identity<Config>) {
  static const auto reader = make_config_reader(Config{});
  return reader;
}

Config default_config() { return Config{}; }

std::string overflowing_numbers_as_null(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      // A string as it stands, escapes and all.
      std::size_t end = at + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      out.append(text.substr(at, end - at));
      at = end;
    } else if (c == '-' || digit(c)) {
      std::size_t end = at + 1;
      while (end < text.size() && (digit(text[end]) || text[end] == '.' || text[end] == 'e' || text[end] == 'E' ||
                                   text[end] == '+' || text[end] == '-')) {
        ++end;
      }
      const std::string_view number = text.substr(at, end - at);
      double value = 0;
      const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
      // Out of range one way or the other: only the huge ones; a tiny one reads as zero.
      bool huge = read.ec == std::errc::result_out_of_range;
      if (huge) {
        const std::size_t exponent = number.find_first_of("eE");
        huge = exponent == std::string_view::npos || number.substr(exponent + 1).find('-') == std::string_view::npos;
      }
      out.append(huge ? std::string_view("null") : number);
      at = end;
    } else {
      out.push_back(c);
      ++at;
    }
  }
  return out;
}

Result<Config> config_fields_over(std::string_view text, const Config& base) {
  const json::Value parsed = TH_TRY(json::parse(overflowing_numbers_as_null(text)));
  if (!parsed.is_object()) return fail(Error::message("expected a JSON object"));
  // Each member alone against the defaults tells whether it reads; only those that do go on.
  json::Value readable = json::Value::object();
  for (const auto& [key, value] : parsed.items()) {
    json::Value alone = json::Value::object();
    alone[key] = value;
    if (json::reader_for<Config>().read(alone)) readable[key] = value;
  }
  return make_config_reader(base).read(readable);
}

void write_json(json::Writer& w, const Config& c) { json::field_table::write_object(w, c, kConfigFields); }

// The same writer in its pretty layout gives config.json's form: one member
// or list element per line, two spaces per level, [] for an empty list.
std::string write_config_pretty(const Config& config) {
  json::Writer writer(json::Layout::pretty, 2);
  write_json(writer, config);
  return writer.take();
}

}  // namespace th::records
