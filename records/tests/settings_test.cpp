// User settings record: defaults, both written forms, the reader and its argument parser.
#include "records/settings.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace th::records {
namespace {

// The settings argument as save_settings reads it.
Result<UserSettings> user_settings_from_arg(const json::Value& args) {
  // The command and key names passed here are repeated in each refusal text, so RefusalTexts
  // depends on both strings exactly as written.
  return json::argument(args, "save_settings", "settings", json::reader_for<UserSettings>());
}

// The text form lists the twenty fields in field order with no white space. An absent optional is
// written as null instead of being left out. The comparison is byte for byte, so a new or moved
// field must be changed here too.
constexpr std::string_view kDefaultsText =
    R"({"user_id":"","week_start":"monday","time_format":"24h","date_format":"YYYY-MM-DD",)"
    R"("default_project_id":null,"default_tag_ids":[],"idle_detection_enabled":true,"idle_threshold_min":10,)"
    R"("idle_action":"ask","autotracking_enabled":false,"autotracking_action":"ask","billing_mode":"hourly",)"
    R"("default_hourly_rate":null,"currency":"RUB","filter_list_limit":10,"theme":"slate","custom_theme":null,)"
    R"("language":"ru","ui_state":null,"updated_at":null})";

// Each of the twenty fields gets a value that differs from its default. A field lost by the writer
// or the reader would fall back to the default and show up as a difference.
UserSettings full_settings() {
  UserSettings s;
  s.user_id = "u1";
  s.week_start = "sunday";
  s.time_format = "12h";
  s.date_format = "DD.MM.YYYY";
  s.default_project_id = "p1";
  s.default_tag_ids = {"t1", "t2"};
  s.idle_detection_enabled = false;
  // A negative threshold passes through both writing and reading unchanged. Neither side applies a
  // range to it.
  s.idle_threshold_min = -5;
  s.idle_action = "stop";
  s.autotracking_enabled = true;
  s.autotracking_action = "start";
  s.billing_mode = "project";
  s.default_hourly_rate = 1500;
  s.currency = "EUR";
  s.filter_list_limit = 25;
  s.theme = "custom";
  // This field and ui_state hold JSON as plain text. The writer therefore quotes and escapes them
  // as strings, giving "{\"bg\":\"#000\"}" in kFullText and not a nested object.
  s.custom_theme = R"({"bg":"#000"})";
  s.language = "en";
  s.ui_state = R"({"sidebar":true})";
  s.updated_at = "2025-03-09T14:05:00+00:00";
  return s;
}

// The rate is a double and keeps a fraction when written, so 1500 becomes 1500.0, while the
// integer filter_list_limit stays 25.
constexpr std::string_view kFullText =
    R"({"user_id":"u1","week_start":"sunday","time_format":"12h","date_format":"DD.MM.YYYY",)"
    R"("default_project_id":"p1","default_tag_ids":["t1","t2"],"idle_detection_enabled":false,)"
    R"("idle_threshold_min":-5,"idle_action":"stop","autotracking_enabled":true,"autotracking_action":"start",)"
    R"("billing_mode":"project","default_hourly_rate":1500.0,"currency":"EUR","filter_list_limit":25,)"
    R"("theme":"custom","custom_theme":"{\"bg\":\"#000\"}","language":"en","ui_state":"{\"sidebar\":true}",)"
    R"("updated_at":"2025-03-09T14:05:00+00:00"})";

// The function returns a value, so it cannot use ASSERT_TRUE, which needs a void function. A
// failed parse marks the test as failed and the caller goes on with a default json::Value.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().text());
  return value ? *value : json::Value();
}

// A value that reads without error gives "(read)", which equals none of the expected error texts,
// so a case that should be refused but is accepted fails visibly.
std::string read_error(const json::Value& value) {
  auto settings = json::read_json<UserSettings>(value);
  return settings ? "(read)" : settings.error().text();
}

TEST(UserSettingsWriter, Goldens) {
  EXPECT_EQ(json::record_text(default_user_settings()), kDefaultsText);
  EXPECT_EQ(json::record_text(full_settings()), kFullText);
}

TEST(UserSettingsWriter, NonFiniteRateIsNull) {
  UserSettings s = default_user_settings();
  // JSON has no number for infinity. The rate is written as null, which is also its default, so
  // the whole text must equal kDefaultsText again.
  s.default_hourly_rate = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::record_text(s), kDefaultsText);
  EXPECT_TRUE(user_settings_to_json_value(s)["default_hourly_rate"].is_null());
}

// The text form follows field order, while the value form sorts its keys by bytes. Both must hold
// the same members, so the text is parsed before the two are compared.
TEST(UserSettingsWriter, ValueFormIsInByteOrder) {
  for (const UserSettings& s : {default_user_settings(), full_settings()}) {
    json::Value value = user_settings_to_json_value(s);
    EXPECT_EQ(value, parsed(json::record_text(s)));
    std::string text = json::write(value);
    // autotracking_action sorts ahead of autotracking_enabled because "a" comes before "e" at the
    // first byte where they differ. week_start sorts last, after user_id.
    EXPECT_TRUE(text.starts_with(R"({"autotracking_action":)")) << text;
    EXPECT_TRUE(text.ends_with(R"("week_start":")" + s.week_start + "\"}")) << text;
  }
}

// No key is required in this record. Whatever the input leaves out keeps the value from
// default_user_settings, so even an empty object or array is read.
TEST(UserSettingsReader, RoundTripsAndDefaults) {
  struct Case {
    const char* name;
    json::Value value;
    UserSettings expected;
  } cases[] = {
      {"empty object", json::Value::object(), default_user_settings()},
      {"empty array", json::Value::array(), default_user_settings()},
      {"full text form", parsed(kFullText), full_settings()},
      {"full value form", user_settings_to_json_value(full_settings()), full_settings()},
      {"two-element array", json::Value::array({"u1", "sunday"}),
       [] {
         // Array elements are matched to fields by position. The first goes to user_id, the second
         // to week_start, and the other eighteen fields keep their defaults.
         UserSettings s = default_user_settings();
         s.user_id = "u1";
         s.week_start = "sunday";
         return s;
       }()},
      {"camelCase key skipped", parsed(R"({"week_start":"sunday","weekStart":"monday","idleThresholdMin":"x"})"),
       [] {
         // Keys must match exactly. weekStart does not override week_start, and the text under
         // idleThresholdMin raises no type error because the value of an unknown key is skipped.
         UserSettings s = default_user_settings();
         s.week_start = "sunday";
         return s;
       }()},
      {"null optionals", parsed(R"({"default_project_id":null,"default_hourly_rate":null,"ui_state":null})"),
       default_user_settings()},
      {"integer rate", parsed(R"({"default_hourly_rate":1500})"),
       [] {
         // An integer is accepted where a double is expected. The reverse does not hold: Errors
         // shows a floating point number refused for an integer field.
         UserSettings s = default_user_settings();
         s.default_hourly_rate = 1500.0;
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = json::read_json<UserSettings>(c.value);
    // The result is dereferenced on the next line, so a failed read has to end the test here. The
    // remaining cases are then not run.
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_EQ(*settings, c.expected);
  }
}

TEST(UserSettingsReader, Errors) {
  // All twenty fields well-typed, in field order, and one element more.
  const json::Value full = parsed(kFullText);
  json::Value twenty_one = json::Value::array();
  // The order of these keys matters, because the array form carries no names and each element is
  // read into the field at its position.
  for (const char* key : {"user_id",
                          "week_start",
                          "time_format",
                          "date_format",
                          "default_project_id",
                          "default_tag_ids",
                          "idle_detection_enabled",
                          "idle_threshold_min",
                          "idle_action",
                          "autotracking_enabled",
                          "autotracking_action",
                          "billing_mode",
                          "default_hourly_rate",
                          "currency",
                          "filter_list_limit",
                          "theme",
                          "custom_theme",
                          "language",
                          "ui_state",
                          "updated_at"}) {
    twenty_one.push_back(full.at(key));
  }
  // At this point the array holds exactly twenty elements. Reading it successfully first shows
  // that the later refusal comes from the extra element and not from one of the fields.
  auto twenty = json::read_json<UserSettings>(twenty_one);
  ASSERT_TRUE(twenty) << twenty.error().text();
  EXPECT_EQ(*twenty, full_settings());
  // Even a null is refused as a twenty-first element; surplus elements are not ignored.
  twenty_one.push_back(nullptr);
  // A field error names the expected type but not the field. The number 1e1 equals 10 yet counts
  // as floating point because of its exponent, so it is refused as `10.0`. The struct is named
  // only when the whole value is neither an object nor an array.
  struct Case {
    const char* name;
    json::Value value;
    std::string_view error;
  } cases[] = {
      {"threshold with a fraction", parsed(R"({"idle_threshold_min":10.5})"),
       "invalid type: floating point `10.5`, expected i64"},
      {"threshold with an exponent", parsed(R"({"idle_threshold_min":1e1})"),
       "invalid type: floating point `10.0`, expected i64"},
      {"week start null", parsed(R"({"week_start":null})"), "invalid type: null, expected a string"},
      {"tag list null", parsed(R"({"default_tag_ids":null})"), "invalid type: null, expected a sequence"},
      {"boolean as number", parsed(R"({"idle_detection_enabled":0})"), "invalid type: integer `0`, expected a boolean"},
      {"twenty-one elements", twenty_one, "invalid length 21, expected fewer elements in array"},
      {"text in place of the record", json::Value("monday"),
       "invalid type: string \"monday\", expected struct UserSettings"},
      {"null in place of the record", json::Value(nullptr), "invalid type: null, expected struct UserSettings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error(c.value), c.error);
  }
}

TEST(UserSettingsArgument, RefusalTexts) {
  // The extra userId key does not matter; only the absence of settings is reported.
  auto missing = user_settings_from_arg(parsed(R"({"userId":"u1"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");

  // The reader's own error text follows the argument prefix unchanged.
  auto invalid = user_settings_from_arg(parsed(R"({"userId":"u1","settings":{"week_start":7}})"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(),
            "invalid args `settings` for command `save_settings`: invalid type: integer `7`, expected a string");

  // Two keys are enough for a valid record. week_start is not given and comes back as the default
  // "monday".
  auto settings = user_settings_from_arg(parsed(R"({"userId":"u1","settings":{"user_id":"u1","theme":"dark"}})"));
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->user_id, "u1");
  EXPECT_EQ(settings->theme, "dark");
  EXPECT_EQ(settings->week_start, "monday");
}

}  // namespace
}  // namespace th::records
