// Tracking rules, ignored programs and rule matches: golden texts, readers, refusals.
#include "records/tracking_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace th::records {
namespace {

// The record arguments as upsert_tracking_rule and upsert_tracking_ignored read them.
Result<TrackingRule> tracking_rule_from_arg(const json::Value& args) {
  // The command and key names are passed along for the error text; the reader itself knows just
  // the record. The names must match those the tests below expect word for word.
  return json::argument(args, "upsert_tracking_rule", "rule", json::reader_for<TrackingRule>());
}

Result<TrackingIgnored> tracking_ignored_from_arg(const json::Value& args) {
  return json::argument(args, "upsert_tracking_ignored", "item", json::reader_for<TrackingIgnored>());
}

// A rule with every default but the members the caller sets.
template <class Set>
TrackingRule rule_with(Set set) {
  // Starts from the defaults, so a row names just what it changes and follows along if a default
  // changes.
  TrackingRule rule;
  set(rule);
  return rule;
}

// Records a failure and goes on with an empty value, because the ASSERT macros return without a
// value and can't be used in a function that returns one.
json::Value parsed(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

TEST(TrackingRules, GoldenTexts) {
  struct Case {
    const char* name;
    // Made while the table is built, since the rows hold three different record types and share
    // nothing but their text.
    std::string text;
    const char* expected;
  } cases[] = {
      {"rule without tags", to_json_text(rule_with([](TrackingRule& r) { r.app_pattern = "Visual Studio"; })),
       R"({"id":"","app_pattern":"Visual Studio","default_project_id":null,"default_tag_ids":[],"default_description":null,"enabled":true})"},
      {"full rule", to_json_text(TrackingRule{"r1", "C:\\Tools\\x", "p1", {"t1", "t2"}, "coding", false}),
       R"({"id":"r1","app_pattern":"C:\\Tools\\x","default_project_id":"p1","default_tag_ids":["t1","t2"],"default_description":"coding","enabled":false})"},
      {"ignored item", to_json_text(TrackingIgnored{"i1", "exe", "game.exe"}),
       R"({"id":"i1","kind":"exe","value":"game.exe"})"},
      {"match without file name",
       to_json_text(RuleMatch{"Inbox - Mail", "Inbox - Mail", std::nullopt, {}, "Mail", std::nullopt}),
       R"({"task":"Inbox - Mail","description":"Inbox - Mail","project_id":null,"tag_ids":[],"pattern":"Mail","exe":null})"},
      {"match with file name", to_json_text(RuleMatch{"a.txt", "notes", "p1", {"t"}, "txt", "editor"}),
       R"({"task":"a.txt","description":"notes","project_id":"p1","tag_ids":["t"],"pattern":"txt","exe":"editor"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is exact, so member order, the absence of spaces and the writing of empty
    // optionals as null are part of the format.
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(TrackingRules, RuleReadsWithPerFieldDefaults) {
  // An object is read by key and an array by position, and members not given keep their defaults:
  // ["r1"] sets the id alone. Unknown keys such as "exe" are passed over, and null is accepted for
  // the optional members.
  struct Case {
    const char* text;
    TrackingRule expected;
  } cases[] = {
      {"{}", TrackingRule{}},
      {"[]", TrackingRule{}},
      {R"({"app_pattern":"Word"})", rule_with([](TrackingRule& r) { r.app_pattern = "Word"; })},
      {R"(["r1"])", rule_with([](TrackingRule& r) { r.id = "r1"; })},
      {R"({"default_project_id":null,"exe":"x.exe","enabled":false})",
       rule_with([](TrackingRule& r) { r.enabled = false; })},
      {R"(["r1","p",null,["t"],"d",true])", TrackingRule{"r1", "p", std::nullopt, {"t"}, "d", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<TrackingRule> rule = json::read_json<TrackingRule>(parsed(c.text));
    ASSERT_TRUE(rule.has_value()) << rule.error().text();
    EXPECT_EQ(*rule, c.expected);
  }
  Result<TrackingIgnored> item = json::read_json<TrackingIgnored>(parsed("{}"));
  // An ignored item without a kind is of kind "pattern", not an empty string.
  EXPECT_EQ(*item, (TrackingIgnored{"", "pattern", ""}));
  item = json::read_json<TrackingIgnored>(parsed(R"(["i1","exe"])"));
  EXPECT_EQ(*item, (TrackingIgnored{"i1", "exe", ""}));
}

TEST(TrackingRules, ReaderRefusals) {
  // Null is no substitute for leaving a member out: "enabled" may be missing, but null there is an
  // error. An array may be short but not long, so a seventh element for a rule or a fourth for an
  // ignored item fails with the length found.
  struct Case {
    bool ignored;  // read as TrackingIgnored, else as TrackingRule
    const char* text;
    const char* error;
  } cases[] = {
      {false, R"(["a","b",null,[],null,true,7])", "invalid length 7, expected fewer elements in array"},
      {false, R"(["a","b",null,[],null,"yes"])", R"(invalid type: string "yes", expected a boolean)"},
      {false, R"({"app_pattern":null})", "invalid type: null, expected a string"},
      {false, R"({"default_tag_ids":null})", "invalid type: null, expected a sequence"},
      {false, R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {false, R"({"default_tag_ids":[1]})", "invalid type: integer `1`, expected a string"},
      {false, R"("Word")", R"(invalid type: string "Word", expected struct TrackingRule)"},
      {true, R"(["i","exe","x",null])", "invalid length 4, expected fewer elements in array"},
      {true, "7", "invalid type: integer `7`, expected struct TrackingIgnored"},
      {true, R"({"kind":null})", "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    json::Value value = parsed(c.text);
    // The two reads return different result types, so the choice is made between their error
    // texts. A row must therefore be one that its reader refuses.
    std::string error = c.ignored ? json::read_json<TrackingIgnored>(value).error().text()
                                  : json::read_json<TrackingRule>(value).error().text();
    EXPECT_EQ(error, c.error);
  }
}

TEST(TrackingRules, ArgumentsNameKeyAndCommand) {
  // A missing key and a bad value share the prefix naming argument and command and differ in what
  // follows. The unrelated "userId" is not reported.
  EXPECT_EQ(
      tracking_rule_from_arg(parsed(R"({"userId":"u"})")).error().text(),
      "invalid args `rule` for command `upsert_tracking_rule`: command upsert_tracking_rule missing required key rule");
  EXPECT_EQ(tracking_ignored_from_arg(parsed(R"({"item":{"value":3}})")).error().text(),
            "invalid args `item` for command `upsert_tracking_ignored`: invalid type: integer `3`, expected a string");
  // The same helper succeeds on a partial record, so the strictness is about the key and the
  // types, not completeness.
  EXPECT_EQ(tracking_rule_from_arg(parsed(R"({"rule":{"app_pattern":"x"}})"))->app_pattern, "x");
}

TEST(TrackingRules, WrittenRulesReadBack) {
  // The values are picked to show losses: quotes need escaping, é is outside ASCII, the empty
  // description is written as null, and enabled is false where the default is true.
  TrackingRule rule{"r1", "é \"q\"", "p", {"a", "b"}, std::nullopt, false};
  EXPECT_EQ(json::reader_for<TrackingRule>().read_text(to_json_text(rule)), rule);
}

}  // namespace
}  // namespace th::records
