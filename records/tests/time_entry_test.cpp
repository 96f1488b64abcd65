// Time entry record: written forms, the reader's both forms and its error texts.
#include "records/time_entry.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace th::records {
namespace {

// The entry argument as update_time_entry reads it.
Result<TimeEntry> time_entry_from_arg(const json::Value& args) {
  // The refusal texts quote both names given here, "update_time_entry" and "entry".
  return json::argument(args, "update_time_entry", "entry", json::reader_for<TimeEntry>());
}

// Every optional field is set, and the id fields all hold different values, so two of them swapped
// in a writer or reader would be noticed. The quotes in task and the line break in description
// bring escaping into the golden text.
TimeEntry full_entry() {
  TimeEntry e;
  e.id = "e1";
  e.user_id = "u1";
  e.workspace_id = "w1";
  e.created_by = "m1";
  e.project_id = "p1";
  e.task = "Write \"docs\"";
  e.description = "line\nbreak";
  e.start_time = "2025-03-09T14:05:00+00:00";
  e.end_time = "2025-03-09T15:05:00+00:00";
  e.is_billable = true;
  e.is_running = false;
  e.archived = true;
  e.billable_rate = 25.0;
  e.billing_mode = "hourly";
  e.currency = "EUR";
  e.split_from_id = "e0";
  e.continued_from_id = "e00";
  e.client_id = "c1";
  e.client_ref_id = "c2";
  e.version = 3;
  e.updated_at = "2025-03-09T15:05:00.123+00:00";
  e.fix_requested = true;
  e.fix_request_text = "wrong task";
  e.fix_requested_by = "u2";
  e.tags = {"t1", "t2"};
  return e;
}

// Only the eight fields that the object form requires are set, with the same values as in
// required_object, so the tests can compare a read of that object with this record. The optionals
// stay empty, archived and fix_requested stay false, and tags has no elements.
TimeEntry minimal_entry() {
  TimeEntry e;
  e.id = "e1";
  e.user_id = "u1";
  e.task = "Task";
  e.start_time = "2025-03-09T14:05:00+00:00";
  e.is_billable = false;
  e.is_running = true;
  e.version = 1;
  e.updated_at = "2025-03-09T14:05:00+00:00";
  return e;
}

// The 25 members stand in field order, which is also the element order of the array form. A
// whole-number rate keeps its fraction: 25.0.
constexpr std::string_view kFullText =
    R"({"id":"e1","user_id":"u1","workspace_id":"w1","created_by":"m1","project_id":"p1",)"
    R"("task":"Write \"docs\"","description":"line\nbreak","start_time":"2025-03-09T14:05:00+00:00",)"
    R"("end_time":"2025-03-09T15:05:00+00:00","is_billable":true,"is_running":false,"archived":true,)"
    R"("billable_rate":25.0,"billing_mode":"hourly","currency":"EUR","split_from_id":"e0",)"
    R"("continued_from_id":"e00","client_id":"c1","client_ref_id":"c2","version":3,)"
    R"("updated_at":"2025-03-09T15:05:00.123+00:00","fix_requested":true,"fix_request_text":"wrong task",)"
    R"("fix_requested_by":"u2","tags":["t1","t2"]})";

// An absent optional is written as null, while the two flags and the tag list are written with
// their default values. No key is left out.
constexpr std::string_view kMinimalText =
    R"({"id":"e1","user_id":"u1","workspace_id":null,"created_by":null,"project_id":null,"task":"Task",)"
    R"("description":null,"start_time":"2025-03-09T14:05:00+00:00","end_time":null,"is_billable":false,)"
    R"("is_running":true,"archived":false,"billable_rate":null,"billing_mode":null,"currency":null,)"
    R"("split_from_id":null,"continued_from_id":null,"client_id":null,"client_ref_id":null,"version":1,)"
    R"("updated_at":"2025-03-09T14:05:00+00:00","fix_requested":false,"fix_request_text":null,)"
    R"("fix_requested_by":null,"tags":[]})";

// A failed parse is recorded as a test failure and the caller goes on with a default value, since
// ASSERT_TRUE cannot be used in a function that returns something.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().text());
  return value ? *value : json::Value();
}

// write_time_entry_json appends to the string it is given, so a fresh one is needed to get the
// text of a single record.
std::string text_of(const TimeEntry& entry) {
  std::string out;
  write_time_entry_json(entry, out);
  return out;
}

// The record written by a writer that sorts each object's members, as the server writes its pages.
std::string sorted_text_of(const TimeEntry& entry) {
  json::Writer writer(json::Layout::compact, 0, json::KeyOrder::sorted);
  write_json(writer, entry);
  return writer.take();
}

// The eight required keys of the object form.
json::Value required_object() {
  // The tests change or erase single keys of this object, so an error they see comes from that
  // change and not from the rest.
  return parsed(R"({"id":"e1","user_id":"u1","task":"Task","start_time":"2025-03-09T14:05:00+00:00",)"
                R"("is_billable":false,"is_running":true,"version":1,"updated_at":"2025-03-09T14:05:00+00:00"})");
}

std::string read_error(const json::Value& value) {
  auto entry = json::read_json<TimeEntry>(value);
  // The marker equals none of the expected error texts, so a value accepted by mistake fails its
  // case.
  if (entry) return "(read)";
  return entry.error().text();
}

TEST(TimeEntryWriter, FullAndEmptyGoldens) {
  EXPECT_EQ(text_of(full_entry()), kFullText);
  EXPECT_EQ(text_of(minimal_entry()), kMinimalText);
}

// The writer must neither clear the buffer nor add separators. Brackets and commas belong to the
// caller, which can then build a whole list in one string.
TEST(TimeEntryWriter, AppendsToTheBuffer) {
  std::string out = "[";
  write_time_entry_json(minimal_entry(), out);
  out += ",";
  write_time_entry_json(minimal_entry(), out);
  out += "]";
  EXPECT_EQ(out, "[" + std::string(kMinimalText) + "," + std::string(kMinimalText) + "]");
}

// The text form is appended without a Writer; it must be what a compact
// Writer makes of the record, escapes, absent values and odd numbers included.
TEST(TimeEntryWriter, TextFormIsTheWritersText) {
  struct Case {
    const char* name;
    TimeEntry entry;
  };
  std::vector<Case> cases = {{"full", full_entry()}, {"minimal", minimal_entry()}};
  // Each case starts from a new full_entry, so the changes do not pile up from case to case, and
  // every field that a case leaves alone is still written with a value.
  auto with = [&](const char* name, auto change) {
    TimeEntry e = full_entry();
    change(e);
    cases.push_back({name, std::move(e)});
  };
  // The expected escapes are not spelled out here. The test only demands that both writers treat
  // quotes, control bytes, the slash and U+2028 alike.
  with("escapes and control bytes", [](TimeEntry& e) {
    e.task = "a\\b\"c\x01\x1f\t/\x7f";
    e.description = "</script>\u2028";
  });
  // Well-formed Cyrillic and emoji stand beside broken sequences, because the two paths could
  // agree on valid UTF-8 and still differ on a cut-off or impossible byte.
  with("non-ASCII and ill-formed UTF-8", [](TimeEntry& e) {
    e.task = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xf0\x9f\x98\x80";
    e.description = "bad \xc3 and \xff\xfe";
  });
  // An empty text is not an absent one: description must come out as "" and not null, and tags
  // holds one empty tag instead of none.
  with("empty texts", [](TimeEntry& e) {
    e.id.clear();
    e.description = "";
    e.tags = {""};
  });
  // The lowest i64 has no positive counterpart, so code that drops the sign before writing digits
  // would overflow on it. A rate of 1e-7 is small enough that number formatting may switch to an
  // exponent.
  with("odd numbers", [](TimeEntry& e) {
    e.billable_rate = 1e-7;
    e.version = std::numeric_limits<std::int64_t>::min();
  });
  with("large rate", [](TimeEntry& e) { e.billable_rate = 1e16; });
  with("infinite rate", [](TimeEntry& e) { e.billable_rate = std::numeric_limits<double>::infinity(); });
  // -0.0 compares equal to 0.0, so a lost sign can be seen only in the text.
  with("negative zero rate", [](TimeEntry& e) { e.billable_rate = -0.0; });
  // Quotes and commas inside tags check that each tag is escaped on its own and that separators
  // come only between elements.
  with("tags with quotes and commas", [](TimeEntry& e) { e.tags = {"a\"b", "c,d", "e", "\n"}; });
  for (const Case& c : cases) {
    json::Writer writer;
    write_json(writer, c.entry);
    EXPECT_EQ(text_of(c.entry), writer.text()) << c.name;
  }
}

// NaN is unequal even to itself, so the result is checked in the text and not by comparing
// records. The sorted form goes through the parser, which also shows that the output is still
// valid JSON.
TEST(TimeEntryWriter, NonFiniteRateIsNull) {
  TimeEntry e = minimal_entry();
  e.billable_rate = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(text_of(e).find(R"("billable_rate":null,)"), std::string::npos);
  EXPECT_TRUE(parsed(sorted_text_of(e))["billable_rate"].is_null());
}

// The first check compares members whatever their order. The second compares bytes with
// json::write of the parsed golden, which has sorted keys, so both ways to a sorted text must
// agree.
TEST(TimeEntryWriter, SortedFormHasTheSameMembersInByteOrder) {
  const std::string text = sorted_text_of(full_entry());
  EXPECT_EQ(parsed(text), parsed(kFullText));
  EXPECT_EQ(text, json::write(parsed(kFullText)));
  EXPECT_TRUE(text.starts_with(R"({"archived":true,"billable_rate":25.0,"billing_mode":"hourly",)")) << text;
  EXPECT_TRUE(text.ends_with(R"("user_id":"u1","version":3,"workspace_id":"w1"})")) << text;
}

// The entry is not nested: its members and payment share one object, with payment last and written
// as null when absent.
TEST(TimeEntryWriter, PricedEntryEndsWithPayment) {
  PricedEntry priced{minimal_entry(), std::nullopt};
  std::string out = json::record_text(priced);
  std::string expected(kMinimalText);
  // The position size() - 1 is that of the closing brace, so the new member lands after "tags":[]
  // and inside the object.
  expected.insert(expected.size() - 1, R"(,"payment":null)");
  EXPECT_EQ(out, expected);

  // The payment is written as a floating point number, so 1500 becomes 1500.0.
  priced.payment = 1500;
  out = json::record_text(priced);
  EXPECT_TRUE(out.ends_with(R"("tags":[],"payment":1500.0})")) << out;
}

// The two records treat absence differently. LastTaskMeta writes null for a missing id, whereas
// StopResult leaves out the note key altogether unless a note is set.
TEST(TimeEntryWriter, LastTaskMetaAndStopResult) {
  std::string out = json::record_text(LastTaskMeta{});
  EXPECT_EQ(out, R"({"client_ref_id":null,"project_id":null,"tag_ids":[]})");
  out = json::record_text(LastTaskMeta{"c1", "p1", {"a", "b"}});
  EXPECT_EQ(out, R"({"client_ref_id":"c1","project_id":"p1","tag_ids":["a","b"]})");

  out = json::record_text(StopResult{"e1", {}});
  EXPECT_EQ(out, R"({"entry_id":"e1","split_into":[]})");
  out = json::record_text(StopResult{"e1", {"e2", "e3"}});
  EXPECT_EQ(out, R"({"entry_id":"e1","split_into":["e2","e3"]})");
  out = json::record_text(StopResult{"e1", {}, "Ended at its start"});
  EXPECT_EQ(out, R"({"entry_id":"e1","split_into":[],"note":"Ended at its start"})");
}

// The other seventeen fields may be missing from an object and then take their defaults, which is
// what minimal_entry holds.
TEST(TimeEntryReader, ObjectWithOnlyRequiredKeys) {
  auto entry = json::read_json<TimeEntry>(required_object());
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(*entry, minimal_entry());
}

// An object is read by key, so field order and byte order must give the same record. The minimal
// entry also shows that the nulls written for absent optionals read back as absent.
TEST(TimeEntryReader, RoundTripsBothWrittenForms) {
  for (const TimeEntry& entry : {full_entry(), minimal_entry()}) {
    auto from_text = json::read_json<TimeEntry>(parsed(text_of(entry)));
    ASSERT_TRUE(from_text) << from_text.error().text();
    EXPECT_EQ(*from_text, entry);
    auto from_value = json::read_json<TimeEntry>(parsed(sorted_text_of(entry)));
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, entry);
  }
}

// Unknown keys are skipped whatever their values are. "Archived" holds a text but causes no type
// error and leaves archived false, and the payment that a PricedEntry adds does not disturb the
// read.
TEST(TimeEntryReader, UnknownAndMiscasedKeysAreSkipped) {
  json::Value value = required_object();
  value["deleted_at"] = "2025-01-01T00:00:00+00:00";
  value["payment"] = json::Value::array({1, 2});
  value["Archived"] = "not a boolean";
  value["workspaceId"] = 7;
  auto entry = json::read_json<TimeEntry>(value);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(*entry, minimal_entry());
}

TEST(TimeEntryReader, ValueRules) {
  json::Value rate = required_object();
  // An integer is accepted for the rate and read as 25.0. The integer field version is stricter:
  // ObjectErrors shows 2.0 refused.
  rate["billable_rate"] = 25;
  auto entry = json::read_json<TimeEntry>(rate);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(entry->billable_rate, 25.0);

  // The reader neither trims texts nor turns blank ones into absent ones. "" satisfies the
  // required task, and the two spaces in description are kept.
  json::Value empty_texts = required_object();
  empty_texts["task"] = "";
  empty_texts["description"] = "  ";
  entry = json::read_json<TimeEntry>(empty_texts);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(entry->task, "");
  EXPECT_EQ(entry->description, "  ");
}

TEST(TimeEntryReader, ObjectErrors) {
  // Sets one key on a valid object, replacing its value if the key is already there.
  auto with = [](std::string_view key, json::Value v) {
    json::Value object = required_object();
    object[std::string(key)] = std::move(v);
    return object;
  };
  // Erases the keys in the order given, which need not be the order in which the reader reports
  // them.
  auto without = [](std::initializer_list<const char*> keys) {
    json::Value object = required_object();
    for (const char* key : keys) object.erase(key);
    return object;
  };
  // Missing fields are reported in field order: version is erased before task, but task is the
  // sixth field and version the twentieth, so task is named. A default covers only an absent key,
  // so archived may be missing but not null. 18446744073709551615 is an integer and merely out of
  // range, hence "invalid value" and not "invalid type".
  struct Case {
    const char* name;
    json::Value value;
    std::string_view error;
  } cases[] = {
      {"first missing in field order", without({"version", "task"}), "missing field `task`"},
      {"missing id", without({"id"}), "missing field `id`"},
      {"missing updated_at", without({"updated_at"}), "missing field `updated_at`"},
      {"key in another case",
       [&] {
         // Key names are case-sensitive, so "ID" is an unknown key and id still counts as missing.
         json::Value v = without({"id"});
         v["ID"] = "e1";
         return v;
       }(),
       "missing field `id`"},
      {"boolean given a number", with("is_billable", 1), "invalid type: integer `1`, expected a boolean"},
      {"version with a fraction", with("version", 2.0), "invalid type: floating point `2.0`, expected i64"},
      {"version beyond i64", with("version", 18446744073709551615u),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"text given null", with("task", nullptr), "invalid type: null, expected a string"},
      {"rate given a string", with("billable_rate", "25"), "invalid type: string \"25\", expected f64"},
      {"tags given null", with("tags", nullptr), "invalid type: null, expected a sequence"},
      {"tag given a number", with("tags", json::Value::array({"t1", 2})),
       "invalid type: integer `2`, expected a string"},
      {"archived given null", with("archived", nullptr), "invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error(c.value), c.error);
  }
}

TEST(TimeEntryReader, ArrayForm) {
  json::Value full = json::Value::array();
  const json::Value object = parsed(kFullText);
  // The keys must stay in field order, since an array element has nothing but its position to tell
  // which field it belongs to.
  for (const char* key : {"id",
                          "user_id",
                          "workspace_id",
                          "created_by",
                          "project_id",
                          "task",
                          "description",
                          "start_time",
                          "end_time",
                          "is_billable",
                          "is_running",
                          "archived",
                          "billable_rate",
                          "billing_mode",
                          "currency",
                          "split_from_id",
                          "continued_from_id",
                          "client_id",
                          "client_ref_id",
                          "version",
                          "updated_at",
                          "fix_requested",
                          "fix_request_text",
                          "fix_requested_by",
                          "tags"}) {
    full.push_back(object.at(key));
  }
  auto entry = json::read_json<TimeEntry>(full);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(*entry, full_entry());

  // 21 elements: the last four fields take their defaults.
  json::Value first21(full.begin(), full.begin() + 21);
  entry = json::read_json<TimeEntry>(first21);
  ASSERT_TRUE(entry) << entry.error().text();
  // Elements 22 to 25 are fix_requested, fix_request_text, fix_requested_by and tags, so exactly
  // these four are reset in the expected record.
  TimeEntry expected = full_entry();
  expected.fix_requested = false;
  expected.fix_request_text.reset();
  expected.fix_requested_by.reset();
  expected.tags.clear();
  EXPECT_EQ(*entry, expected);

  // Optional fields that the array form needs may be null.
  json::Value nulls = first21;
  // Counted from zero, these positions are project_id, description, end_time, split_from_id and
  // client_id. The element has to be present to keep later ones in place, but its value may be
  // null.
  for (int i : {4, 6, 8, 15, 17}) nulls[static_cast<std::size_t>(i)] = nullptr;
  entry = json::read_json<TimeEntry>(nulls);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_FALSE(entry->project_id || entry->description || entry->end_time || entry->split_from_id || entry->client_id);

  // The surplus element is refused even though it is null, as the reader insists that nothing
  // follows the last field.
  json::Value too_long = full;
  too_long.push_back(nullptr);
  // The length in the error is the position of the first missing element that has no default,
  // which need not be the number given. Two strings fill id and user_id, workspace_id and
  // created_by may be missing, and reading stops at project_id, position 4. With twenty elements
  // it stops at updated_at, position 20.
  struct Case {
    const char* name;
    json::Value value;
    std::string_view error;
  } cases[] = {
      {"two strings", json::Value::array({"e1", "u1"}), "invalid length 4, expected struct TimeEntry with 25 elements"},
      {"empty", json::Value::array(), "invalid length 0, expected struct TimeEntry with 25 elements"},
      {"twenty elements", json::Value(full.begin(), full.begin() + 20),
       "invalid length 20, expected struct TimeEntry with 25 elements"},
      {"twenty-six elements", too_long, "invalid length 26, expected fewer elements in array"},
      {"wrong element type",
       [&] {
         json::Value v = full;
         // Position 9 is is_billable. The error tells the type found and the type expected, but
         // not the position.
         v[9] = "yes";
         return v;
       }(),
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_error(c.value), c.error);
  }
}

// Only objects and arrays can be read as a record. The error quotes the refused value, and a quote
// inside a string is escaped there, so a"b appears as "a\"b".
TEST(TimeEntryReader, OtherValuesAreRefused) {
  struct Case {
    json::Value value;
    std::string_view error;
  } cases[] = {
      {nullptr, "invalid type: null, expected struct TimeEntry"},
      {true, "invalid type: boolean `true`, expected struct TimeEntry"},
      {5, "invalid type: integer `5`, expected struct TimeEntry"},
      {1.5, "invalid type: floating point `1.5`, expected struct TimeEntry"},
      {"a\"b", "invalid type: string \"a\\\"b\", expected struct TimeEntry"},
  };
  for (const Case& c : cases) {
    // These cases have no names, so the expected error text labels a failure.
    SCOPED_TRACE(std::string(c.error));
    EXPECT_EQ(read_error(c.value), c.error);
  }
}

TEST(TimeEntryArgument, RefusalTexts) {
  // An object without the entry key is enough to get the missing-key text.
  json::Value args = json::Value::object();
  auto missing = time_entry_from_arg(args);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "invalid args `entry` for command `update_time_entry`: "
            "command update_time_entry missing required key entry");

  // Here the argument is present but incomplete, so the reader's field error takes the place of
  // the missing-key text after the same prefix.
  json::Value object = required_object();
  object.erase("task");
  args["entry"] = object;
  auto invalid = time_entry_from_arg(args);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "invalid args `entry` for command `update_time_entry`: missing field `task`");

  // Assigning to the same key replaces the incomplete object, and the same args are then accepted.
  args["entry"] = required_object();
  auto entry = time_entry_from_arg(args);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(*entry, minimal_entry());
}

// A repeated key is no error for the parser or the reader. The later value replaces the earlier
// one, so "a" followed by "b" gives "b".
TEST(TimeEntryArgument, RepeatedKeyInTheArgumentTextKeepsTheLast) {
  auto args = json::parse(R"({"entry":{"id":"a","id":"b","user_id":"u1","task":"Task",)"
                          R"("start_time":"2025-03-09T14:05:00+00:00","is_billable":false,"is_running":true,)"
                          R"("version":1,"updated_at":"2025-03-09T14:05:00+00:00"}})");
  ASSERT_TRUE(args);
  auto entry = time_entry_from_arg(*args);
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(entry->id, "b");
}

}  // namespace
}  // namespace th::records
