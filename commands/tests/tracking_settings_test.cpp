// Tracking-rule, user-settings and diagnostics commands through dispatch.
#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.hpp"

namespace th::commands::testing {
namespace {

// Checks the commands for tracking rules, user settings and diagnostics by calling them with JSON
// and reading back through the list and get commands or with SQL. Much of it concerns what is
// answered against what is stored: a rule is echoed as it was sent but kept cleaned, and settings
// are filed under the calling user whatever user the object names. The tests also fix which
// changes enter the sync queue: saved settings do, while rules and interface state do not.
class TrackingCommands : public CommandTest {};

// Spaces, tabs, no-break spaces and the empty text all count as blank. One argument object serves
// both commands, since each reads its own key, "rule" or "item", and is not disturbed by the
// other.
TEST_F(TrackingCommands, BlankPatternsAndValuesAreRefused) {
  const char* blanks[] = {"   ", "\t\t", "\u00a0 \u00a0", ""};
  for (const char* blank : blanks) {
    SCOPED_TRACE(blank);
    json::Value args = js(R"({"userId":"user-a","rule":{},"item":{}})");
    args["rule"]["app_pattern"] = blank;
    args["item"]["value"] = blank;
    EXPECT_EQ(error_of("upsert_tracking_rule", args), "Specify the app pattern");
    EXPECT_EQ(error_of("upsert_tracking_ignored", args), "Specify the app pattern");
  }
  EXPECT_EQ(ok("list_tracking_rules", js(R"({"userId":"user-a"})")), js("[]"));
  EXPECT_EQ(ok("list_tracking_ignored", js(R"({"userId":"user-a"})")), js("[]"));
}

// The answer repeats the pattern with its spaces, while the list shows it as stored, "Code".
// Sending the answer back with its id changes the same rule, so the list still has one.
TEST_F(TrackingCommands, UpsertAnswersTheRuleAsSentWithItsId) {
  const json::Value answered =
      ok("upsert_tracking_rule", js(R"({"userId":"user-a","rule":{"app_pattern":"  Code  "}})"));
  const std::string id = answered["id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(answered["app_pattern"], "  Code  ");
  EXPECT_EQ(answered["enabled"], true);
  EXPECT_EQ(answered["default_tag_ids"], js("[]"));
  json::Value resend = json::Value::object();
  resend["userId"] = kUser;
  resend["rule"] = answered;
  resend["rule"]["default_description"] = "coding";
  EXPECT_EQ(ok("upsert_tracking_rule", resend)["id"], id);
  const json::Value listed = ok("list_tracking_rules", js(R"({"userId":"user-a"})"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["app_pattern"], "Code");
  EXPECT_EQ(listed[0]["default_description"], "coding");
  // Another user can neither see nor delete it.
  EXPECT_EQ(ok("list_tracking_rules", js(R"({"userId":"user-b"})")), js("[]"));
  // Deleting another user's rule or an unknown one answers null like a real deletion, so only the
  // count two lines below shows that the rule is still there.
  EXPECT_EQ(ok("delete_tracking_rule", js(R"({"userId":"user-b","id":")" + id + R"("})")), nullptr);
  EXPECT_EQ(ok("delete_tracking_rule", js(R"({"userId":"user-a","id":"no-such-rule"})")), nullptr);
  EXPECT_EQ(ok("list_tracking_rules", js(R"({"userId":"user-a"})")).size(), 1u);
  EXPECT_EQ(ok("delete_tracking_rule", js(R"({"userId":"user-a","id":")" + id + R"("})")), nullptr);
  EXPECT_EQ(ok("list_tracking_rules", js(R"({"userId":"user-a"})")), js("[]"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

// The same two patterns come back in opposite order from the two lists, so each list keeps its own
// order. The items are sent with a blank id, and both are kept, so a blank id is not used as a key
// that the second would overwrite. A missing kind becomes "pattern".
TEST_F(TrackingCommands, OrderOfTheListsAndTheDefaultKind) {
  for (const char* pattern : {"alpha", "Beta"}) {
    json::Value args = js(R"({"userId":"user-a","rule":{},"item":{"id":"  "}})");
    args["rule"]["app_pattern"] = pattern;
    args["item"]["value"] = pattern;
    ok("upsert_tracking_rule", args);
    EXPECT_EQ(ok("upsert_tracking_ignored", args)["kind"], "pattern");
  }
  auto field = [&](const char* command, const char* key) {
    std::vector<std::string> out;
    for (const json::Value& v : ok(command, js(R"({"userId":"user-a"})"))) out.push_back(v[key].get<std::string>());
    return out;
  };
  EXPECT_EQ(field("list_tracking_rules", "app_pattern"), (std::vector<std::string>{"Beta", "alpha"}));
  EXPECT_EQ(field("list_tracking_ignored", "value"), (std::vector<std::string>{"alpha", "Beta"}));
  EXPECT_EQ(field("list_tracking_ignored", "kind"), (std::vector<std::string>{"pattern", "pattern"}));
}

class SettingsCommands : public CommandTest {};

TEST_F(SettingsCommands, DefaultsUntilSavedForTheCallingUser) {
  const json::Value defaults = ok("get_settings", js(R"({"userId":"user-a"})"));
  EXPECT_EQ(defaults["user_id"], "user-a");
  EXPECT_EQ(defaults["week_start"], "monday");
  EXPECT_EQ(defaults["currency"], "RUB");
  // Reading the defaults must not store them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_settings"), 0);

  json::Value args = json::Value::object();
  args["userId"] = kUser;
  args["settings"] = defaults;
  // The object names another user on purpose. The calling user must win, or one account could
  // overwrite another's settings.
  args["settings"]["user_id"] = kOtherUser;
  args["settings"]["week_start"] = "sunday";
  args["settings"]["ui_state"] = "{\"tab\":1}";
  const json::Value saved = ok("save_settings", args);
  EXPECT_EQ(saved["user_id"], "user-a");
  EXPECT_EQ(saved["week_start"], "sunday");
  EXPECT_EQ(saved["updated_at"], "2025-03-10T23:00:00+00:00");
  EXPECT_EQ(ok("get_settings", js(R"({"userId":"user-a"})")), saved);
  EXPECT_EQ(ok("get_settings", js(R"({"userId":"user-b"})"))["week_start"], "monday");
  EXPECT_EQ(texts("SELECT entity_type || '/' || action FROM sync_queue"), std::vector<std::string>{"settings/update"});

  // An explicit null clears the stored state instead of leaving the old one in place.
  args["settings"]["ui_state"] = nullptr;
  EXPECT_EQ(ok("save_settings", args)["ui_state"], nullptr);
  EXPECT_TRUE(error_of("save_settings", js(R"({"userId":"user-a","settings":{"week_start":7}})"))
                  .starts_with("invalid args `settings` for command `save_settings`: invalid type: integer `7`"));
}

// The user has no settings row yet, so this call also has to create one.
TEST_F(SettingsCommands, InterfaceStateIsStoredWithoutQueuing) {
  EXPECT_EQ(ok("save_ui_state", js(R"({"userId":"user-b","uiState":"{\"view\":\"list\"}"})")), nullptr);
  EXPECT_EQ(ok("get_settings", js(R"({"userId":"user-b"})"))["ui_state"], "{\"view\":\"list\"}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

// Entry b has a deletion mark and is not counted; the mark need not be a real time for that. An
// unknown user is an error, not a count of zero.
TEST_F(SettingsCommands, StatsCountLiveEntriesOfKnownUsers) {
  exec(
      "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, version, deleted_at) VALUES "
      "('a', 'user-a', 't', 's', 'x', 1, NULL), ('b', 'user-a', 't', 's', 'x', 1, 'gone')");
  const json::Value stats = ok("user_stats", js(R"({"userId":"user-a"})"));
  EXPECT_EQ(stats["entry_count"], 1);
  EXPECT_EQ(stats["created_at"], "2025-03-10T23:00:00+00:00");
  EXPECT_FALSE(error_of("user_stats", js(R"({"userId":"nobody"})")).empty());
}

// Of 250 operations the first 200 are answered, w0 to w199. The insert gives the workspace only
// inside the payload, so the answered id has to be read from there.
TEST_F(SettingsCommands, QueueInfoShowsTheOldestTwoHundred) {
  std::string sql = "INSERT INTO sync_queue (user_id, entity_type, action, payload, created_at) VALUES ";
  for (int i = 0; i < 250; ++i) {
    sql += std::string(i ? "," : "") + "('user-a', 'tag', 'create', '{\"workspace_id\":\"w" + std::to_string(i) +
           "\"}', 'x')";
  }
  exec(sql);
  const json::Value items = ok("sync_queue_info", js(R"({"userId":"user-a"})"));
  ASSERT_EQ(items.size(), 200u);
  EXPECT_EQ(items[0]["workspace_id"], "w0");
  EXPECT_EQ(items[199]["workspace_id"], "w199");
  EXPECT_EQ(ok("sync_queue_info", js(R"({"userId":"user-b"})")), js("[]"));
}

TEST_F(SettingsCommands, StartupDiagnosticsDescribeTheStart) {
  std::filesystem::create_directories(dir_ / "backups");
  // Creates twelve empty files numbered 10 to 21, two more than are listed. With two digits
  // throughout, the order of the names is also the order of the numbers, and 21 comes first.
  for (int i = 0; i < 12; ++i) std::ofstream(dir_ / "backups" / ("tallyhour.snap-" + std::to_string(10 + i) + ".db"));
  state_->startup_problem = "Could not save the settings: x.";
  state_->portable = false;
  // An address of spaces alone counts as no server.
  state_->config.lock()->server_url = "  ";
  const json::Value d = ok("startup_diagnostics", json::Value::object());
  EXPECT_EQ(d["mode"], "fallback");
  EXPECT_EQ(d["db_exists"], true);
  EXPECT_EQ(d["config_exists"], false);
  EXPECT_GT(d["db_size_bytes"].get<std::int64_t>(), 0);
  // This figure and the application version below are fixed values and have to be changed here
  // when the program's own change.
  EXPECT_EQ(d["schema_version"], 27);
  EXPECT_EQ(d["user_count"], 2);
  EXPECT_EQ(d["startup_error"], "Could not save the settings: x.");
  EXPECT_EQ(d["server_configured"], false);
  EXPECT_EQ(d["app_version"], "0.11.28");
  ASSERT_EQ(d["backups"].size(), 10u);
  EXPECT_EQ(d["backups"][0], "tallyhour.snap-21.db");
  // Looks at the raw text because reading fields by key would not reveal their order.
  const std::string text = *run("startup_diagnostics", json::Value::object());
  EXPECT_TRUE(text.starts_with("{\"mode\":\"fallback\",\"data_dir\":")) << text;
  EXPECT_NE(text.find("\"backups_dir\":"), std::string::npos);
  // A poisoned store leaves the store's figures at zero, never an error.
  poison_store();
  EXPECT_EQ(ok("startup_diagnostics", json::Value::object())["user_count"], 0);
}

}  // namespace
}  // namespace th::commands::testing
