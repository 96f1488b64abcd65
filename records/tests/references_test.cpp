// Clients, tags and projects: golden texts, value forms, readers and argument refusals.
#include "records/references.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace th::records {
namespace {

// The record arguments as update_client, update_tag and update_project read them.
Result<Client> client_from_arg(const json::Value& args) {
  // The command name goes in before the key name, while the refusal text shows the key first:
  // "invalid args `client` for command `update_client`". Both are plain strings, so swapping them
  // would still compile and only the refusal texts below would change.
  return json::argument(args, "update_client", "client", json::reader_for<Client>());
}

Result<Tag> tag_from_arg(const json::Value& args) {
  return json::argument(args, "update_tag", "tag", json::reader_for<Tag>());
}

Result<Project> project_from_arg(const json::Value& args) {
  return json::argument(args, "update_project", "project", json::reader_for<Project>());
}

// A text that does not parse is recorded as a failure and the case goes on with a default value.
// EXPECT is used because ASSERT returns without a value, which a function returning json::Value
// cannot do.
json::Value parsed(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// The comparison is on exact text, so key order, the null for an empty optional and number form
// all count: 50.0 keeps its fraction, 1e-7 keeps its exponent, and NaN and infinity become null
// because JSON has no way to write them. The texts are made while the table is built, before a
// case name is traced.
TEST(References, WrittenInFieldOrderWithEveryKey) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  } cases[] = {
      {"client without colour", to_json_text(Client{"c1", "Acme", std::nullopt, false}),
       R"({"id":"c1","name":"Acme","color":null,"archived":false})"},
      {"tag with colour, archived", to_json_text(Tag{"t1", "Urgent \"now\"", "#ff0000", true}),
       R"({"id":"t1","name":"Urgent \"now\"","color":"#ff0000","archived":true})"},
      {"empty project",
       to_json_text(
           Project{"p1", "", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, false}),
       R"({"id":"p1","name":"","color":null,"client_id":null,"billable_default":false,"hourly_rate":null,"budget":null,"currency":null,"archived":false})"},
      {"full project", to_json_text(Project{"p2", "Site", "blue", "c1", true, 50.0, 1e-7, "EUR", true}),
       R"({"id":"p2","name":"Site","color":"blue","client_id":"c1","billable_default":true,"hourly_rate":50.0,"budget":1e-7,"currency":"EUR","archived":true})"},
      {"non-finite amounts",
       to_json_text(Project{"p3", "X", std::nullopt, std::nullopt, false, std::nan(""), INFINITY, std::nullopt, false}),
       R"({"id":"p3","name":"X","color":null,"client_id":null,"billable_default":false,"hourly_rate":null,"budget":null,"currency":null,"archived":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

// Going through json::Value loses the field order: keys come out in byte order, so "archived"
// leads and "id" falls after "color". Text from this path therefore never equals to_json_text for
// the same record, though null for NaN and the fraction in 2.0 are the same in both.
TEST(References, ValueFormsWriteWithSortedKeys) {
  EXPECT_EQ(json::write(tag_to_json_value(Tag{"t1", "Home", std::nullopt, false})),
            R"({"archived":false,"color":null,"id":"t1","name":"Home"})");
  EXPECT_EQ(json::write(client_to_json_value(Client{"c1", "Acme", "red", true})),
            R"({"archived":true,"color":"red","id":"c1","name":"Acme"})");
  EXPECT_EQ(
      json::write(
          project_to_json_value(Project{"p1", "Site", std::nullopt, "c1", true, 2.0, std::nan(""), "RUB", false})),
      R"({"archived":false,"billable_default":true,"budget":null,"client_id":"c1","color":null,"currency":"RUB","hourly_rate":2.0,"id":"p1","name":"Site"})");
}

// Lets one table hold cases for the three record types: read_json takes its type as a template
// argument, which a value in a table cannot supply at run time.
enum class Which { client, tag, project };

// Folds a read into one string, "read" or the error text, so accepted and refused cases share one
// comparison. "read" says nothing of the field values; DefaultsAndNumberRules checks those.
std::string read_outcome(Which which, const json::Value& value) {
  switch (which) {
    case Which::client: {
      Result<Client> r = json::read_json<Client>(value);
      return r ? "read" : r.error().text();
    }
    case Which::tag: {
      Result<Tag> r = json::read_json<Tag>(value);
      return r ? "read" : r.error().text();
    }
    case Which::project: {
      Result<Project> r = json::read_json<Project>(value);
      return r ? "read" : r.error().text();
    }
  }
  // Each enumerator returns above. This gives the function a value for anything else, since
  // running off its end would be undefined behaviour.
  return "";
}

// In an object only id and name are required, keys match by exact case ("ID" does not count as
// id), and unknown keys are skipped. Absent and null differ for flags: leaving out "archived" is
// accepted, while "archived":null is refused.
TEST(References, ReaderOutcomes) {
  struct Case {
    Which which;
    // An array is read by position, and the types differ in how short it may be: ["c1","Acme"]
    // reads as a client, but a tag or a project needs a third element, if only null. A short array
    // is refused with the length it has, and one element too many is refused with the full count,
    // 5 for a client or tag and 10 for a project.
    const char* text;
    const char* outcome;  // "read" or the error text
  } cases[] = {
      // Objects
      {Which::client, R"({"id":"c1","name":"Acme"})", "read"},
      {Which::tag, R"({"id":"c1","name":"Acme"})", "read"},
      {Which::project, R"({"id":"c1","name":"Acme"})", "read"},
      {Which::client, R"({"id":"c1","name":"Acme","extra":[1,{"a":[]}],"created_by":"u","user_id":"u"})", "read"},
      {Which::client, R"({"ID":"c1","name":"Acme"})", "missing field `id`"},
      {Which::tag, R"({"id":"c1"})", "missing field `name`"},
      {Which::project, R"({})", "missing field `id`"},
      {Which::client, R"({"id":"c1","name":"Acme","archived":null})", "invalid type: null, expected a boolean"},
      {Which::project, R"({"id":"c1","name":"Acme","billable_default":null})",
       "invalid type: null, expected a boolean"},
      {Which::project, R"({"id":"c1","name":"Acme","hourly_rate":"50"})", R"(invalid type: string "50", expected f64)"},
      {Which::tag, R"({"id":"c1","name":5})", "invalid type: integer `5`, expected a string"},
      {Which::project, R"({"id":"c1","name":"A","client_id":false})",
       "invalid type: boolean `false`, expected a string"},
      // Arrays
      {Which::client, R"(["c1","Acme"])", "read"},
      {Which::client, R"(["c1"])", "invalid length 1, expected struct Client with 4 elements"},
      {Which::tag, R"(["c1","Acme"])", "invalid length 2, expected struct Tag with 4 elements"},
      {Which::project, R"(["c1","Acme"])", "invalid length 2, expected struct Project with 9 elements"},
      {Which::tag, R"(["c1","Acme",null])", "read"},
      {Which::project, R"(["c1","Acme",null])", "read"},
      {Which::project, R"(["c1","Acme",null,null,true,1,2,"EUR",false])", "read"},
      {Which::client, R"(["c1","Acme",null,false,1])", "invalid length 5, expected fewer elements in array"},
      {Which::tag, R"(["c1","Acme",null,false,1])", "invalid length 5, expected fewer elements in array"},
      {Which::project, R"(["c1","Acme",null,null,true,1,2,"EUR",false,0])",
       "invalid length 10, expected fewer elements in array"},
      // Anything else
      {Which::client, R"("Acme")", R"(invalid type: string "Acme", expected struct Client)"},
      {Which::client, "5", "invalid type: integer `5`, expected struct Client"},
      {Which::tag, "true", "invalid type: boolean `true`, expected struct Tag"},
      {Which::project, "null", "invalid type: null, expected struct Project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_outcome(c.which, parsed(c.text)), c.outcome);
  }
}

// Checks the values behind "read": an absent optional and a null one both end up empty, an absent
// flag is false, and the integer 50 is stored as 50.0. A short array fills its missing tail the
// same way, so ["t1","Home","red"] gives archived false.
TEST(References, DefaultsAndNumberRules) {
  Result<Project> project = json::read_json<Project>(parsed(R"({"id":"p","name":"n","color":null,"hourly_rate":50})"));
  ASSERT_TRUE(project.has_value());
  // The parentheses keep the commas of the braced list from splitting the macro's arguments; the
  // preprocessor does not group by braces.
  EXPECT_EQ(*project, (Project{"p", "n", std::nullopt, std::nullopt, false, 50.0, std::nullopt, std::nullopt, false}));
  Result<Client> client = json::read_json<Client>(parsed(R"(["c1","Acme"])"));
  EXPECT_EQ(*client, (Client{"c1", "Acme", std::nullopt, false}));
  Result<Tag> tag = json::read_json<Tag>(parsed(R"(["t1","Home","red"])"));
  EXPECT_EQ(*tag, (Tag{"t1", "Home", "red", false}));
}

// Both 12.5 and 1e16 are exact as doubles, so plain equality is a fair test of the round trip,
// once through a parsed value and once from the text.
TEST(References, ProjectRoundTrips) {
  Project project{"p1", "Site", "blue", "c1", true, 12.5, 1e16, "EUR", false};
  std::string text = to_json_text(project);
  json::Value value = parsed(text);
  // The count catches what equality would hide: archived is false here, which is also the reader's
  // default, so a writer that dropped the key would still compare equal.
  EXPECT_EQ(value.size(), 9u);
  EXPECT_EQ(json::read_json<Project>(value), project);
  EXPECT_EQ(json::reader_for<Project>().read_text(text), project);
}

// The refusal has a fixed opening that names key and command, followed by the cause: an absent
// key, a field missing inside the record, or a value of the wrong type.
TEST(References, ArgumentRefusalsNameKeyAndCommand) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"userId":"u"})",
       "invalid args `client` for command `update_client`: command update_client missing required key client"},
      {R"({"client":{"id":"c1"}})", "invalid args `client` for command `update_client`: missing field `name`"},
      {R"({"client":"Acme"})",
       R"(invalid args `client` for command `update_client`: invalid type: string "Acme", expected struct Client)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // A case added to this table has to be one that is refused, because error() is taken without
    // first asking whether a record was read.
    EXPECT_EQ(client_from_arg(parsed(c.args)).error().text(), c.error);
  }
  // Two elements are enough for a client but not for a tag, so this argument is refused by its
  // length.
  EXPECT_EQ(tag_from_arg(parsed(R"({"tag":["t1","x"]})")).error().text(),
            "invalid args `tag` for command `update_tag`: invalid length 2, expected struct Tag with 4 elements");
  EXPECT_EQ(project_from_arg(parsed(R"({})")).error().text(),
            "invalid args `project` for command `update_project`: command update_project missing required key project");
  // A key repeated in the argument text reads with its last value.
  EXPECT_EQ(client_from_arg(parsed(R"({"client":{"id":"a","name":"n","id":"b"}})"))->id, "b");
}

}  // namespace
}  // namespace th::records
