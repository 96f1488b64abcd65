// The parser boundary: results for good text, clear errors for bad text, the depth cap.
#include "records/json/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace th::json {
namespace {

// Puts no value inside the brackets, so the innermost array is empty and depth counts it too: a
// depth of 2 gives [[]].
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonParse, ReadsValuesAndKeepsTheLastOfRepeatedKeys) {
  Result<Value> value = parse(R"( {"id":"a","n":[1,-2,2.5,true,null],"id":"b","s":"\u00e9\n"} )");
  ASSERT_TRUE(value.has_value()) << value.error().text();
  EXPECT_EQ((*value)["id"], "b");
  EXPECT_EQ(write(*value), R"({"id":"b","n":[1,-2,2.5,true,null],"s":"é\n"})");
}

TEST(JsonParse, MalformedTextGivesAnErrorNamingThePlace) {
  struct Case {
    const char* name;
    std::string text;
    const char* contains;
  } cases[] = {
      {"empty", "", "parse error at line 1, column 1"},
      {"white space only", "  \n", "parse error at line 2, column 1"},
      {"unclosed object", "{\"a\":1", "parse error at line 1"},
      {"trailing comma", "[1,]", "parse error at line 1, column 4"},
      {"bad literal", "tru", "parse error at line 1"},
      {"second document", "{} {}", "parse error at line 1, column 4"},
      {"invalid UTF-8 in a string", "\"a\xff\"", "ill-formed UTF-8"},
      {"number overflow", "1e400", "number overflow parsing '1e400'"},
      {"unescaped control", "\"a\x01\"", "parse error at line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> value = parse(c.text);
    ASSERT_FALSE(value.has_value());
    // Looks for a part of the message only, so a case can pin the line alone where the column is
    // not its point.
    EXPECT_NE(value.error().text().find(c.contains), std::string::npos) << value.error().text();
  }
}

TEST(JsonParse, NestingStopsBelowTheCap) {
  // The cap itself is already too deep: kMaxDepth - 1 nested arrays are the most that parse.
  EXPECT_TRUE(parse(nested_arrays(kMaxDepth - 1)).has_value());
  Result<Value> too_deep = parse(nested_arrays(kMaxDepth));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded");
  // Objects count the same as arrays.
  std::string objects;
  for (int i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  // The number 1 in the middle adds no level, so the text holds exactly kMaxDepth nested objects.
  objects += "1" + std::string(kMaxDepth, '}');
  EXPECT_EQ(parse(objects).error().text(), "recursion limit exceeded");
}

TEST(JsonParse, HugeNestingIsRefusedWithoutCrashing) {
  std::string text(1'000'000, '[');
  // None of the arrays is closed, yet the error is the depth one: the cap is met long before the
  // end of the text.
  Result<Value> value = parse(text);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().text(), "recursion limit exceeded");
}

}  // namespace
}  // namespace th::json
