// The reader engine: field rules, record forms, error texts, text reads and arguments.
#include "records/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace th::json {
namespace {

// The comparison operator is what lets the tests compare whole vectors and optionals of this type
// with EXPECT_EQ.
struct Inner {
  std::string name;
  bool operator==(const Inner&) const = default;
};

// The reader is built on the first call and then shared. sample_reader passes it on for a single
// record, a list and an optional one, so all three follow the same rule that name is required.
const RecordReader<Inner>& inner_reader() {
  static const auto reader = RecordReader<Inner>("struct Inner").field("name", &Inner::name, Presence::required);
  return reader;
}

// One field of every kind the engine reads.
struct Sample {
  std::string id;
  std::optional<std::string> note;
  bool flag = false;
  // The default is not zero on purpose of the checks below: a missing key must leave 7 here, and a
  // reader that reset the field would be noticed.
  std::int64_t count = 7;
  std::uint16_t port = 0;
  double rate = 0;
  std::optional<double> amount;
  // Shows both ways to have no value: a missing key and an explicit null each leave it empty. A
  // plain field such as count refuses null.
  std::optional<std::int64_t> revision;
  std::vector<std::string> tags;
  // Takes any JSON value whole and is null until read. The optional settings below differs in that
  // a null in the text leaves it without a value.
  Value data;
  std::optional<Value> settings;
  Inner inner;
  std::vector<Inner> items;
  std::optional<Inner> maybe;
  std::string upper;  // read by a custom reader
};

const RecordReader<Sample>& sample_reader() {
  // Fields named without a presence may be missing, and the member then keeps the value it was
  // declared with. Only id must be there, so {"id":"a"} is the smallest object that reads.
  static const auto reader = RecordReader<Sample>("struct Sample")
                                 .field("id", &Sample::id, Presence::required)
                                 .field("note", &Sample::note)
                                 .field("flag", &Sample::flag)
                                 .field("count", &Sample::count)
                                 .field("port", &Sample::port)
                                 .field("rate", &Sample::rate)
                                 .field("amount", &Sample::amount)
                                 .field("revision", &Sample::revision)
                                 .field("tags", &Sample::tags)
                                 .field("data", &Sample::data)
                                 .field("settings", &Sample::settings)
                                 .field("inner", &Sample::inner, inner_reader())
                                 .field("items", &Sample::items, inner_reader())
                                 .field("maybe", &Sample::maybe, inner_reader())
                                 .field_with("upper", Presence::defaulted, [](Sample& s, Node value) -> Status {
                                   // Reads into a local first, so the record's own member stays as
                                   // it was when the value is refused.
                                   std::string text;
                                   // Leaves the function with the codec's error when the value is
                                   // not a string, so a custom field gives the same type message
                                   // as an ordinary one.
                                   TH_TRY_VOID(FieldCodec<std::string>::read(text, value));
                                   // The kind is right here and only the content is not, so the
                                   // text says "invalid value" and not "invalid type".
                                   if (text.empty()) return fail(invalid_value(value, "a non-empty string"));
                                   // Changes the ASCII letters a to z only: a is 97, less 32 is
                                   // 65, which is A. Bytes of longer UTF-8 characters are outside
                                   // that range and pass unchanged.
                                   for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
                                   s.upper = text;
                                   return {};
                                 });
  return reader;
}

// Three fields: one required in both forms, one needed only as an array
// element, one defaulted.
struct Pair {
  std::string id;
  // May be absent when the record is an object but not when it is an array, where its position has
  // to be filled. A null is enough to fill it, as in ["a",null,true].
  std::optional<std::string> name;
  bool archived = false;
};

const RecordReader<Pair>& pair_reader() {
  // The order of these calls is also the order of the array form: id is element 0, name element 1
  // and archived element 2. Moving a line changes what an array means.
  static const auto reader = RecordReader<Pair>("struct Pair")
                                 .field("id", &Pair::id, Presence::required)
                                 .field("name", &Pair::name, Presence::required_in_array)
                                 .field("archived", &Pair::archived);
  return reader;
}

// Goes through a Value, where a repeated key has already been reduced to its last occurrence.
// Tests of repeated keys must use read_text instead.
Value parsed(std::string_view text) {
  Result<Value> value = parse(text);
  // Uses EXPECT because ASSERT can only leave a function that returns void. After a failure the
  // caller gets a null Value and goes on.
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

std::string value_error(const RecordReader<Sample>& reader, std::string_view text) {
  Result<Sample> result = reader.read(parsed(text));
  // A successful read gives the word "read", which matches none of the expected errors, so a case
  // that wrongly succeeds fails with a clear difference.
  return result ? std::string("read") : result.error().text();
}

TEST(JsonReader, EveryFieldKindReads) {
  // Besides plain values the text holds the edges: 65535 is the most a u16 takes, the integer 25
  // fills a double, null empties two optionals, and unknown keys are passed over both in the
  // record and in a list element.
  Result<Sample> s = sample_reader().read(parsed(R"({
      "id": "a", "note": "n", "flag": true, "count": -5, "port": 65535, "rate": 25,
      "amount": 1.5, "revision": null, "tags": ["x", "y"], "data": {"k": [1]},
      "settings": null, "inner": {"name": "i"}, "items": [{"name": "p"}, {"name": "q", "extra": 1}],
      "maybe": {"name": "m"}, "upper": "abc", "unknown": [{"deep": [1, 2]}]})"));
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->id, "a");
  EXPECT_EQ(s->note, "n");
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->count, -5);
  EXPECT_EQ(s->port, 65535);
  EXPECT_EQ(s->rate, 25.0);
  EXPECT_EQ(s->amount, 1.5);
  EXPECT_EQ(s->revision, std::nullopt);
  EXPECT_EQ(s->tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(write(s->data), R"({"k":[1]})");
  EXPECT_FALSE(s->settings.has_value());
  EXPECT_EQ(s->inner.name, "i");
  EXPECT_EQ(s->items, (std::vector<Inner>{{"p"}, {"q"}}));
  EXPECT_EQ(s->maybe, Inner{"m"});
  EXPECT_EQ(s->upper, "ABC");
}

TEST(JsonReader, MissingKeysKeepTheDefaults) {
  Result<Sample> s = sample_reader().read(parsed(R"({"id":"a"})"));
  ASSERT_TRUE(s.has_value());
  // These are the declared defaults, untouched by the read because none of their keys is in the
  // text.
  EXPECT_EQ(s->count, 7);
  EXPECT_FALSE(s->note.has_value());
  EXPECT_TRUE(s->data.is_null());
  EXPECT_TRUE(s->tags.empty());
}

TEST(JsonReader, WrongValuesGiveTheReaderTexts) {
  // A wrong kind gives "invalid type", while a number of the right kind that does not fit gives
  // "invalid value". So 65536 for a u16 is a bad value, but 2.0 for an i64 is a bad type even
  // though it is whole. Each text has one fault, so the order in which fields are checked does not
  // matter.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      // The record itself
      {"5", "invalid type: integer `5`, expected struct Sample"},
      {"-5", "invalid type: integer `-5`, expected struct Sample"},
      {"1.5", "invalid type: floating point `1.5`, expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
      {"true", "invalid type: boolean `true`, expected struct Sample"},
      {R"("x")", R"(invalid type: string "x", expected struct Sample)"},
      {"{}", "missing field `id`"},
      {R"({"ID":"a"})", "missing field `id`"},
      // Texts
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","note":false})", "invalid type: boolean `false`, expected a string"},
      // Booleans
      {R"({"id":"a","flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"a","flag":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"a","flag":[1]})", "invalid type: sequence, expected a boolean"},
      {R"({"id":"a","flag":{}})", "invalid type: map, expected a boolean"},
      {R"({"id":"a","flag":"say \"hi\" \\ now"})", R"(invalid type: string "say \"hi\" \\ now", expected a boolean)"},
      {R"({"id":"a","flag":"tab\there"})", R"(invalid type: string "tab\there", expected a boolean)"},
      // Integers
      {R"({"id":"a","count":2.0})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"id":"a","count":1e1})", "invalid type: floating point `10.0`, expected i64"},
      {R"({"id":"a","count":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"id":"a","count":1e-7})", "invalid type: floating point `0.0000001`, expected i64"},
      {R"({"id":"a","count":true})", "invalid type: boolean `true`, expected i64"},
      {R"({"id":"a","count":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"a","port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"id":"a","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"id":"a","revision":"3"})", R"(invalid type: string "3", expected i64)"},
      // Floating point
      {R"({"id":"a","rate":"x"})", R"(invalid type: string "x", expected f64)"},
      {R"({"id":"a","rate":null})", "invalid type: null, expected f64"},
      {R"({"id":"a","amount":[]})", "invalid type: sequence, expected f64"},
      // Lists
      {R"({"id":"a","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"id":"a","tags":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":"a","tags":["x",1]})", "invalid type: integer `1`, expected a string"},
      // Nested records
      {R"({"id":"a","inner":5})", "invalid type: integer `5`, expected struct Inner"},
      {R"({"id":"a","inner":{}})", "missing field `name`"},
      {R"({"id":"a","items":{"name":"x"}})", "invalid type: map, expected a sequence"},
      {R"({"id":"a","items":[{"name":"x"},3]})", "invalid type: integer `3`, expected struct Inner"},
      {R"({"id":"a","maybe":"m"})", R"(invalid type: string "m", expected struct Inner)"},
      // A custom reader
      {R"({"id":"a","upper":""})", R"(invalid value: string "", expected a non-empty string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_error(sample_reader(), c.text), c.error);
  }
}

TEST(JsonReader, ArraysReadByPosition) {
  // The shortest array that reads has two elements, because only the last field is defaulted. One
  // element leaves name unfilled, and four are more than the record has fields.
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"(["a","b"])", nullptr},
      {R"(["a",null,true])", nullptr},
      {"[]", "invalid length 0, expected struct Pair with 3 elements"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 3 elements"},
      {R"(["a","b",false,1])", "invalid length 4, expected fewer elements in array"},
      // An element's own fault is found before the length.
      {R"([1,"b",false,1])", "invalid type: integer `1`, expected a string"},
      {R"(["a","b",0])", "invalid type: integer `0`, expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Pair> pair = pair_reader().read(parsed(c.text));
    // The two outcomes need separate branches, since error() is meant for a failed result and the
    // expected text is null for a good one.
    if (c.error == nullptr) {
      EXPECT_TRUE(pair.has_value()) << pair.error().text();
    } else {
      ASSERT_FALSE(pair.has_value());
      EXPECT_EQ(pair.error().text(), c.error);
    }
  }
  Result<Pair> pair = pair_reader().read(parsed(R"(["a","b"])"));
  // Used without a check because the first case of the table has already read this same text.
  EXPECT_EQ(pair->name, "b");
  EXPECT_FALSE(pair->archived);
  // Needed only as an array element: absent from an object is fine.
  EXPECT_TRUE(pair_reader().read(parsed(R"({"id":"a"})")).has_value());
}

TEST(JsonReader, FromTextRepeatedKnownKeysFail) {
  // Here the record is read straight from text, so a second known key is still seen and refused.
  // It counts even when its value is null, as in the second case.
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","name":"x","name":null})", "duplicate field `name`"},
      {R"({"id":"a","x":1,"x":[2],"x":{}})", nullptr},  // unknown keys may repeat
      {R"(["a","b",false,1])", "invalid length 4, expected fewer elements in array"},
      {R"({"name":"x"})", "missing field `id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Pair> pair = pair_reader().read_text(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(pair.has_value()) << pair.error().text();
    } else {
      ASSERT_FALSE(pair.has_value());
      EXPECT_EQ(pair.error().text(), c.error);
    }
  }
  // Through a Value the last occurrence wins.
  EXPECT_EQ(pair_reader().read(parsed(R"({"id":"a","id":"b"})"))->id, "b");
  // Malformed text gives the parser's message.
  EXPECT_TRUE(pair_reader().read_text("{\"id\":").error().text().starts_with("parse error"));
}

TEST(JsonReader, FromTextDeepSkippedValuesReadButDeepReadValuesFail) {
  auto deep = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
  };
  // The record's object is level 1: a value under it may hold kMaxDepth - 2 more levels.
  Result<Sample> fits = sample_reader().read_text(R"({"id":"a","data":)" + deep(kMaxDepth - 2) + "}");
  // The object is one level and the arrays add kMaxDepth - 2, so the whole text is kMaxDepth - 1
  // deep, the most that is read.
  ASSERT_TRUE(fits.has_value()) << fits.error().text();
  // One more array brings the total to kMaxDepth, and the read fails although the text is well
  // formed.
  Result<Sample> too_deep = sample_reader().read_text(R"({"id":"a","data":)" + deep(kMaxDepth - 1) + "}");
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded");
  // Under a key the record does not know, any depth is skipped.
  Result<Sample> skipped = sample_reader().read_text(R"({"id":"a","other":)" + deep(5000) + "}");
  EXPECT_TRUE(skipped.has_value()) << skipped.error().text();
}

TEST(JsonReader, TextAndValueReadsAgree) {
  // The keys under data are out of order on purpose of the comparison below: both ways must end in
  // equal values whatever order the text has.
  const char* text = R"({"id":"a","tags":["t"],"data":{"b":1,"a":[null]},"items":[{"name":"x"}],"count":-1})";
  Result<Sample> from_text = sample_reader().read_text(text);
  Result<Sample> from_value = sample_reader().read(parsed(text));
  ASSERT_TRUE(from_text.has_value());
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_text->tags, from_value->tags);
  EXPECT_EQ(from_text->data, from_value->data);
  EXPECT_EQ(from_text->items, from_value->items);
  EXPECT_EQ(from_text->count, -1);
}

TEST(JsonArguments, RefusalsNameTheKeyAndTheCommand) {
  // A missing key and a null one are told apart: null is there, so it reaches the reader and gives
  // a type error. Names match by exact case, which makes Pair a missing key, and an array of
  // arguments has no keys at all.
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({})", "invalid args `pair` for command `update_pair`: command update_pair missing required key pair"},
      {R"([])", "invalid args `pair` for command `update_pair`: command update_pair missing required key pair"},
      {R"({"Pair":{"id":"a"}})",
       "invalid args `pair` for command `update_pair`: command update_pair missing required key pair"},
      {R"({"pair":null})", "invalid args `pair` for command `update_pair`: invalid type: null, expected struct Pair"},
      {R"({"pair":{"name":"x"}})", "invalid args `pair` for command `update_pair`: missing field `id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result<Pair> pair = argument(parsed(c.args), "update_pair", "pair", pair_reader());
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(pair.error().text(), c.error);
  }
  // The arguments are a Value, so the repeated id has become its last occurrence before the reader
  // sees it. The same record read by read_text would be refused.
  EXPECT_EQ(argument(parsed(R"({"pair":{"id":"a","id":"b"}})"), "update_pair", "pair", pair_reader())->id, "b");
}

TEST(JsonArguments, PlainArgumentsReadByType) {
  Value args = parsed(R"({"userId":"u1","includeArchived":true,"limit":5,"tagIds":["a"],"color":null,"bad":5})");
  EXPECT_EQ(argument<std::string>(args, "list_tags", "userId"), "u1");
  EXPECT_EQ(argument<bool>(args, "list_tags", "includeArchived"), true);
  EXPECT_EQ(argument<std::int64_t>(args, "list_tags", "limit"), 5);
  EXPECT_EQ(argument<std::vector<std::string>>(args, "list_tags", "tagIds"), std::vector<std::string>{"a"});
  // Optional: missing or null is none.
  EXPECT_EQ(argument<std::optional<std::string>>(args, "list_tags", "color"), std::nullopt);
  // An absent key gives no value here, while the same key asked for as a plain string is an error
  // that names the command.
  EXPECT_EQ(argument<std::optional<std::string>>(args, "list_tags", "absent"), std::nullopt);
  EXPECT_EQ(argument<std::optional<std::string>>(args, "list_tags", "userId"), "u1");
  EXPECT_EQ(argument<std::string>(args, "list_tags", "bad").error().text(),
            "invalid args `bad` for command `list_tags`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(argument<std::string>(args, "list_tags", "missing").error().text(),
            "invalid args `missing` for command `list_tags`: command list_tags missing required key missing");
  // Being optional excuses a missing or null argument only. A value of the wrong kind is still
  // refused, and the message names the inner type, a boolean.
  EXPECT_EQ(argument<std::optional<bool>>(args, "list_tags", "bad").error().text(),
            "invalid args `bad` for command `list_tags`: invalid type: integer `5`, expected a boolean");
}

TEST(JsonReader, LeadingStringMemberReadsOnlyAsFarAsItsMember) {
  // Only a member of the outermost object counts, so the id inside task is passed over and e2 is
  // found. The first match ends the search, which is why first wins here, while a Value would keep
  // second. A match that is not a string gives no result.
  struct Case {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"id":"e1","task":"t"})", "e1"},
      {R"({"task":{"id":"inner"},"id":"e2"})", "e2"},
      {R"({"id":"e3", broken after the member)", "e3"},  // the rest is not read
      {R"({"id":"first","id":"second"})", "first"},
      {R"({"id":5})", std::nullopt},
      {R"({"id":{"x":1}})", std::nullopt},
      {R"(["id","e4"])", std::nullopt},
      {R"({"task":"t")", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(leading_string_member(c.text, "id"), c.id);
  }
}

}  // namespace
}  // namespace th::json
