// The push body reader, the entity order and the payload readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "server/sync.hpp"

namespace th::server {
namespace {

// Checks how the body of a sync push becomes a list of operations, each with an id, an entity
// type, an action and a payload. There are two ways in: read_push_body works from the text and
// read_push_entries from an already parsed JSON value, and both must give the same result. Fixed
// tables pin down the accepted and refused shapes, then a seeded generator makes hundreds of
// bodies whose operations are turned into comparable text and matched. The remaining tests cover
// the typed payload readers and the order in which operations are sorted by entity type.
TEST(PushReader, BodiesThatReadAndBodiesThatDoNot) {
  // One bad item refuses the whole body, not just itself. A second id, entity_type or payload
  // inside an item is such a fault, while a repeated client_id, entries or key within a payload is
  // let through. In the case with entries given twice, the first list holds a bare 1 that would be
  // refused if it counted.
  struct Case {
    const char* name;
    const char* body;
    int operations;  // -1: the body is refused
  } cases[] = {
      // Readable
      {"empty list", R"({"entries":[]})", 0},
      {"object and array items", R"({"entries":[{"id":"1","entity_type":"tag","action":"x"},["2","tag","x",{}]]})", 2},
      {"a key twice inside the payload is the payload's business",
       R"({"entries":[{"id":"1","entity_type":"tag","action":"x","payload":{"a":1,"a":2}}]})", 1},
      {"entries given twice: the last one counts",
       R"({"entries":[1],"client_id":"a","client_id":"b","entries":[{"id":"1","entity_type":"tag","action":"x"}]})", 1},
      {"an array item with a payload", R"({"entries":[["1","tag","x",{"id":"t","id":"u"}]]})", 1},
      // Refused
      {"not JSON", "entries", -1},
      {"cut short", R"({"entries":[{"id":"1","entity_type":"tag","action":"x"})", -1},
      {"an object as entries", R"({"entries":{"id":"1"}})", -1},
      {"entity type given twice",
       R"({"entries":[["0","tag","x"],{"entity_type":"tag","id":"1","action":"x","entity_type":"tag"}]})", -1},
      {"no entries", "{}", -1},
      {"id given twice", R"({"entries":[{"id":"1","entity_type":"tag","action":"x","id":"2"}]})", -1},
      {"payload given twice", R"({"entries":[{"id":"1","entity_type":"tag","action":"x","payload":1,"payload":2}]})",
       -1},
      {"action not a text", R"({"entries":[{"id":"1","entity_type":"tag","action":5}]})", -1},
      {"array item too long", R"({"entries":[["1","tag","x",{},5]]})", -1},
      {"item of another kind", R"({"entries":["1"]})", -1},
  };
  // The brackets are balanced and the item, list and body are closed properly, so the nesting is
  // the only thing that can make this body unreadable.
  std::string deep_payload = R"({"entries":[{"id":"1","entity_type":"tag","action":"x","payload":)";
  deep_payload += std::string(200, '[') + std::string(200, ']') + "}]}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto operations = read_push_body(c.body);
    if (c.operations < 0) {
      EXPECT_FALSE(operations.has_value());
    } else {
      ASSERT_TRUE(operations.has_value());
      EXPECT_EQ(operations->operations.size(), static_cast<std::size_t>(c.operations));
    }
  }
  // A payload nested past the depth cap cannot be read, so neither can the body.
  EXPECT_FALSE(read_push_body(deep_payload).has_value());
  // The body tables only count operations, so this looks inside one: of two values for "id" a
  // single member remains, holding the later "u".
  auto last =
      read_push_body(R"({"entries":[{"id":"1","entity_type":"tag","action":"x","payload":{"id":"t","id":"u"}}]})");
  ASSERT_TRUE(last && last->operations.size() == 1);
  const Payload& payload = last->operations[0].payload;
  EXPECT_EQ(payload.members().size(), 1u);
  EXPECT_EQ(payload_str(payload, "id"), "u");
}

TEST(PushReader, PayloadsReadFromTheTextAsFromAValue) {
  struct Case {
    const char* name;
    const char* payload;
    std::vector<std::string> keys;  // each once, in byte order
    const char* task;               // payload_str of "task"
  } cases[] = {
      {"keys in byte order", R"({"a":1,"task":"x","z":null})", {"a", "task", "z"}, "x"},
      {"keys in any order", R"({"z":null,"task":"x","a":1})", {"a", "task", "z"}, "x"},
      {"a repeated key reads as its last value", R"({"task":"first","a":1,"task":"last"})", {"a", "task"}, "last"},
      {"a repeated key's last value may be of another type", R"({"task":"text","task":5})", {"task"}, ""},
      {"escaped texts are read decoded", R"({"task":"a\"b","\u0061":1})", {"a", "task"}, "a\"b"},
      {"not an object", R"(["task","x"])", {}, ""},
      {"null", "null", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload is pasted in as raw text, so repeated keys, key order and escapes reach the text
    // reader exactly as the table spells them.
    const std::string body =
        std::string(R"({"entries":[{"id":"1","entity_type":"time_entry","action":"x","payload":)") + c.payload + "}]}";
    auto from_text = read_push_body(body);
    ASSERT_TRUE(from_text && from_text->operations.size() == 1);
    const json::Value value = *json::parse(body);
    auto from_value = read_push_entries(value);
    ASSERT_TRUE(from_value && from_value->operations.size() == 1);
    for (const Payload* payload : {&from_text->operations[0].payload, &from_value->operations[0].payload}) {
      std::vector<std::string> keys;
      for (const Payload::Member& member : payload->members()) keys.emplace_back(member.key);
      EXPECT_EQ(keys, c.keys);
      EXPECT_EQ(payload_str(*payload, "task"), c.task);
      // A payload that starts with a brace is the only kind that counts as an object here. The
      // array and null cases must still read without error, with no members and an empty "task".
      EXPECT_EQ(payload->is_object(), c.payload[0] == '{');
    }
  }
}

// A value's kind, key and contents in one comparable text; an object's
// members in byte order, as a value keeps them.
std::string described(const PushValue& value) {
  std::string out(value.key);
  out += '=';
  switch (value.kind) {
    case json::Kind::object:
    case json::Kind::array: {
      std::vector<std::string> children;
      // Each child's text begins with its own key, so sorting the finished texts puts an object's
      // members into one fixed order. Array children keep their order, because there the order is
      // part of the value. An object under "p" with b as "y" and a as "x" becomes
      // p={a="x",b="y",}.
      value.for_each_child([&](const PushValue& child) { children.push_back(described(child)); });
      if (value.kind == json::Kind::object) std::sort(children.begin(), children.end());
      out += value.kind == json::Kind::object ? '{' : '[';
      for (const std::string& child : children) out += child + ',';
      out += value.kind == json::Kind::object ? '}' : ']';
      break;
    }
    // The text is written quoted and escaped, so the string "1" cannot be mistaken for the number
    // 1, nor a comma inside a text for a separator.
    case json::Kind::string: json::append_string(out, value.text); break;
    default: out += std::to_string(static_cast<int>(value.kind)) + ':' + json::write(value.scalar);
  }
  return out;
}

// Top-level members are deliberately left unsorted here: Payload promises byte order, so a reader
// that returned them in another order shows up as a difference.
std::string described(const SyncOperation& operation) {
  std::string out = operation.id + '|' + operation.entity_type + '|' + operation.action + '|';
  out += operation.payload.is_object() ? "object" : "other";
  for (const Payload::Member& member : operation.payload.members()) out += ' ' + described(*member.value);
  return out;
}

// Push bodies made up at random: items as objects or arrays, keys in any
// order, payloads of every kind of value with texts that need escapes.
class BodyMaker {
 public:
  // The same seed repeats the same bodies with a given standard library, so a failing round can be
  // run again. std::shuffle may differ between libraries, and the bodies with it.
  explicit BodyMaker(std::uint32_t seed) : random_(seed) {}

  std::string body() {
    std::string out = "{";
    std::vector<std::string> members = {R"("client_id":"device-1")", R"("entries":)" + entries()};
    if (chance(3)) members.push_back(R"("x":)" + value(2));
    shuffle(members);
    for (std::size_t i = 0; i < members.size(); ++i) out += (i > 0 ? "," : "") + members[i];
    return out + "}";
  }

 private:
  // True about once in `in` draws; `in` must not be 0. Each call advances the shared generator, so
  // adding or removing one changes everything made after it.
  bool chance(unsigned in) { return random_() % in == 0; }
  void shuffle(std::vector<std::string>& items) { std::shuffle(items.begin(), items.end(), random_); }

  std::string text() {
    static const std::string kTexts[] = {
        "", "t1", "Планирование", "quote \" slash \\ new\nline", "\xF0\x9F\x98\x80", "2025-03-20T18:00:00.123+00:00"};
    std::string out;
    json::append_string(out, kTexts[random_() % std::size(kTexts)]);
    return out;
  }

  // At depth 0 only texts and scalars can be drawn, and both kinds of container pass on a smaller
  // depth, so the recursion ends. From depth 2 there are at most two containers inside one
  // another.
  std::string value(int depth) {
    static const std::string kScalars[] = {"null", "true", "false", "0", "-7", "25.5", "1e3", "18446744073709551615"};
    const unsigned kind = random_() % (depth > 0 ? 4 : 2);
    if (kind == 0) return text();
    if (kind == 1) return kScalars[random_() % std::size(kScalars)];
    if (kind == 2) {
      std::string out = "[";
      // Counts down from 0, 1 or 2 elements and puts a comma after all but the last: with two, n
      // is 2 and then 1, giving "a,b".
      for (unsigned n = random_() % 3; n > 0; --n) out += value(depth - 1) + (n > 1 ? "," : "");
      return out + "]";
    }
    return object(depth - 1);
  }

  // Distinct keys, in any order.
  std::string object(int depth) {
    // Each key is offered once, so no object repeats one. The escaped key decodes to "ab", which
    // makes the readers sort by the decoded key and not by its spelling.
    static const std::string kKeys[] = {"id", "task", "tags", "a", "workspace_id", "\\u0061b", "z"};
    std::vector<std::string> members;
    for (const std::string& key : kKeys) {
      if (chance(2)) members.push_back('"' + key + "\":" + value(depth));
    }
    shuffle(members);
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i > 0 ? "," : "") + members[i];
    return out + "}";
  }

  std::string entries() {
    static const std::string kTypes[] = {"client", "project", "tag", "settings", "time_entry"};
    std::string out = "[";
    for (unsigned n = random_() % 6; n > 0; --n) {
      const std::string id = '"' + std::to_string(random_() % 1000) + '"';
      const std::string type = '"' + kTypes[random_() % std::size(kTypes)] + '"';
      const std::string action = chance(4) ? R"("delete")" : R"("update")";
      const bool payload = !chance(5);
      // An array item is read by position, so its parts keep a fixed order and a missing payload
      // just shortens it to three. The object form has names and can be shuffled.
      if (chance(3)) {
        out += "[" + id + "," + type + "," + action + (payload ? "," + object(2) : "") + "]";
      } else {
        std::vector<std::string> members = {R"("id":)" + id, R"("entity_type":)" + type, R"("action":)" + action};
        if (payload) members.push_back(R"("payload":)" + object(2));
        shuffle(members);
        out += "{";
        for (std::size_t i = 0; i < members.size(); ++i) out += (i > 0 ? "," : "") + members[i];
        out += "}";
      }
      if (n > 1) out += ",";
    }
    return out + "]";
  }

  std::mt19937 random_;
};

// The reading over a parsed value is the reference: over bodies without a
// key given twice in an item, the one parse gives the same operations.
TEST(PushReader, GeneratedBodiesReadAlikeFromTheTextAndFromAValue) {
  BodyMaker maker(20251224);
  for (int round = 0; round < 500; ++round) {
    const std::string body = maker.body();
    SCOPED_TRACE(body);
    auto from_text = read_push_body(body);
    const json::Value value = *json::parse(body);  // the operations hold views into it
    auto from_value = read_push_entries(value);
    ASSERT_TRUE(from_text.has_value());
    ASSERT_TRUE(from_value.has_value());
    ASSERT_EQ(from_text->operations.size(), from_value->operations.size());
    for (std::size_t i = 0; i < from_text->operations.size(); ++i) {
      EXPECT_EQ(described(from_text->operations[i]), described(from_value->operations[i]));
    }
    // EXPECT_EQ lets the loop go on, so this stops after the first body that differs instead of
    // reporting hundreds.
    if (HasFailure()) break;
  }
}

TEST(PushReader, IntegersOnlyWithoutFractionOrExponent) {
  // The value of "e" is the largest unsigned 64-bit number, beyond the signed range, and must give
  // nothing instead of wrapping to -1. "b" is refused as an integer for its spelling alone, yet
  // reads as 2.0 through payload_f64.
  auto payload = *json::parse(R"({"a":2,"b":2.0,"c":1e3,"d":-7,"e":18446744073709551615,"f":"3","g":true})");
  struct Case {
    const char* key;
    std::optional<std::int64_t> expected;
  } cases[] = {{"a", 2},
               {"b", std::nullopt},
               {"c", std::nullopt},
               {"d", -7},
               {"e", std::nullopt},
               {"f", std::nullopt},
               {"g", std::nullopt},
               {"missing", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(payload_i64(payload, c.key), c.expected);
  }
  EXPECT_EQ(payload_f64(payload, "b"), 2.0);
  EXPECT_TRUE(payload_flag(payload, "g"));
  // Only a JSON true sets a flag; the number 2 does not.
  EXPECT_FALSE(payload_flag(payload, "a"));
  EXPECT_EQ(payload_str(json::Value::array(), "a"), "");
}

TEST(PushReader, EntityOrderIsStable) {
  std::vector<SyncOperation> operations;
  for (const char* type : {"time_entry", "client", "widget", "project", "settings", "time_entry", "Client"}) {
    operations.push_back({std::to_string(operations.size() + 1), type, "create", nullptr});
  }
  std::vector<std::string> order;
  for (const SyncOperation& operation : sort_operations(operations)) order.push_back(operation.id);
  // The ids are the positions in the input. Client, project and settings come first, then the two
  // time entries in their given order, 1 before 6. Unknown types go last, also as given: "widget"
  // is 3, and "Client" is 7 because the match is case-sensitive.
  EXPECT_EQ(order, (std::vector<std::string>{"2", "4", "5", "1", "6", "3", "7"}));
}

}  // namespace
}  // namespace th::server
