// Our parser beside nlohmann's: the same events, offsets, values and failures over good and bad texts.
#include "records/json/detail/json_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/json/json.hpp"
#include "records/json/json_reader.hpp"
#include "records/tests/json_oracle.hpp"

namespace th::json {
namespace {

using namespace std::string_literals;

// The inner text goes between the last opening and the first closing bracket, so nested(2, "1")
// gives [[1]]. It may be malformed on purpose, as in nested(200, "1,"), where a comma stands
// before a closing bracket.
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Texts that parse.
const std::vector<std::string>& good_texts() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference and the tests share one list. A text added here must parse with both parsers, since
  // the tests below run the whole list through each of them.
  static const std::vector<std::string> texts = {
      // Numbers at the edges of each kind.
      "0",
      "-0",
      "1",
      "-1",
      "0.0",
      "-0.0",
      "1.5",
      "-1.5e-7",
      "1.5e-7",
      "1E5",
      "1e+5",
      "1e-5",
      "0e0",
      "-0E-0",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "99999999999999999999",
      "1e-400",
      "-1e-400",
      "4.9e-324",
      "2.4703282292062328e-324",
      "2.2250738585072011e-308",
      "1.7976931348623157e308",
      "0.1",
      "3.141592653589793238462643383279502884197",
      "0." + std::string(400, '0') + "1",
      "1" + std::string(300, '0'),
      // Strings: every escape, each UTF-8 length, views and copies.
      R"("")",
      R"("abc")",
      R"("\" \\ \/ \b \f \n \r \t")",
      R"("\u0000")",
      R"("\u00e9\u20AC\uFFFF")",
      R"("\ud83d\ude00")",
      R"("\uD83D\uDE00 and \uDBFF\uDFFF")",
      "\"\xC3\xA9\"",
      "\"\xE2\x82\xAC\"",
      "\"\xF0\x9F\x98\x80\"",
      "\"\xF4\x8F\xBF\xBF\"",
      "\"\xEF\xBF\xBF\xED\x9F\xBF\"",
      "\"\x7F\"",
      "\"a long plain string that runs past sixteen bytes\"",
      R"("escapes \n past the first block \t and again at the end\\")",
      "\"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, \\\"quoted\\\"\"",
      // Literals and white space.
      "true",
      "false",
      "null",
      " true ",
      "\t\n\r null \n",
      // Containers.
      "[]",
      "{}",
      "[1,2,3]",
      R"({"a":1,"b":[true,false,null],"c":{}})",
      "[[],[[]],{}]",
      R"({"a":1,"a":2})",
      "{ \"a\" : [ 1 , 2 ] , \"b\" : { } }\n",
      R"({"k\u00e9y":"v","plain key":"\u0041"})",
      R"([{"id":"e1","start":"2025-01-01T09:00:00+00:00","duration":3600,"tags":["a","b"],"billable":true}])",
      // A leading byte-order mark.
      "\xEF\xBB\xBF{}",
      "\xEF\xBB\xBF \"x\"",
      nested(127),
      nested(300, "1"),
  };
  return texts;
}

// Texts that do not: each kind of failure, at the start, inside and at the end.
const std::vector<std::string>& bad_texts() {
  // A text with a NUL byte needs the s suffix, as in "a\0b"s, because building a string from a
  // plain literal would stop at the NUL. Here the NUL stands inside a string; one between tokens
  // belongs in ANulByteBetweenTokensIsAStrayByte, as the two parsers differ there and the corpus
  // test would fail.
  static const std::vector<std::string> texts = {
      // Nothing there.
      "",
      " ",
      "  \n",
      "\n\n  ",
      // Byte-order marks.
      "\xEF",
      "\xEF\xBB",
      "\xEF\xBB\n",
      "\xEF\xBB\xBE{}",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",
      // Words.
      "tru",
      "trux",
      "nul",
      "nulll",
      "falsE",
      "t",
      "True",
      "NaN",
      "Infinity",
      "-Infinity",
      "undefined",
      "[tru",
      R"({"applied":[trux]})",
      "\xC3\xA9",
      "[\xC3\xA9]",
      // Numbers.
      "-",
      "--1",
      "+1",
      "01",
      "-01",
      "1.",
      "1.e5",
      ".5",
      "1e",
      "1e+",
      "1e-",
      "1E+x",
      "0x10",
      "1.5.5",
      "1e5e5",
      "- 1",
      "1 2",
      "[1 2]",
      "1e400",
      "-1e400",
      "1.7976931348623159e308",
      "1" + std::string(400, '0'),
      "[1e400\n]",
      R"({"a":1e400})",
      "[-",
      "[1.",
      "[1e",
      "[1e+",
      // Strings.
      "\"",
      "\"abc",
      "\"a\\",
      R"("\x")",
      R"("\u12")",
      R"("\u12G4")",
      "\"\\u",
      "\"\\u00",
      R"("\ud800")",
      R"("\ud800x")",
      "\"\\ud800\\",
      "\"\\ud800\\u",
      R"("\ud800\u0041")",
      R"("\udc00")",
      R"("\ud800\udbff")",
      R"("\ud800\u12")",
      R"("\uDFFF")",
      "\"a\nb\"",
      "\"a\tb\"",
      "\"\x01\"",
      "\"\x1F\"",
      "\"a\0b\""s,
      "\"\x80\"",
      "\"\xC0\x80\"",
      "\"\xC1\xBF\"",
      "\"\xE0\x80\x80\"",
      "\"\xE0\x9F\xBF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF0\x80\x80\x80\"",
      "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xFF\"",
      "\"\xC3\"",
      "\"\xE2\x82\"",
      "\"\xF0\x9F\x98\"",
      "\"\xF0\x9F",
      "\"\xE2\x82",
      "\"\xC3",
      "\"\xE2\x82\xAC\xE2\x28\xA1\"",
      "\"a long plain string that runs past sixteen bytes \x01\"",
      "\"a long plain string that runs past sixteen bytes",
      "\"a long plain string with an escape \\q\"",
      // Structure.
      "[",
      "[1",
      "[1,",
      "[1,]",
      "[,1]",
      "[1,,2]",
      "]",
      "}",
      "{",
      R"({"a")",
      R"({"a":)",
      R"({"a":1)",
      R"({"a":1,)",
      R"({"a":1,})",
      "{,}",
      "{1:2}",
      R"({"a" 1})",
      R"({"a":1 "b":2})",
      R"({"a":1])",
      "[1}",
      "{} {}",
      "{}x",
      "[]]",
      "1 x",
      ":",
      ",",
      R"({"a"::1})",
      "{'a':1}",
      "[1]/*c*/",
      "// c\n1",
      "[1,\n2,\n x]",
      "{\n\"a\":\n1\n,\n}",
      "{1\n:2}",
      "[1\n x]",
      "1\n2",
      R"(["a" x])",
      "{\"a\"\n x}",
      R"("abc" "def")",
      "[\"a\",\x02]",
      "\t\n[\x01]",
      R"({"applied":["a",]})",
      "{\n\"applied\" []}",
      R"({"applied":[] "rejected":[]})",
      R"({"a":[1,{"b":})",
      "[\"x\",tx]",
      "{\"a\":\"b\"x}",
      "{\"a\":tru}",
      "[1,2,3,",
      "{\"\xFF\":1}",
      "{\"a\\q\":1}",
      "[\"\\u",
      nested(200, "1,"),
  };
  return texts;
}

TEST(JsonParser, MatchesTheOldParserOnEveryTextOfTheCorpus) {
  // Iterates over pointers so that the braced list does not copy the two vectors.
  for (const auto* texts : {&good_texts(), &bad_texts()}) {
    for (const std::string& text : *texts) {
      // Some texts hold invalid UTF-8, on which a default dump throws. The replace handler avoids
      // that, and the true argument escapes everything outside ASCII, so the trace stays
      // printable.
      SCOPED_TRACE(Value(text).dump(-1, ' ', true, Value::error_handler_t::replace));
      const oracle::Comparison both = oracle::compare(text);
      // A text on which the parsers are known to differ has no place in the corpus. Stopping here
      // keeps such a text from being reported as a plain mismatch.
      ASSERT_FALSE(both.known_difference);
      EXPECT_EQ(both.ours, both.theirs);
    }
  }
}

TEST(JsonParser, GoodTextsParseAndBadOnesFailAsTheOldParserSays) {
  for (const std::string& text : good_texts()) {
    SCOPED_TRACE(Value(text).dump(-1, ' ', true, Value::error_handler_t::replace));
    if (text.starts_with(std::string(kMaxDepth, '['))) continue;  // past our tree's depth cap
    Result<Value> ours = parse(text);
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(ours.has_value()) << ours.error().text();
    // Value::parse throws on text it refuses, so a wrongly listed text would end this test with an
    // exception and not with a failed comparison.
    const Value theirs = Value::parse(text);
    EXPECT_EQ(*ours, theirs);
    EXPECT_EQ(ours->dump(), theirs.dump());  // tells -0.0 from 0.0 and each number kind
  }
  for (const std::string& text : bad_texts()) {
    SCOPED_TRACE(Value(text).dump(-1, ' ', true, Value::error_handler_t::replace));
    EXPECT_FALSE(parse(text).has_value());
    // Confirms that the text really is bad by the library's own measure. accept returns false
    // where parse would throw, so the loop goes on to the next text.
    EXPECT_FALSE(Value::accept(text));
  }
}

// The text tree written out as the recording sink writes the events.
void walk(Node node, std::string& out) {
  // Writes a place plus one, so place 1 comes out as @2. Keys, scalars and closing brackets go
  // through it, while an opening bracket is written below without the added one. The optional is
  // read unchecked, so each node walked must have its place.
  auto at = [](std::optional<std::size_t> place) { return " @" + std::to_string(*place + 1) + "\n"; };
  switch (node.kind()) {
    case Kind::array:
    case Kind::object: {
      const bool object = node.kind() == Kind::object;
      out += std::string(object ? "{" : "[") + " @" + std::to_string(*node.place()) + "\n";  // the bracket itself
      std::size_t index = 0;
      if (object) {
        (void)node.for_each_member([&](std::string_view key, Node value) -> Status {
          // The index goes up by one per visited member, in step with the order of the visit.
          // Places are therefore looked up by position and not by name, which keeps both members
          // of {"a":1,"a":2} apart.
          out += "key " + Value(std::string(key)).dump() + at(node.key_place(index++));
          // Recursion writes the whole value before the next key, which gives the order of the
          // parser's events. The test that calls this leaves out texts at the depth cap, so the
          // recursion stays shallow.
          walk(value, out);
          return {};
        });
      } else {
        (void)node.for_each_element([&](std::size_t, Node element) -> Status {
          walk(element, out);
          return {};
        });
      }
      // Written after all the children, so an empty container still gives two lines, one for the
      // opening and one for the close.
      out += "close" + at(node.closing_place());
      return;
    }
    // The type name alone does not tell an integer from a float, as both are "number" to the
    // library. The dump next to it does, since a float is written with a fraction or an exponent.
    default: out += std::string(node.scalar().type_name()) + " " + node.scalar().dump() + at(node.place());
  }
}

TEST(JsonParser, TheTextTreeHoldsEveryEventInOrderWithItsPlace) {
  for (const std::string& text : good_texts()) {
    SCOPED_TRACE(Value(text).dump(-1, ' ', true, Value::error_handler_t::replace));
    if (text.starts_with(std::string(kMaxDepth, '['))) continue;  // kept as a truncated node
    Result<TextDocument> document = TextDocument::parse(text);
    ASSERT_TRUE(document.has_value()) << document.error().text();
    std::string tree;
    walk(document->root(), tree);
    // The walk writes events only. The recording ends with "ok" for a text that was read to its
    // end, so that word is added before the two are compared.
    EXPECT_EQ(tree + "ok", oracle::compare(text).theirs);
  }
}

TEST(JsonParser, NumbersKeepTheirKindAndValue) {
  // The dump column is the library's own form, not the one of our writer: 1.5e-7 appears here as
  // 1.5e-07. 18446744073709551615 is the largest unsigned 64-bit value, so one more becomes a
  // float, and so does one below the smallest signed value. The text -0 is an integer and loses
  // its sign, while -0.0 keeps it.
  struct Case {
    const char* text;
    Value::value_t kind;
    std::string dump;
  } cases[] = {
      {"-0", Value::value_t::number_integer, "0"},
      {"0", Value::value_t::number_unsigned, "0"},
      {"-0.0", Value::value_t::number_float, "-0.0"},
      {"18446744073709551615", Value::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Value::value_t::number_float, "1.8446744073709552e+19"},
      {"-9223372036854775808", Value::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Value::value_t::number_float, "-9.223372036854776e+18"},
      {"1.5e-7", Value::value_t::number_float, "1.5e-07"},
      {"1e-400", Value::value_t::number_float, "0.0"},
      {"4.9e-324", Value::value_t::number_float, "5e-324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Value> value = parse(c.text);
    ASSERT_TRUE(value.has_value()) << value.error().text();
    // The kind is checked apart from the text, because signed and unsigned zero both dump as 0.
    EXPECT_EQ(value->type(), c.kind);
    EXPECT_EQ(value->dump(), c.dump);
  }
}

TEST(JsonParser, StoppingSinksStopWhereTheOldParserDid) {
  // Refused containers at the depth cap, with the sink's message and place.
  for (const std::string& text : {nested(kMaxDepth - 1), nested(kMaxDepth), nested(kMaxDepth + 5, "1"),
                                  std::string(kMaxDepth, '[') + "{\"a\":1}"}) {
    // The size is enough to name the text, as these are long runs of brackets that differ in
    // length.
    SCOPED_TRACE(text.size());
    const oracle::Comparison both = oracle::compare(text, kMaxDepth);
    EXPECT_EQ(both.ours, both.theirs);
  }
  // A sink that stops after a number of events, without a message.
  const std::string text = R"({"a":[1,-2,3.5,"x",true,null,{"b":[]}],"c":"d"} )";
  // The text gives 18 events, so a limit of up to 14 falls before its end. The first 14 already
  // hold each kind: the thirteenth closes the empty array under b and the fourteenth closes the
  // object around it.
  for (int events = 1; events <= 14; ++events) {
    SCOPED_TRACE(events);
    const oracle::Comparison both = oracle::compare(text, 0, events);
    EXPECT_EQ(both.ours, both.theirs);
  }
}

TEST(JsonParser, ANulByteBetweenTokensIsAStrayByte) {
  // The old parser took a NUL for the end of the text and let anything follow a whole value.
  struct Case {
    // Must be a std::string built with the s suffix. As a plain character pointer the text would
    // end at its NUL, and the case would test nothing.
    std::string text;
    // The column is the NUL's own place counted from one, so "1\0" gives column 2. The words about
    // the end of input appear only in the first two cases, where a whole value stands before the
    // NUL.
    const char* message;
  } cases[] = {
      {"1\0"s,
       "parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: "
       "'1<U+0000>'; expected end of input"},
      {"{}\0{\"more\":1}"s,
       "parse error at line 1, column 3: syntax error while parsing value - invalid literal; "
       "last read: '{}<U+0000>'; expected end of input"},
      {"[1,\0]"s,
       "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: "
       "'1,<U+0000>'"},
      {"\0"s,
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
       "'<U+0000>'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result<Value> value = parse(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().text(), c.message);
    // The comparison has to flag these texts as a known difference; the corpus test relies on that
    // flag to keep them out.
    EXPECT_TRUE(oracle::compare(c.text).known_difference);
  }
  // The reader names it as any stray byte.
  EXPECT_FALSE(TextDocument::parse("{}\0"s).has_value());
  // Reads what the failed parse just above left behind, so no other text may be parsed in between.
  // The offset counts from zero: the NUL after {} is at 2, where the parser's message says column
  // 3.
  EXPECT_EQ(last_text_failure().syntax, "trailing characters");
  EXPECT_EQ(last_text_failure().offset, 2u);
}

TEST(JsonParser, StringsWithAndWithoutEscapesReachTheSinkWhole) {
  // A view of the text for plain strings, the scratch copy for escaped ones:
  // consecutive strings must not share or keep each other's text.
  Result<Value> value = parse(R"(["plain","with \"escape\"","second \u00e9scape","plain again",{"k\ney":"v"}])");
  // The input alternates plain and escaped strings and ends with an escaped key, so text left over
  // from one string would show up in the next.
  ASSERT_TRUE(value.has_value()) << value.error().text();
  EXPECT_EQ(write(*value), R"(["plain","with \"escape\"","second éscape","plain again",{"k\ney":"v"}])");
}

}  // namespace
}  // namespace th::json
