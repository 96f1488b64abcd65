// The writer's exact text forms: strings, numbers, values and the pretty layout.
#include "records/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace th::json {
namespace {

// append_string adds the quotes itself and appends to what is already there, so starting from an
// empty string gives exactly one JSON string.
std::string string_text(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

std::string double_text(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

TEST(JsonWriter, StringsAreEscapedExactly) {
  // Inputs with a NUL byte give their length, or the text would end there. The literal with \xff
  // is split so that the b after it is not read as another hex digit. A cut-off sequence such as
  // e2 82 is one piece and gives one U+FFFD, while the bytes of an overlong form or a surrogate
  // are replaced one by one.
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      // Escapes
      {"quote backslash tab U+0001", std::string("a\"b\\c\td\x01", 8), R"("a\"b\\c\td\u0001")"},
      {"short escapes", "\b\f\n\r", R"("\b\f\n\r")"},
      {"other controls as lower-case hex", std::string("\x00\x1f\x1b", 3), R"("\u0000\u001f\u001b")"},
      // Left unchanged
      {"solidus", "a/b", R"("a/b")"},
      {"delete", "\x7f", "\"\x7f\""},
      {"non-ASCII", "é Ж 日本 😀", "\"é Ж 日本 😀\""},
      // Invalid UTF-8: each maximal invalid piece becomes U+FFFD
      {"stray byte",
       "a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"truncated sequence", "\xe2\x82", "\"\xEF\xBF\xBD\""},
      {"truncated then ASCII", "\xe2\x82x", "\"\xEF\xBF\xBDx\""},
      {"overlong", "\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"lone continuation", "\x80", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(string_text(c.input), c.expected);
  }
}

// Long plain stretches are copied in blocks; whatever stands anywhere inside
// one must still be escaped or replaced exactly as on its own.
TEST(JsonWriter, ABytePlacedAnywhereInALongTextIsWrittenAsAlone) {
  struct Case {
    std::string piece;
    std::string written;
  } cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\n", "\\n"},
      {"\x7f", "\x7f"},
      {"\x20", " "},
      {"é", "é"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xe2\x82", "\xEF\xBF\xBD"},
  };
  // With 24 letters the piece is tried at 25 places, so it falls at the start, in the middle and
  // at the end of runs of many lengths.
  const std::string plain = "abcdefghijklmnopqrstuvwx";
  for (const Case& c : cases) {
    // The last round, at equal to the length, puts the piece after all the letters. There the
    // cut-off sequence meets the end of the text and not a following letter.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      SCOPED_TRACE(testing::Message() << "piece " << c.written << " at " << at);
      const std::string input = plain.substr(0, at) + c.piece + plain.substr(at);
      EXPECT_EQ(string_text(input), "\"" + plain.substr(0, at) + c.written + plain.substr(at) + "\"");
    }
  }
}

TEST(JsonWriter, KeysOfEveryKindKeepTheirCommasAndEscapes) {
  const std::string long_key(80, 'k');
  Writer w;
  // The 80-letter key is long enough to take the path for long plain stretches, and the empty key
  // shows that the comma depends on the position of the member and not on its name.
  w.begin_object().key("plain").integer(1).key("a\"b").integer(2).key(long_key).integer(3).key("").integer(4);
  w.key("list").begin_array().begin_object().key("x").null().end_object().end_array().end_object();
  EXPECT_EQ(w.take(), "{\"plain\":1,\"a\\\"b\":2,\"" + long_key + "\":3,\"\":4,\"list\":[{\"x\":null}]}");
}

TEST(JsonWriter, DoublesHaveTheShortestFormWithFractionOrExponent) {
  // The table holds both sides of each switch of form: 1e-5 is written out and 1e-6 is not, 1e15
  // is written out and 1e16 is not. A whole number gets .0 so that it reads back as a float. In
  // the last case the nearest double is 1234567890123456.75, and the shorter form ending in .8
  // reads back to it.
  struct Case {
    double input;
    const char* expected;
  } cases[] = {
      {1.0, "1.0"},
      {2.0, "2.0"},
      {1500.0, "1500.0"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-5, "0.00001"},
      {0.000123, "0.000123"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {-1e100, "-1e100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1234567890123456.7, "1234567890123456.8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(double_text(c.input), c.expected);
    // The form reads back as the same value.
    Result<Value> back = parse(double_text(c.input));
    ASSERT_TRUE(back.has_value());
    // Zero and minus zero compare equal here, so the sign of -0.0 is checked only by the text
    // comparison above.
    EXPECT_EQ(back->get<double>(), c.input);
  }
}

TEST(JsonWriter, NonFiniteDoublesAreNull) {
  // JSON has no form for these values, so null takes their place and the text stays valid.
  EXPECT_EQ(double_text(std::nan("")), "null");
  EXPECT_EQ(double_text(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(double_text(-std::numeric_limits<double>::infinity()), "null");
  Writer w;
  // The optional does hold a value, which is not a number, so this null comes from the value and
  // not from an empty optional.
  w.begin_object().key("a").optional_floating(std::numeric_limits<double>::quiet_NaN()).end_object();
  EXPECT_EQ(w.text(), R"({"a":null})");
}

TEST(JsonWriter, IntegersArePlain) {
  std::string out;
  // The smallest signed value has no positive counterpart in 64 bits, so code that negates it
  // before writing the digits would overflow.
  append_integer(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  append_unsigned(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  append_integer(out, 0);
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 0");
}

TEST(JsonWriter, RecordsKeepFieldOrder) {
  // An empty optional writes null and keeps its key, so a record has the same members whatever its
  // values. The raw text counts as an element too and gets its comma, which gives [{},[1]].
  Writer w;
  w.begin_object()
      .key("id")
      .string("c1")
      .key("name")
      .string("Acme")
      .key("color")
      .optional_string(std::nullopt)
      .key("archived")
      .boolean(false)
      .key("tags")
      .strings({})
      .key("list")
      .strings({"a", "b"})
      .key("n")
      .optional_integer(-3)
      .key("nested")
      .begin_array()
      .begin_object()
      .end_object()
      .raw("[1]")
      .end_array()
      .end_object();
  EXPECT_EQ(
      w.text(),
      R"({"id":"c1","name":"Acme","color":null,"archived":false,"tags":[],"list":["a","b"],"n":-3,"nested":[{},[1]]})");
}

TEST(JsonWriter, ValuesHaveSortedKeysAtEveryDepth) {
  // The library turns a braced list into an object when each element is a pair that starts with a
  // string, and into an array otherwise. Keys sort by their bytes and not by alphabet: Z is 5A,
  // the underscore 5F, a is 61, and é starts with C3.
  Value value = {{"b", 1},
                 {"a", {{"d", {1, 2.5, "x", nullptr, true}}, {"c", Value::object()}}},
                 {"Z", -1},
                 {"é", Value::array()},
                 {"_", 1e-7}};
  EXPECT_EQ(write(value), R"({"Z":-1,"_":1e-7,"a":{"c":{},"d":[1,2.5,"x",null,true]},"b":1,"é":[]})");
  // A value inside a record goes out sorted too.
  Writer w;
  // Only the value is sorted, x before y. The record around it keeps the order of the calls, so z
  // stays before a.
  w.begin_object().key("z").value(Value{{"y", 1}, {"x", 2}}).key("a").null().end_object();
  EXPECT_EQ(w.text(), R"({"z":{"x":2,"y":1},"a":null})");
}

TEST(JsonWriter, PrettyFormPutsEachMemberOnItsOwnLine) {
  Value value = {{"a", Value::array()}, {"b", Value::object()}, {"c", {1, 2}}, {"d", {{"e", "x"}}}};
  // Empty containers stay on one line; the others put each element on its own line, two spaces
  // deeper per level.
  EXPECT_EQ(write_pretty(value),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"d\": {\n"
            "    \"e\": \"x\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_pretty(Value("x")), "\"x\"");
}

TEST(JsonWriter, PrettyWriterKeepsFieldOrder) {
  Writer w(Layout::pretty, 2);
  // The keys are not in alphabetical order, so sorting them would show. The integer 2 passed to
  // floating still comes out as 2.0.
  w.begin_object()
      .key("server_url")
      .string("")
      .key("export_columns")
      .strings({"user", "email"})
      .key("empty")
      .strings({})
      .key("rate")
      .floating(2)
      .end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"server_url\": \"\",\n"
            "  \"export_columns\": [\n"
            "    \"user\",\n"
            "    \"email\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"rate\": 2.0\n"
            "}");
}

TEST(JsonWriter, InvalidUtf8InKeysIsReplacedToo) {
  Value value;
  // Indexing a null Value with a key turns it into an object, so no object has to be made first.
  value["k\xff"] = "v\xfe";
  EXPECT_EQ(write(value), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
  // The same replacement as in the writer, but on the bare text: no quotes are added.
  EXPECT_EQ(valid_utf8("ok\xc3"), "ok\xEF\xBF\xBD");
}

TEST(JsonWriter, SortedWriterGivesTheValuesTextWithoutTheValue) {
  // A record in field order, nested objects and arrays, and a value among the
  // members: the same text as the value would write.
  Writer w(Layout::compact, 2, KeyOrder::sorted);
  // The keys are given as zeta, alpha, mid, beta, a_b and must come out as a_b, alpha, beta, mid,
  // zeta. The underscore, 5F, sorts before the l in alpha, 6C.
  w.begin_object().key("zeta").integer(1).key("alpha").begin_array();
  // The string holds a comma and a quote, so members cannot be told apart by looking for those
  // characters alone. The elements of the array keep their order, and only members of objects are
  // moved.
  w.begin_object().key("b").string("x,\"y").key("a").null().end_object();
  w.integer(2).end_array();
  w.key("mid").value(Value{{"q", 1}, {"p", Value{{"y", 1}, {"x", 2}}}});
  w.key("beta").boolean(true).key("a_b").begin_object().end_object();
  w.end_object();
  const std::string text = w.take();
  EXPECT_EQ(text,
            R"({"a_b":{},"alpha":[{"a":null,"b":"x,\"y"},2],"beta":true,"mid":{"p":{"x":2,"y":1},"q":1},"zeta":1})");
  // Parsing and writing again goes through a sorted Value, so an unchanged text proves that both
  // ways agree.
  EXPECT_EQ(write(*parse(text)), text);
}

}  // namespace
}  // namespace th::json
