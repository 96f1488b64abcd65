// Command result records and the configuration record: written forms, config reader.
#include "records/results.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "records/config.hpp"
#include "records/encoding.hpp"

namespace th::records {
namespace {

using namespace std::chrono;

// Compared byte for byte: two spaces per level, one list item per line and no newline after the
// last brace. Re-indenting this literal breaks the test, and a new config field or changed default
// has to be entered both here and in the compact text below.
constexpr std::string_view kDefaultConfigPretty = R"({
  "server_url": "",
  "last_user_id": null,
  "auto_login_user_id": null,
  "sync_interval_sec": 15,
  "sync_calm_mode": true,
  "client_id": "",
  "theme": "slate",
  "language": "ru",
  "portable_mode": true,
  "export_utf8_bom": false,
  "idle_poll_interval_sec": 30,
  "tracking_poll_interval_sec": 15,
  "export_columns": [
    "user",
    "email",
    "client",
    "project",
    "task",
    "description",
    "billable",
    "payment",
    "start_date",
    "start_time",
    "end_date",
    "end_time",
    "duration",
    "tags"
  ],
  "export_preset": "",
  "report_preset": "",
  "hotkey_enabled": false,
  "hotkey_combo": "CommandOrControl+Shift+F12",
  "toggle_hotkey_enabled": false,
  "toggle_hotkey_combo": "Ctrl+F12",
  "notifications_enabled": true,
  "notify_long_timer_min": 480,
  "notify_idle_resume": false,
  "tracking_sound_enabled": true,
  "tracking_sound_source": "os",
  "tracking_sound_file": "",
  "tracking_notify_enabled": true,
  "tracking_notify_source": "system",
  "tracking_notify_text": "",
  "tracking_bring_to_front": false,
  "first_run_at": null,
  "last_support_prompt_day": 0
})";

// The same keys, order and values as the pretty text, without white space. The compiler joins the
// adjacent literals, so the places where the lines break have no effect on the text.
constexpr std::string_view kDefaultConfigCompact =
    R"({"server_url":"","last_user_id":null,"auto_login_user_id":null,"sync_interval_sec":15,)"
    R"("sync_calm_mode":true,"client_id":"","theme":"slate","language":"ru","portable_mode":true,)"
    R"("export_utf8_bom":false,"idle_poll_interval_sec":30,"tracking_poll_interval_sec":15,)"
    R"("export_columns":["user","email","client","project","task","description","billable","payment",)"
    R"("start_date","start_time","end_date","end_time","duration","tags"],"export_preset":"",)"
    R"("report_preset":"","hotkey_enabled":false,"hotkey_combo":"CommandOrControl+Shift+F12",)"
    R"("toggle_hotkey_enabled":false,"toggle_hotkey_combo":"Ctrl+F12","notifications_enabled":true,)"
    R"("notify_long_timer_min":480,"notify_idle_resume":false,"tracking_sound_enabled":true,)"
    R"("tracking_sound_source":"os","tracking_sound_file":"","tracking_notify_enabled":true,)"
    R"("tracking_notify_source":"system","tracking_notify_text":"","tracking_bring_to_front":false,)"
    R"("first_run_at":null,"last_support_prompt_day":0})";

// Gives every key of the default text a value other than its default, for example theme "custom"
// for "slate". The reader fills missing keys with defaults, so a field left unchanged here could
// be lost in writing or reading without the round trip noticing. A new config field needs a line
// here too.
Config changed_config() {
  Config c = default_config();
  c.server_url = "http://127.0.0.1:8080";
  c.last_user_id = "u1";
  c.auto_login_user_id = "u2";
  c.sync_interval_sec = 60;
  c.sync_calm_mode = false;
  c.client_id = "dev-1";
  c.theme = "custom";
  c.language = "en";
  c.portable_mode = false;
  c.export_utf8_bom = true;
  c.idle_poll_interval_sec = 5;
  c.tracking_poll_interval_sec = 7;
  // A single column shows the list layout at its smallest: one item on its own line with no comma
  // after it.
  c.export_columns = {"task"};
  c.export_preset = "week";
  c.report_preset = "month";
  c.hotkey_enabled = true;
  c.hotkey_combo = "Alt+T";
  c.toggle_hotkey_enabled = true;
  c.toggle_hotkey_combo = "Alt+S";
  c.notifications_enabled = false;
  c.notify_long_timer_min = 60;
  c.notify_idle_resume = true;
  c.tracking_sound_enabled = false;
  c.tracking_sound_source = "file";
  // The value holds single backslashes, doubled here only for C++. The JSON writer has to double
  // them again, which the pretty form test looks for.
  c.tracking_sound_file = "C:\\sounds\\ding.wav";
  c.tracking_notify_enabled = false;
  c.tracking_notify_source = "custom";
  c.tracking_notify_text = "Tracking \"on\"";
  c.tracking_bring_to_front = true;
  c.first_run_at = "2025-01-01T00:00:00+00:00";
  // Negative on purpose: this field is signed, while sync_interval_sec refuses -1.
  c.last_support_prompt_day = -3;
  return c;
}

// record_text and encode_result must give the same compact text for a config; only
// write_config_pretty adds line breaks and indentation.
TEST(ConfigWriter, DefaultsInBothForms) {
  EXPECT_EQ(write_config_pretty(default_config()), kDefaultConfigPretty);
  EXPECT_EQ(json::record_text(default_config()), kDefaultConfigCompact);
  EXPECT_EQ(encode_result(default_config()), kDefaultConfigCompact);
}

// An empty list stays on one line even in the pretty form, instead of opening a bracket and
// closing it on the next line. The line breaks and the comma in the searched text pin the whole
// line.
TEST(ConfigWriter, EmptyColumnListIsBracketsInBothForms) {
  Config c = default_config();
  c.export_columns.clear();
  EXPECT_NE(write_config_pretty(c).find("\n  \"export_columns\": [],\n"), std::string::npos);
  EXPECT_NE(json::record_text(c).find(R"("export_columns":[],)"), std::string::npos);
}

// Checks the start, some middle lines and the end rather than the whole text. The first and last
// keys fix the ends of the field order, and ends_with also shows that nothing, not even a newline,
// follows the closing brace.
TEST(ConfigWriter, PrettyFormEscapesAndKeepsFieldOrder) {
  std::string text = write_config_pretty(changed_config());
  EXPECT_TRUE(text.starts_with("{\n  \"server_url\": \"http://127.0.0.1:8080\",\n  \"last_user_id\": \"u1\",\n"));
  EXPECT_NE(text.find("\n  \"export_columns\": [\n    \"task\"\n  ],\n"), std::string::npos) << text;
  // In a raw literal each backslash stands for itself, so this looks for two in the written text
  // where the value has one.
  EXPECT_NE(text.find(R"("tracking_sound_file": "C:\\sounds\\ding.wav",)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tracking_notify_text": "Tracking \"on\"",)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n  \"last_support_prompt_day\": -3\n}")) << text;
}

// The default config alone would prove little, because a key the writer dropped would be filled
// with the same default on reading. The changed config is what shows a lost field. The ASSERT
// lines stop the test before a failed result is dereferenced.
TEST(ConfigReader, ReadsBothWrittenFormsBack) {
  for (const Config& config : {default_config(), changed_config()}) {
    auto pretty = json::read_json<Config>(write_config_pretty(config));
    ASSERT_TRUE(pretty) << pretty.error().text();
    EXPECT_EQ(*pretty, config);
    auto compact = json::read_json<Config>(json::record_text(config));
    ASSERT_TRUE(compact) << compact.error().text();
    EXPECT_EQ(*compact, config);
  }
}

// Keys match by exact case, so "Theme" is an unknown key, skipped like "extra", and neither
// overrides "theme" nor counts as its duplicate. The other fields come from default_config().
TEST(ConfigReader, MissingKeysTakeDefaultsAndUnknownKeysAreSkipped) {
  auto config = json::read_json<Config>(R"({"theme":"dark","Theme":"x","extra":{"a":[1,2]},"sync_interval_sec":1})");
  ASSERT_TRUE(config) << config.error().text();
  Config expected = default_config();
  expected.theme = "dark";
  expected.sync_interval_sec = 1;
  EXPECT_EQ(*config, expected);

  // No key is required, so an empty object is a complete config made of defaults.
  auto empty = json::read_json<Config>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, default_config());
}

// One bad value refuses the whole config, even though a missing key would have taken its default.
// The wording separates kinds of fault: -1 is an integer outside the range and gives "invalid
// value", while 1.5 is not an integer at all and gives "invalid type". A repeated known key is
// refused here instead of the last one winning.
TEST(ConfigReader, RefusesWhatDoesNotRead) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"duplicate key", R"({"theme":"a","theme":"b"})", "duplicate field `theme`"},
      {"text given a number", R"({"server_url":5})", "invalid type: integer `5`, expected a string"},
      {"boolean given null", R"({"sync_calm_mode":null})", "invalid type: null, expected a boolean"},
      {"negative unsigned", R"({"sync_interval_sec":-1})", "invalid value: integer `-1`, expected u64"},
      {"fraction for unsigned", R"({"sync_interval_sec":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"list of numbers", R"({"export_columns":[1]})", "invalid type: integer `1`, expected a string"},
      {"not an object", R"("config")", "invalid type: string \"config\", expected struct Config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = json::read_json<Config>(c.text);
    // Ends the test if a case is accepted, since there would be no error to compare on the next
    // line.
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().text(), c.error);
  }
}

// Only a number a double cannot hold becomes null; texts that look like one, and tiny numbers, stay.
TEST(ConfigReader, OnlyNumbersPastADoublesRangeBecomeNull) {
  // A double ends near 1.8e308, so 1e400 and -1E+400 become null. 1e-400 is merely too small and
  // stays, and the thirty-digit integer, about 1.2e29, is in range and keeps all its digits. The
  // case with \" inside a string checks that an escaped quote does not end it, as the 1e400 after
  // it must stay. The spacing around the values is compared too.
  struct Case {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {R"({"a": 1e400, "b": 2})", R"({"a": null, "b": 2})"},
      {R"({"a":-1E+400})", R"({"a":null})"},
      {R"({"a": 1e-400, "b": 1.5e3})", R"({"a": 1e-400, "b": 1.5e3})"},
      {R"({"a": "1e400 \" 1e400", "b": [1e999]})", R"({"a": "1e400 \" 1e400", "b": [null]})"},
      {R"({"a": 123456789012345678901234567890})", R"({"a": 123456789012345678901234567890})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(overflowing_numbers_as_null(c.text), c.expected);
  }
  // Four hundred nines come to just under 1e400 with no exponent written, so the size of the
  // number has to decide, not the look of its text.
  const std::string huge_integer = "{\"a\": " + std::string(400, '9') + "}";
  EXPECT_EQ(overflowing_numbers_as_null(huge_integer), R"({"a": null})");
  // The overflowing interval does not fail the read: the field keeps the value of the config
  // passed in, 15, and the theme beside it is still taken.
  Result<Config> read = config_fields_over(R"({"sync_interval_sec": 1e400, "theme": "dark"})", default_config());
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->sync_interval_sec, default_config().sync_interval_sec);
  EXPECT_EQ(read->theme, "dark");
}

// The records are filled by position, so the distinct numbers, such as 1 to 6 in the import
// result, reveal two fields that change places. An empty optional is written as null both as a
// member and as the whole result, while an empty text stays "". The count 18446744073709551615 is
// the largest unsigned 64-bit value and must appear in full, which a signed number or a double
// could not hold.
TEST(ResultWriters, SmallRecords) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view expected;
  } cases[] = {
      {"auth status", encode_result(AuthStatus{true, false, 3}),
       R"({"has_password":true,"has_pin":false,"user_count":3})"},
      {"server check without answer",
       encode_result(ServerCheck{"conn.unreachable", "http://127.0.0.1:9", {}, "refused", 12}),
       R"({"status":"conn.unreachable","url":"http://127.0.0.1:9","http_status":null,"detail":"refused","elapsed_ms":12})"},
      {"server check with answer", encode_result(ServerCheck{"conn.ok", "u", 200, "", 0}),
       R"({"status":"conn.ok","url":"u","http_status":200,"detail":"","elapsed_ms":0})"},
      {"progress counts", encode_result(ProgressCounts{3, 10}), R"({"processed":3,"total":10})"},
      {"foreign data",
       encode_result(ForeignData{"portable", "/d", "/d/tallyhour.db", 2, 40, true, std::nullopt, false}),
       R"({"source":"portable","dir":"/d","db_path":"/d/tallyhour.db","users":2,"entries":40,"has_config":true,"modified_at":null,"in_use":false})"},
      {"no foreign data", encode_result(std::optional<ForeignData>{}), "null"},
      {"foreign import", encode_result(ForeignImportResult{true, true, false, "portable", "/b/x.db"}),
       R"({"imported":true,"copied_db":true,"copied_config":false,"source":"portable","backup_path":"/b/x.db"})"},
      {"import result", encode_result(ImportResult{1, 2, 3, 4, 5, 6}),
       R"({"imported":1,"skipped":2,"mapped":3,"clients_created":4,"projects_created":5,"tags_created":6})"},
      {"import progress", encode_result(ImportProgress{1, 2, 3, 4}),
       R"({"processed":1,"total":2,"imported":3,"skipped":4})"},
      {"csv users", encode_result(std::vector<CsvUser>{{"k", "Ann", "a@x", 18446744073709551615u}}),
       R"([{"key":"k","user":"Ann","email":"a@x","count":18446744073709551615}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

// Covers both ends of a row: every field set, then a default row, so that each optional is seen
// with a value and as null.
TEST(ResultWriters, ReportRowFullAndEmpty) {
  ReportRow row;
  row.user = "Ann";
  row.email = "a@x";
  row.client = "Acme";
  row.project = "Site";
  row.task = "Design";
  row.description = "";
  row.billable = true;
  row.payment = 12.5;
  row.currency = "EUR";
  // Times are written in UTC with a closing Z. This one falls on a whole second and gets no
  // fraction, while the end time, 250 ms past 15:00, is written as 15:00:00.250.
  row.start = sys_days{2025y / March / 9} + 14h + 5min;
  row.end = sys_days{2025y / March / 9} + 15h + 250ms;
  // The second tag has no colour and must still write its "color" key, as null.
  row.tags = {{"urgent", "#f00"}, {"misc", std::nullopt}};
  row.author = "Bob";
  row.author_id = "u2";
  row.author_color = "#0f0";
  EXPECT_EQ(
      encode_result(row),
      R"({"user":"Ann","email":"a@x","client":"Acme","project":"Site","task":"Design","description":"",)"
      R"("billable":true,"payment":12.5,"currency":"EUR","start":"2025-03-09T14:05:00Z",)"
      R"("end":"2025-03-09T15:00:00.250Z","tags":[{"name":"urgent","color":"#f00"},{"name":"misc","color":null}],)"
      R"("author":"Bob","author_id":"u2","author_color":"#0f0"})");

  // A default time point is the clock's epoch, so unset times are written as 1970-01-01T00:00:00Z
  // and not as null. Only payment and author_color become null; unset texts are written as "" and
  // the tag list as [].
  EXPECT_EQ(encode_result(ReportRow{}),
            R"({"user":"","email":"","client":"","project":"","task":"","description":"","billable":false,)"
            R"("payment":null,"currency":"","start":"1970-01-01T00:00:00Z","end":"1970-01-01T00:00:00Z","tags":[],)"
            R"("author":"","author_id":"","author_color":null})");
}

// Infinity is written as null, just like a payment that was never set, so the written row cannot
// tell the two apart. Searching for the one key is enough, as the test above fixes the rest of the
// row.
TEST(ResultWriters, NonFinitePaymentIsNull) {
  ReportRow row;
  row.payment = std::numeric_limits<double>::infinity();
  EXPECT_NE(encode_result(row).find(R"("payment":null,)"), std::string::npos);
}

}  // namespace
}  // namespace th::records
