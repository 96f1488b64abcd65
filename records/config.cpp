// The device configuration record: defaults, compact and pretty forms, reader.
#include "records/config.hpp"

#include "records/json_reader.hpp"

namespace th::records {
namespace {

// One writer body for both forms: the compact one goes through json::Writer,
// the pretty one through this small line-oriented sink with the same calls.
class PrettySink {
 public:
  PrettySink() { out_.reserve(128); }

  void begin() { out_ += '{'; }
  void end() {
    out_ += "\n}";
  }

  void text(std::string_view key, std::string_view value) {
    open(key);
    json::append_string(out_, value);
  }
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    open(key);
    if (value) {
      json::append_string(out_, *value);
    } else {
      out_ += "null";
    }
  }
  void boolean(std::string_view key, bool value) {
    open(key);
    out_ += value ? "true" : "false";
  }
  void unsigned_number(std::string_view key, std::uint64_t value) {
    open(key);
    json::append_unsigned(out_, value);
  }
  void integer(std::string_view key, std::int64_t value) {
    open(key);
    json::append_integer(out_, value);
  }
  void texts(std::string_view key, const std::vector<std::string>& values) {
    open(key);
    if (values.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      out_ += i == 0 ? "\n    " : ",\n    ";
      json::append_string(out_, values[i]);
    }
    out_ += "\n  ]";
  }

  std::string take() { return std::move(out_); }

 private:
  void open(std::string_view key) {
    out_ += first_ ? "\n  " : ",\n  ";
    first_ = false;
    json::append_string(out_, key);
    out_ += ": ";
  }

  std::string out_;
  bool first_ = true;
};

class CompactSink {
 public:
  explicit CompactSink(json::Writer& writer) : w_(writer) {}
  void begin() { w_.begin_object(); }
  void end() { w_.end_object(); }
  void text(std::string_view key, std::string_view value) { w_.key(key).string(value); }
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    w_.key(key).optional_string(value);
  }
  void boolean(std::string_view key, bool value) { w_.key(key).boolean(value); }
  void unsigned_number(std::string_view key, std::uint64_t value) { w_.key(key).unsigned_integer(value); }
  void integer(std::string_view key, std::int64_t value) { w_.key(key).integer(value); }
  void texts(std::string_view key, const std::vector<std::string>& values) { w_.key(key).strings(values); }

 private:
  json::Writer& w_;
};

template <class Sink>
void write_config(Sink& s, const Config& c) {
  s.begin();
  s.text("server_url", c.server_url);
  s.optional_text("last_user_id", c.last_user_id);
  s.optional_text("auto_login_user_id", c.auto_login_user_id);
  s.unsigned_number("sync_interval_sec", c.sync_interval_sec);
  s.boolean("sync_calm_mode", c.sync_calm_mode);
  s.text("client_id", c.client_id);
  s.text("theme", c.theme);
  s.text("language", c.language);
  s.boolean("portable_mode", c.portable_mode);
  s.boolean("export_utf8_bom", c.export_utf8_bom);
  s.unsigned_number("idle_poll_interval_sec", c.idle_poll_interval_sec);
  s.unsigned_number("tracking_poll_interval_sec", c.tracking_poll_interval_sec);
  s.texts("export_columns", c.export_columns);
  s.text("export_preset", c.export_preset);
  s.text("report_preset", c.report_preset);
  s.boolean("hotkey_enabled", c.hotkey_enabled);
  s.text("hotkey_combo", c.hotkey_combo);
  s.boolean("toggle_hotkey_enabled", c.toggle_hotkey_enabled);
  s.text("toggle_hotkey_combo", c.toggle_hotkey_combo);
  s.boolean("notifications_enabled", c.notifications_enabled);
  s.unsigned_number("notify_long_timer_min", c.notify_long_timer_min);
  s.boolean("notify_idle_resume", c.notify_idle_resume);
  s.boolean("tracking_sound_enabled", c.tracking_sound_enabled);
  s.text("tracking_sound_source", c.tracking_sound_source);
  s.text("tracking_sound_file", c.tracking_sound_file);
  s.boolean("tracking_notify_enabled", c.tracking_notify_enabled);
  s.text("tracking_notify_source", c.tracking_notify_source);
  s.text("tracking_notify_text", c.tracking_notify_text);
  s.boolean("tracking_bring_to_front", c.tracking_bring_to_front);
  s.optional_text("first_run_at", c.first_run_at);
  s.integer("last_support_prompt_day", c.last_support_prompt_day);
  s.end();
}

// Every key is optional: a missing one keeps its default_config value.
const json::RecordReader<Config>& config_reader() {
  using C = Config;
  static const auto reader = json::RecordReader<C>("struct Config")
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
  return reader;
}

}  // namespace

Config default_config() { return Config{}; }

Result<Config> config_from_json_text(std::string_view text) { return config_reader().read_text(text); }

Result<Config> config_from_json_value(const json::Value& value) { return config_reader().read(value); }

void write_json(json::Writer& writer, const Config& config) {
  CompactSink sink(writer);
  write_config(sink, config);
}

std::string write_config_json(const Config& config) {
  json::Writer writer;
  write_json(writer, config);
  return writer.take();
}

std::string write_config_pretty(const Config& config) {
  PrettySink sink;
  write_config(sink, config);
  return sink.take();
}

}  // namespace th::records
