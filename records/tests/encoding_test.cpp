// Command result encoding: each result kind as the JSON text the interface receives.
#include "records/encoding.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "records/references.hpp"
#include "records/results.hpp"
#include "records/settings.hpp"
#include "records/time_entry.hpp"
#include "records/wire.hpp"

// A record of another module: its writer sits beside it and the encoder finds it.
namespace th::elsewhere {
// Checks the exact JSON text encode_result gives for each kind of result: optionals, strings,
// lists, numbers, records and ready JSON values. Short results are compared with literals, larger
// records with the text of their own writer, so a new key in such a record needs no change here.
// This type and its writer stand outside th::records to show that the encoder takes a record it
// knows nothing about.
struct Report {
  std::string path;
  std::uint64_t size = 0;
};
// Has to stay in the namespace of Report: the encoder finds it through the argument's type, and a
// move elsewhere would hide it from that lookup.
void write_json(json::Writer& w, const Report& r) {
  w.begin_object().key("path").string(r.path).key("size").unsigned_integer(r.size).end_object();
}
}  // namespace th::elsewhere

namespace th::records {
namespace {

TimeEntry running_entry() {
  TimeEntry e;
  e.id = "e1";
  e.user_id = "u1";
  e.task = "Task";
  e.start_time = "2025-03-09T14:05:00+00:00";
  e.is_running = true;
  e.updated_at = "2025-03-09T14:05:00+00:00";
  return e;
}

// Gives the expected text from the entry's own writer, so the tests below check what the encoder
// adds around an entry and not the entry's keys.
std::string entry_text(const TimeEntry& entry) {
  std::string out;
  write_time_entry_json(entry, out);
  return out;
}

TEST(ResultEncoding, OptionalResults) {
  EXPECT_EQ(encode_result(std::optional<TimeEntry>{}), "null");
  EXPECT_EQ(encode_result(std::optional<TimeEntry>{running_entry()}), entry_text(running_entry()));
  // Anchors the comparison above to a literal, since both of its sides come from the same entry
  // writer and could be wrong together.
  EXPECT_TRUE(encode_result(std::optional<TimeEntry>{running_entry()}).starts_with(R"({"id":"e1","user_id":"u1",)"));

  EXPECT_EQ(encode_result(std::optional<std::string>{}), "null");
  EXPECT_EQ(encode_result(std::optional<std::string>{"w1"}), R"("w1")");
  EXPECT_EQ(encode_result(std::optional<LastTaskMeta>{}), "null");
  EXPECT_EQ(encode_result(std::nullopt), "null");
}

// The byte 0xFF can't occur in UTF-8 and comes out as EF BF BD, the replacement character U+FFFD;
// valid non-ASCII text is not escaped.
TEST(ResultEncoding, Texts) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view encoded;
  } cases[] = {
      {"version", "0.11.28", R"("0.11.28")"},
      {"line break", "a\nb", R"("a\nb")"},
      {"quote, backslash, tab, control", "\"\\\t\x01", R"("\"\\\t\u0001")"},
      {"non-ASCII unchanged", "é/ü", "\"é/ü\""},
      {"invalid UTF-8 replaced", "a\xff", "\"a\xEF\xBF\xBD\""},
      {"empty", "", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_result(c.text), c.encoded);
  }
}

TEST(ResultEncoding, Lists) {
  EXPECT_EQ(encode_result(std::vector<Tag>{}), "[]");
  EXPECT_EQ(encode_result(std::vector<Tag>{Tag{"t1", "urgent", std::nullopt, false}, Tag{"t2", "x", "#f00", true}}),
            R"([{"id":"t1","name":"urgent","color":null,"archived":false},)"
            R"({"id":"t2","name":"x","color":"#f00","archived":true}])");
  EXPECT_EQ(encode_result(std::vector<std::string>{}), "[]");
  EXPECT_EQ(encode_result(std::vector<std::string>{"Design", "Review"}), R"(["Design","Review"])");

  const TimeEntry e = running_entry();
  EXPECT_EQ(encode_result(std::vector<TimeEntry>{e, e}), "[" + entry_text(e) + "," + entry_text(e) + "]");

  // A priced entry is the entry's object with payment as its last key: size() - 1 is the position
  // of the closing brace, so the insert turns {...} into {...,"payment":2.5}.
  std::string priced = entry_text(e);
  priced.insert(priced.size() - 1, R"(,"payment":2.5)");
  EXPECT_EQ(encode_result(std::vector<PricedEntry>{{e, 2.5}}), "[" + priced + "]");
}

TEST(ResultEncoding, NumbersBooleansAndNull) {
  EXPECT_EQ(encode_result(nullptr), "null");
  EXPECT_EQ(encode_result(true), "true");
  EXPECT_EQ(encode_result(std::int64_t{-3}), "-3");
  // 2^64 - 1 does not fit a signed 64-bit integer; a cast to one on the way would print -1.
  EXPECT_EQ(encode_result(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(encode_result(2.5), "2.5");
  EXPECT_EQ(encode_result(std::optional<std::uint64_t>{}), "null");
  EXPECT_EQ(encode_result(std::vector<int>{1, 2}), "[1,2]");
}

// Settings go out in field order like their record text, unlike the JSON value at the end, whose b
// and a keys change places.
TEST(ResultEncoding, RecordsAndProgressMessages) {
  EXPECT_EQ(encode_result(StopResult{"e1", {"e2"}}), R"({"entry_id":"e1","split_into":["e2"]})");
  EXPECT_EQ(encode_result(default_user_settings()), json::record_text(default_user_settings()));
  EXPECT_EQ(encode_result(ProgressCounts{1, 2}), R"({"processed":1,"total":2})");
  EXPECT_EQ(encode_result(std::vector<RemoteMember>{RemoteMember{}}), "[" + json::record_text(RemoteMember{}) + "]");
  EXPECT_EQ(encode_result(SyncStatus{}), json::record_text(SyncStatus{}));
  // A result that is already a JSON value goes out with its keys in byte order.
  EXPECT_EQ(encode_result(json::Value{{"b", 1}, {"a", json::Value::array({0.5, nullptr})}}),
            R"({"a":[0.5,null],"b":1})");
}

// The same writer must also be found when the record sits inside an optional or a vector.
TEST(ResultEncoding, RecordsOfOtherModulesPlugIn) {
  EXPECT_EQ(encode_result(elsewhere::Report{"/b/x.zip", 10}), R"({"path":"/b/x.zip","size":10})");
  EXPECT_EQ(encode_result(std::optional<elsewhere::Report>{}), "null");
  EXPECT_EQ(encode_result(std::vector<elsewhere::Report>{{"a", 1}}), R"([{"path":"a","size":1}])");
}

}  // namespace
}  // namespace th::records
