// Local account records: every key, in field order, null for what the store lacks.
#include "records/accounts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace th::records {
namespace {

// Pins the exact JSON text of the account records by whole-string comparison, so a renamed key, a
// moved field or a changed default fails here. The helper sets only the id and the creation time,
// which leaves the expected texts to show the defaults of the rest, such as timezone UTC. One test
// takes each record's text alone, the other writes two records through one shared writer.
LocalUser user_with_id(std::string id, std::optional<std::string> created_at = std::nullopt) {
  LocalUser user;
  user.id = std::move(id);
  user.created_at = std::move(created_at);
  return user;
}

// The entry count in the stats row is 2^63 - 1, which a detour through double would round.
TEST(Accounts, GoldenTexts) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  } cases[] = {
      {"local user without creation time",
       to_json_text(LocalUser{"u1", "ann", "", "Ann \"A\"", "Europe/Berlin", true, std::nullopt}),
       R"({"id":"u1","login":"ann","email":"","full_name":"Ann \"A\"","timezone":"Europe/Berlin","is_admin":true,"created_at":null})"},
      {"local user defaults", to_json_text(user_with_id("u2", "2025-03-09T22:00:00+00:00")),
       R"({"id":"u2","login":"","email":"","full_name":"","timezone":"UTC","is_admin":false,"created_at":"2025-03-09T22:00:00+00:00"})"},
      {"overview of an account that never signed in",
       to_json_text(
           UserOverview{"u1", "ann", "Ann", "a@x", false, "2025-01-01T00:00:00+00:00", std::nullopt, 0, true, false}),
       R"({"id":"u1","login":"ann","full_name":"Ann","email":"a@x","is_admin":false,"created_at":"2025-01-01T00:00:00+00:00","last_login_at":null,"entry_count":0,"has_password":true,"has_pin":false})"},
      {"stats", to_json_text(UserStats{std::nullopt, "2025-02-01T08:00:00.250+00:00", 9223372036854775807}),
       R"({"created_at":null,"last_login_at":"2025-02-01T08:00:00.250+00:00","entry_count":9223372036854775807})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

// write_json adds just its own object; the comma between the two comes from the writer's open
// array, so a record can be written at any place in a larger text.
TEST(Accounts, ListsAreArraysOfObjects) {
  json::Writer w;
  w.begin_array();
  write_json(w, user_with_id("a"));
  write_json(w, user_with_id("b"));
  w.end_array();
  EXPECT_EQ(w.text(),
            R"([{"id":"a","login":"","email":"","full_name":"","timezone":"UTC","is_admin":false,"created_at":null},)"
            R"({"id":"b","login":"","email":"","full_name":"","timezone":"UTC","is_admin":false,"created_at":null}])");
}

}  // namespace
}  // namespace th::records
