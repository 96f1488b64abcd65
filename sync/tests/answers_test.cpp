// Reading server answers: records through the records' readers, the reader's messages with their place, broken bodies.
#include "sync/answers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace th::sync {
namespace {

// Pins down what the reader makes of a server answer, to the exact error text with the line and
// column it stopped at. The helper parses one body as the record type its caller names and folds
// the result into a single string, "ok" or the error's text, so bodies that read and bodies that
// fail can sit in one table. The table and the nesting test go through this helper. The last two
// tests look at what it hides: how a faulty transfer is worded by read_json_answer, and the field
// values of a record that reads. The tests share no state.
template <AnswerRecord T>
std::string outcome(std::string_view body) {
  auto read = read_json_text<T>(body);
  return read ? std::string("ok") : read.error().text();
}

using records::NotificationList;
using records::OnlineTokenResponse;
using records::PullResponse;
using records::PushResponse;
using records::RefreshResponse;
using records::WorkspaceList;

// Texts are compared whole, so a change of wording or of a counted column fails a row. Columns
// start at 1 within a line, and 0 means nothing of it was read. In {"applied":["a",]} the trailing
// comma is noticed at the bracket after it, column 17. A missing key is only known once its object
// closes, so the error points at that closing brace: column 49 for the empty nested user, column
// 39 for the outer object that lacks access_token.
TEST(AnswerReaderTest, MessagesAndPositions) {
  struct Case {
    const char* name;
    // The record type is fixed inside the closure, which lets rows for different records share one
    // array.
    std::function<std::string()> read;
    // The full string outcome() must give: "ok", or the message with its prefix and its place.
    std::string expected;
  } cases[] = {
      // Bodies that read.
      {"empty object as a pull page", [] { return outcome<PullResponse>("{}"); }, "ok"},
      {"white space around",
       [] { return outcome<RefreshResponse>(" {\"access_token\":\"a\",\"refresh_token\":\"r\"}\n"); }, "ok"},
      {"unknown keys skipped, repeated and nested",
       [] { return outcome<WorkspaceList>(R"({"x":1,"x":{"y":[1,{"z":null}]},"workspaces":[]})"); }, "ok"},
      {"array form", [] { return outcome<RefreshResponse>(R"(["a","r"])"); }, "ok"},
      {"empty array as a push answer", [] { return outcome<PushResponse>("[]"); }, "ok"},
      // Syntax, with the place the reader stopped at.
      {"empty body", [] { return outcome<PullResponse>(""); },
       "Failed to read JSON: EOF while parsing a value at line 1 column 0"},
      {"white space only", [] { return outcome<PullResponse>(" \n "); },
       "Failed to read JSON: EOF while parsing a value at line 2 column 1"},
      {"a second document", [] { return outcome<PullResponse>("{} {}"); },
       "Failed to read JSON: trailing characters at line 1 column 4"},
      {"trailing comma", [] { return outcome<PushResponse>(R"({"applied":["a",]})"); },
       "Failed to read JSON: trailing comma at line 1 column 17"},
      {"missing colon", [] { return outcome<PushResponse>("{\n\"applied\" []}"); },
       "Failed to read JSON: expected `:` at line 2 column 11"},
      {"cut inside an object", [] { return outcome<PushResponse>(R"({"applied":[])"); },
       "Failed to read JSON: EOF while parsing an object at line 1 column 13"},
      {"cut inside a string", [] { return outcome<PushResponse>(R"({"appl)"); },
       "Failed to read JSON: EOF while parsing a string at line 1 column 6"},
      {"no value", [] { return outcome<PushResponse>(R"({"applied":})"); },
       "Failed to read JSON: expected value at line 1 column 12"},
      {"a word cut at the end", [] { return outcome<PushResponse>(R"({"applied":[tru)"); },
       "Failed to read JSON: EOF while parsing a value at line 1 column 15"},
      {"a misspelt word", [] { return outcome<PushResponse>(R"({"applied":[trux]})"); },
       "Failed to read JSON: expected ident at line 1 column 16"},
      {"no comma between members", [] { return outcome<PushResponse>(R"({"applied":[] "rejected":[]})"); },
       "Failed to read JSON: expected `,` or `}` at line 1 column 15"},
      {"no comma between elements", [] { return outcome<PushResponse>(R"({"applied":["a" "b"]})"); },
       "Failed to read JSON: expected `,` or `]` at line 1 column 17"},
      {"a key that is no string", [] { return outcome<PushResponse>(R"({1:2})"); },
       "Failed to read JSON: key must be a string at line 1 column 2"},
      {"a raw control character", [] { return outcome<PushResponse>("{\"applied\":[\"a\x01\"]}"); },
       "Failed to read JSON: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
      {"an unknown escape", [] { return outcome<PushResponse>(R"({"applied":["\q"]})"); },
       "Failed to read JSON: invalid escape at line 1 column 15"},
      {"cut after an opening bracket", [] { return outcome<PushResponse>(R"({"applied":[)"); },
       "Failed to read JSON: EOF while parsing a list at line 1 column 12"},
      {"cut after a comma between members", [] { return outcome<PushResponse>(R"({"applied":[],)"); },
       "Failed to read JSON: EOF while parsing a value at line 1 column 14"},
      // Records, with the place the record failed at.
      {"first required key of a sign-in answer", [] { return outcome<OnlineTokenResponse>("{}"); },
       "Failed to read JSON: missing field `access_token` at line 1 column 2"},
      {"missing token beside a nested user",
       [] { return outcome<OnlineTokenResponse>(R"({"refresh_token":"r","user":{"id":"u"}})"); },
       "Failed to read JSON: missing field `access_token` at line 1 column 39"},
      {"missing id of the nested user",
       [] { return outcome<OnlineTokenResponse>(R"({"access_token":"a","refresh_token":"r","user":{}})"); },
       "Failed to read JSON: missing field `id` at line 1 column 49"},
      {"null login",
       [] {
         // The login's null fills columns 66 to 69, and the error is placed at its last letter.
         // Unlike the user's timezone, which may be null, login must be a string.
         return outcome<OnlineTokenResponse>(
             R"({"access_token":"a","refresh_token":"r","user":{"id":"u","login":null}})");
       },
       "Failed to read JSON: invalid type: null, expected a string at line 1 column 69"},
      {"an optional null before the wrong one",
       [] { return outcome<WorkspaceList>(R"({"workspaces":[{"color":null,"is_personal":1}]})"); },
       "Failed to read JSON: invalid type: integer `1`, expected a boolean at line 1 column 44"},
      {"a record error on a later line",
       [] { return outcome<RefreshResponse>("{\n\"access_token\":\"a\",\n\"refresh_token\":5}"); },
       "Failed to read JSON: invalid type: integer `5`, expected a string at line 3 column 17"},
      {"a number that ends the body", [] { return outcome<WorkspaceList>(" 25"); },
       "Failed to read JSON: invalid type: integer `25`, expected struct W at line 1 column 3"},
      {"a known key twice", [] { return outcome<RefreshResponse>(R"({"access_token":"a","access_token":"b"})"); },
       "Failed to read JSON: duplicate field `access_token` at line 1 column 34"},
      {"array form too short", [] { return outcome<RefreshResponse>(R"(["a"])"); },
       "Failed to read JSON: invalid length 1, expected struct RefreshResponse with 2 elements at line 1 column 5"},
      {"array form too long", [] { return outcome<RefreshResponse>(R"(["a","r","x"])"); },
       "Failed to read JSON: invalid length 3, expected fewer elements in array at line 1 column 13"},
      {"null where a record stands", [] { return outcome<WorkspaceList>("null"); },
       "Failed to read JSON: invalid type: null, expected struct W at line 1 column 4"},
      {"a pull entry without id",
       [] { return outcome<PullResponse>(R"({"time_entries":[{"start_time":"2025-01-01T00:00:00+00:00"}]})"); },
       "Failed to read JSON: missing field `id` at line 1 column 59"},
      {"settings as a single object", [] { return outcome<PullResponse>(R"({"user_settings":{}})"); },
       "Failed to read JSON: invalid type: map, expected a sequence at line 1 column 18"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every row that differs, and the trace
  // tells which row it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(), c.expected);
  }
}

// The same deep value is put under two keys of a notification. Under data it is read and must hit
// the limit; under other, a key the record does not know, it is skipped and the body still reads.
// A reader that counted depth while skipping would turn down answers merely because the server
// added a deeply nested key.
TEST(AnswerReaderTest, NestingLimitAppliesOnlyToValuesThatAreRead) {
  std::string deep;
  // Opening and closing brackets are added in equal number, so the value is valid JSON and depth
  // is the only thing that can be refused.
  for (int i = 0; i < 130; ++i) deep += "[";
  for (int i = 0; i < 130; ++i) deep += "]";
  // The outer object, the list and the notification add three levels, so the innermost bracket
  // lies 133 deep.
  const std::string read_deep = R"({"notifications":[{"id":"n","data":)" + deep + "}]}";
  const std::string skipped_deep = R"({"notifications":[{"id":"n","other":)" + deep + "}]}";
  // Only the start of the message is compared, which leaves the column where the limit strikes
  // open.
  EXPECT_TRUE(
      outcome<NotificationList>(read_deep).starts_with("Failed to read JSON: recursion limit exceeded at line 1"))
      << outcome<NotificationList>(read_deep);
  EXPECT_EQ(outcome<NotificationList>(skipped_deep), "ok");
}

// The body stops inside a key, so parsing it would give an end-of-text error with a line and
// column. The transfer's own error text is expected instead, which means the fault is reported
// ahead of anything the parser could say about the part that arrived.
TEST(AnswerReaderTest, ABrokenBodyIsAReadingErrorWithTheClientsText) {
  HttpResponse cut;
  cut.status = 200;
  cut.body = R"({"access_tok)";
  // A broken transfer counts as a reading failure, so its text gets the "Failed to read JSON: "
  // prefix, even with status 200.
  cut.body_fault = BodyFault::broken;
  cut.body_error = "transfer closed with 20 bytes remaining to read";
  auto read = read_json_answer<RefreshResponse>(cut);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "Failed to read JSON: transfer closed with 20 bytes remaining to read");

  // The same response is used again with only the fault and its text changed. A timeout is passed
  // on bare, without the reading prefix.
  cut.body_fault = BodyFault::timed_out;
  cut.body_error = "Operation too slow";
  EXPECT_EQ(read_json_answer<RefreshResponse>(cut).error().text(), "Operation too slow");
}

// The keys come in a different order from the one the records' array form uses, with user first
// and access_token last, so members must be matched by name and not by position.
TEST(AnswerReaderTest, ReadsTheRecordItself) {
  auto read = read_json_text<OnlineTokenResponse>(
      R"({"user":{"id":"u1","login":"ann","email":"a@x","full_name":"Ann","timezone":null},"refresh_token":"r","access_token":"a"})");
  // Has to be an ASSERT, since the lines below reach into the result and it holds no record after
  // a failure.
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->access_token, "a");
  EXPECT_EQ(read->user.id, "u1");
  // A null optional member reads as no value, not as an empty string and not as an error.
  EXPECT_EQ(read->user.timezone, std::nullopt);
}

}  // namespace
}  // namespace th::sync
