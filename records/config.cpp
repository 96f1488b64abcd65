// The device configuration record: defaults, compact and pretty forms, reader.
#include "records/config.hpp"

#include <algorithm>
#include <charconv>

#include "records/json_reader.hpp"

namespace th::records {
namespace {

// Every key is optional: a missing one keeps its value in `defaults`.
json::RecordReader<Config> make_config_reader(Config defaults) {
  using C = Config;
  return json::RecordReader<C>("struct Config", std::move(defaults))
      .field("server_url", &C::server_url)
      .field("last_user_id", &C::last_user_id)
      .field("auto_login_user_id", &C::auto_login_user_id)
      .field("sync_interval_sec", &C::sync_interval_sec)
      .field("sync_calm_mode", &C::sync_calm_mode)
      .field("client_id", &C::client_id)
      .field("theme", &C::theme)
      .field("language", &C::language)
      .field("portable_mode", &C::portable_mode)
      .field("export_utf8_bom", &C::export_utf8_bom)
      .field("idle_poll_interval_sec", &C::idle_poll_interval_sec)
      .field("tracking_poll_interval_sec", &C::tracking_poll_interval_sec)
      .field("export_columns", &C::export_columns)
      .field("export_preset", &C::export_preset)
      .field("report_preset", &C::report_preset)
      .field("hotkey_enabled", &C::hotkey_enabled)
      .field("hotkey_combo", &C::hotkey_combo)
      .field("toggle_hotkey_enabled", &C::toggle_hotkey_enabled)
      .field("toggle_hotkey_combo", &C::toggle_hotkey_combo)
      .field("notifications_enabled", &C::notifications_enabled)
      .field("notify_long_timer_min", &C::notify_long_timer_min)
      .field("notify_idle_resume", &C::notify_idle_resume)
      .field("tracking_sound_enabled", &C::tracking_sound_enabled)
      .field("tracking_sound_source", &C::tracking_sound_source)
      .field("tracking_sound_file", &C::tracking_sound_file)
      .field("tracking_notify_enabled", &C::tracking_notify_enabled)
      .field("tracking_notify_source", &C::tracking_notify_source)
      .field("tracking_notify_text", &C::tracking_notify_text)
      .field("tracking_bring_to_front", &C::tracking_bring_to_front)
      .field("first_run_at", &C::first_run_at)
      .field("last_support_prompt_day", &C::last_support_prompt_day);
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

void write_json(json::Writer& w, const Config& c) {
  w.begin_object();
  w.key("server_url").string(c.server_url);
  w.key("last_user_id").optional_string(c.last_user_id);
  w.key("auto_login_user_id").optional_string(c.auto_login_user_id);
  w.key("sync_interval_sec").unsigned_integer(c.sync_interval_sec);
  w.key("sync_calm_mode").boolean(c.sync_calm_mode);
  w.key("client_id").string(c.client_id);
  w.key("theme").string(c.theme);
  w.key("language").string(c.language);
  w.key("portable_mode").boolean(c.portable_mode);
  w.key("export_utf8_bom").boolean(c.export_utf8_bom);
  w.key("idle_poll_interval_sec").unsigned_integer(c.idle_poll_interval_sec);
  w.key("tracking_poll_interval_sec").unsigned_integer(c.tracking_poll_interval_sec);
  w.key("export_columns").strings(c.export_columns);
  w.key("export_preset").string(c.export_preset);
  w.key("report_preset").string(c.report_preset);
  w.key("hotkey_enabled").boolean(c.hotkey_enabled);
  w.key("hotkey_combo").string(c.hotkey_combo);
  w.key("toggle_hotkey_enabled").boolean(c.toggle_hotkey_enabled);
  w.key("toggle_hotkey_combo").string(c.toggle_hotkey_combo);
  w.key("notifications_enabled").boolean(c.notifications_enabled);
  w.key("notify_long_timer_min").unsigned_integer(c.notify_long_timer_min);
  w.key("notify_idle_resume").boolean(c.notify_idle_resume);
  w.key("tracking_sound_enabled").boolean(c.tracking_sound_enabled);
  w.key("tracking_sound_source").string(c.tracking_sound_source);
  w.key("tracking_sound_file").string(c.tracking_sound_file);
  w.key("tracking_notify_enabled").boolean(c.tracking_notify_enabled);
  w.key("tracking_notify_source").string(c.tracking_notify_source);
  w.key("tracking_notify_text").string(c.tracking_notify_text);
  w.key("tracking_bring_to_front").boolean(c.tracking_bring_to_front);
  w.key("first_run_at").optional_string(c.first_run_at);
  w.key("last_support_prompt_day").integer(c.last_support_prompt_day);
  w.end_object();
}

// The same writer in its pretty layout gives config.json's form: one member
// or list element per line, two spaces per level, [] for an empty list.
std::string write_config_pretty(const Config& config) {
  json::Writer writer(json::Layout::pretty, 2);
  write_json(writer, config);
  return writer.take();
}

}  // namespace th::records
