// Time-entry commands through dispatch: lists by range and preset, payments, tags, edits, fix requests, counts and bulk delete.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "records/time_entry.hpp"
#include "state/messages.hpp"
#include "store/entry_lists.hpp"

namespace th::commands::testing {
namespace {

// Runs the time-entry commands against the fixture's database and checks both the answers and what
// is left in the tables. A test plants rows with add_entry or plain SQL, calls commands through
// ok, run or error_of, and then reads the effect back through a list command or a query. The
// fixture's clock decides what the presets mean and how long a running entry has lasted. Rows in
// sync_queue tell a change that is queued from one that is refused, matches nothing or stays
// local.
class EntryCommands : public CommandTest {
 protected:
  // A finished entry of the user; times as store stamps.
  void add_entry(const std::string& id, const std::string& start, const std::string& end,
                 const std::string& extra_columns = "", const std::string& extra_values = "",
                 const std::string& user = kUser) {
    // The extra columns and values are pasted into the SQL as they are, so both must begin with a
    // comma, agree in number and bring their own quotes, as in ", archived" with ", 1". The
    // version starts at 1, which the update test relies on when it expects 2.
    exec("INSERT INTO time_entries (id, user_id, task, start_time, end_time, updated_at, version" + extra_columns +
         ") VALUES ('" + id + "', '" + user + "', 'task " + id + "', '" + start + "', '" + end + "', 'x', 1" +
         extra_values + ")");
  }
  // Keeps the order of the list, so comparing with it checks the sorting as well as the choice of
  // entries.
  std::vector<std::string> ids_of(const json::Value& list) {
    std::vector<std::string> ids;
    for (const json::Value& e : list) ids.push_back(e["id"].get<std::string>());
    return ids;
  }
  // Counts the whole queue, whatever the user or action, so a test compares it with the total
  // since its start or its last clearing.
  std::int64_t queued() { return count("SELECT COUNT(*) FROM sync_queue"); }
};

TEST_F(EntryCommands, ListsByBoundsAndPresets) {
  // The clock stands at Monday 2025-03-10 23:00 UTC.
  add_entry("last-week", "2025-03-05T10:00:00+00:00", "2025-03-05T11:00:00+00:00");
  add_entry("this-week", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00");
  // Archived entries belong in the list. The deleted one and the other user's entry below start
  // later the same day, so they would show up in the cases for that day if they were let through.
  add_entry("archived", "2025-03-10T10:00:00+00:00", "2025-03-10T11:00:00+00:00", ", archived", ", 1");
  add_entry("deleted", "2025-03-10T12:00:00+00:00", "2025-03-10T13:00:00+00:00", ", deleted_at", ", 'x'");
  add_entry("theirs", "2025-03-10T12:00:00+00:00", "2025-03-10T13:00:00+00:00", "", "", kOtherUser);
  struct Case {
    const char* name;
    const char* args;
    std::vector<std::string> ids;
  } cases[] = {
      {"everything", R"({"userId":"user-a"})", {"archived", "this-week", "last-week"}},
      {"all uses the bounds",
       R"({"userId":"user-a","preset":"all","from":"2025-03-10T00:00:00Z"})",
       {"archived", "this-week"}},
      {"to is exclusive", R"({"userId":"user-a","to":"2025-03-10T10:00:00+00:00"})", {"this-week", "last-week"}},
      {"week is this_week", R"({"userId":"user-a","preset":"week"})", {"archived", "this-week"}},
      {"this_week",
       R"({"userId":"user-a","preset":"this_week","from":"2000-01-01T00:00:00Z"})",
       {"archived", "this-week"}},
      {"today ignores bounds",
       R"({"userId":"user-a","preset":"today","to":"2000-01-01T00:00:00Z"})",
       {"archived", "this-week"}},
      {"last_week", R"({"userId":"user-a","preset":"last_week"})", {"last-week"}},
  };
  // The newest start comes first. The archived entry starts exactly at the exclusive "to" of 10:00
  // and drops out. For this_week the bound in 2000 would let last-week in, and for today it would
  // shut everything out, so both results show that the bounds are ignored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(ok("list_time_entries", js(c.args))), c.ids);
  }
  // A custom preset without dates is an error and does not fall back to listing everything.
  EXPECT_EQ(error_of("list_time_entries", js(R"({"userId":"user-a","preset":"custom"})")),
            "A custom period needs its start and end dates.");
  EXPECT_EQ(error_of("list_time_entries", js(R"({"userId":"user-a","preset":"fortnight"})")),
            "The period is not known. Choose another period.");
}

// The list's text is written without a Writer and sized from the last
// answer: it must stay what a compact Writer makes of the store's entries,
// whether the answer is larger, smaller or empty after the last one.
TEST_F(EntryCommands, ListTextIsTheWritersArrayOfTheEntries) {
  const std::string b = ", is_billable, billing_mode, billable_rate, description";
  // The description holds a quote and a backslash, which must be escaped in JSON. This entry and
  // the next two share one start time, so the order among equals has to match the store's too.
  add_entry("tie-b", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00", b, ", 1, 'hourly', 12.5, 'q\"\\'");
  add_entry("tie-a", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00");
  // Covers a very large rate, a null billing mode, a line break and letters outside ASCII.
  add_entry("tie-c", "2025-03-10T08:00:00+00:00", "2025-03-10T08:30:00+00:00", b,
            ", 0, NULL, 1e16, 'line' || char(10) || 'два'");
  add_entry("earlier", "2025-03-09T08:00:00+00:00", "2025-03-09T09:00:00+00:00");
  add_entry("gone", "2025-03-09T10:00:00+00:00", "2025-03-09T11:00:00+00:00", ", deleted_at", ", 'x'");
  add_entry("theirs", "2025-03-09T10:00:00+00:00", "2025-03-09T11:00:00+00:00", "", "", kOtherUser);
  // A running entry has no end time, so the text must also be right for a missing end.
  exec(
      "INSERT INTO time_entries (id, user_id, task, start_time, is_running, updated_at, version) VALUES "
      "('running', 'user-a', 'r', '2025-03-10T22:00:00+00:00', 1, 'x', 1)");
  // The links of tie-a are inserted out of order, and one id contains a quote. Links of the
  // deleted and the foreign entry are there as well, and must not end up on a neighbouring entry.
  exec(
      "INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('tie-a', 'tz'), ('tie-a', 'ta'), "
      "('tie-a', 't\"m'), ('gone', 'tg'), ('theirs', 'tt'), ('earlier', 'te')");
  auto expected = [&](const char* from) {
    // The lock is held until the lambda returns, so it must not be called while the test itself
    // holds the store.
    auto db = state_->db.lock();
    auto entries = store::load_entries_in_range(*db, kUser, std::string(from), std::nullopt);
    // Throws because an ASSERT macro returns without a value and cannot be used in a lambda that
    // returns a text.
    if (!entries) throw std::runtime_error(entries.error().text());
    json::Writer writer;
    writer.begin_array();
    for (const records::TimeEntry& e : *entries) write_json(writer, e);
    writer.end_array();
    return writer.take();
  };
  struct Case {
    const char* name;
    const char* from;
    const char* change;  // SQL run before the list
  } cases[] = {
      {"every entry", "2000-01-01T00:00:00+00:00", ""},
      {"again, sized from the last", "2000-01-01T00:00:00+00:00", ""},
      {"a link removed", "2000-01-01T00:00:00+00:00", "DELETE FROM time_entry_tags WHERE tag_id = 'ta'"},
      {"fewer than last time", "2025-03-10T00:00:00+00:00", ""},
      {"none", "2030-01-01T00:00:00+00:00", ""},
      {"many after none", "2000-01-01T00:00:00+00:00", ""},
  };
  // The cases depend on their order: they share one state, so the size remembered from one answer
  // feeds the next, and the link removed in the third stays removed for the rest.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty text means that nothing is to be changed before this list.
    if (*c.change) exec(c.change);
    json::Value args = json::Value::object();
    args["userId"] = kUser;
    args["from"] = c.from;
    Answer answer = run("list_time_entries", args);
    ASSERT_TRUE(answer) << answer.error();
    // Compared as raw text and not as parsed JSON, so key order, number format and escapes must
    // agree to the byte.
    EXPECT_EQ(*answer, expected(c.from));
  }
  // A small answer after a large one keeps no large room.
  for (int i = 0; i < 3000; ++i) {
    // All of these lie in 2024, so they swell the list without bounds and are left out of the one
    // that starts on 2025-03-10.
    add_entry("bulk-" + std::to_string(i), "2024-01-01T08:00:00+00:00", "2024-01-01T09:00:00+00:00");
  }
  ASSERT_TRUE(run("list_time_entries", js(R"({"userId":"user-a"})")));
  Answer small = run("list_time_entries", js(R"({"userId":"user-a","from":"2025-03-10T00:00:00+00:00"})"));
  ASSERT_TRUE(small);
  // After the answer with 3000 extra entries, this one holds four: the three with equal starts and
  // the running one. Its buffer must stay under 1 MiB (1 << 20 bytes), although the size kept from
  // the last answer was far larger.
  EXPECT_LT(small->capacity(), std::size_t{1} << 20);
}

TEST_F(EntryCommands, PresetsFollowTheUsersZone) {
  // 23:30 UTC on Monday is already Tuesday in Berlin (UTC+1 in March before the change).
  exec("UPDATE local_users SET timezone = 'Europe/Berlin' WHERE id = 'user-a'");
  // In Berlin it is now 00:30 on Tuesday, and that day began at 23:00 UTC on Monday. The entry at
  // 23:10 UTC is therefore today's and the one at 20:00 UTC yesterday's; by UTC days both would
  // fall on Monday.
  clock_.set(at("2025-03-10T23:30:00Z"));
  add_entry("monday-evening", "2025-03-10T20:00:00+00:00", "2025-03-10T21:00:00+00:00");
  add_entry("tuesday-early", "2025-03-10T23:10:00+00:00", "2025-03-10T23:20:00+00:00");
  EXPECT_EQ(ids_of(ok("list_time_entries", js(R"({"userId":"user-a","preset":"today"})"))),
            std::vector<std::string>{"tuesday-early"});
  EXPECT_EQ(ids_of(ok("list_time_entries", js(R"({"userId":"user-a","preset":"yesterday"})"))),
            std::vector<std::string>{"monday-evening"});
}

TEST_F(EntryCommands, PaymentsOfTheBillingModes) {
  // One project has a budget and no rate, the other a rate and no budget, so a payment shows which
  // of the two it was taken from.
  exec(
      "INSERT INTO projects (id, user_id, name, budget, hourly_rate, updated_at) VALUES "
      "('budget', 'user-a', 'B', 1000, NULL, 'x'), ('rated', 'user-a', 'R', NULL, 20, 'x')");
  const std::string b = ", is_billable, billing_mode, billable_rate, project_id";
  // An hour and a half at 10 gives 15. The next entry differs just in not being billable and gets
  // no payment at all, which is null and not zero.
  add_entry("hourly", "2025-03-10T08:00:00+00:00", "2025-03-10T09:30:00+00:00", b, ", 1, 'hourly', 10, NULL");
  add_entry("unbilled", "2025-03-10T08:00:00+00:00", "2025-03-10T09:30:00+00:00", b, ", 0, 'hourly', 10, NULL");
  add_entry("no-rate", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00", b, ", 1, 'hourly', NULL, NULL");
  // A blank mode and no rate of its own: the entry is priced by the hour at its project's rate, 1
  // hour at 20.
  add_entry("project-rate", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00", b, ", 1, ' ', NULL, 'rated'");
  // The budget is shared out by time. The two entries make 4 hours together, so this one gets 1000
  // * 1 / 4 = 250 and the next 1000 * 3 / 4 = 750.
  add_entry("share-1h", "2025-03-09T08:00:00+00:00", "2025-03-09T09:00:00+00:00", b, ", 1, 'project', NULL, 'budget'");
  add_entry("share-3h", "2025-03-09T10:00:00+00:00", "2025-03-09T13:00:00+00:00", b, ", 1, 'project', NULL, 'budget'");
  // The task mode pays the rate once, whatever the duration, here one minute. 10.125 is exact in
  // binary, so it is a true tie, and the expected 10.13 shows that the half is rounded up.
  add_entry("task", "2025-03-08T08:00:00+00:00", "2025-03-08T08:01:00+00:00", b, ", 1, 'task', 10.125, NULL");
  // Modes are matched by exact letter case: this one is unknown and gives no payment, although a
  // rate is set.
  add_entry("odd-mode", "2025-03-08T08:00:00+00:00", "2025-03-08T09:00:00+00:00", b, ", 1, 'Hourly', 10, NULL");
  // Running since 22:00: priced up to now (23:00), not part of the budget's base.
  exec(
      "INSERT INTO time_entries (id, user_id, task, start_time, is_running, is_billable, billing_mode, billable_rate, "
      "updated_at, version) VALUES ('running', 'user-a', 'r', '2025-03-10T22:00:00+00:00', 1, 1, 'hourly', 7, 'x', 1)");
  const json::Value priced = ok("list_time_entries_priced", js(R"({"userId":"user-a"})"));
  std::map<std::string, json::Value> payments;
  // Keyed by id, so the checks below do not depend on the order of the list.
  for (const json::Value& e : priced) payments[e["id"].get<std::string>()] = e["payment"];
  EXPECT_EQ(payments["hourly"], 15.0);
  EXPECT_EQ(payments["unbilled"], nullptr);
  EXPECT_EQ(payments["no-rate"], nullptr);
  EXPECT_EQ(payments["project-rate"], 20.0);
  EXPECT_EQ(payments["share-1h"], 250.0);
  EXPECT_EQ(payments["share-3h"], 750.0);
  EXPECT_EQ(payments["task"], 10.13);
  EXPECT_EQ(payments["odd-mode"], nullptr);
  EXPECT_EQ(payments["running"], 7.0);
  // The record keys come first, in field order, then the payment.
  EXPECT_NE(run("list_time_entries_priced", js(R"({"userId":"user-a"})"))->find("\"tags\":[],\"payment\":"),
            std::string::npos);
}

TEST_F(EntryCommands, RecentTasksAndLastTaskMeta) {
  for (int i = 0; i < 3; ++i) {
    // Gives e0 and e2 the name "task 0" and e1 the name "task 1", a day apart and each with its
    // own project. The project in an answer therefore tells which entry it came from.
    exec(
        "INSERT INTO time_entries (id, user_id, task, start_time, updated_at, version, project_id, client_ref_id) "
        "VALUES ('e" +
        std::to_string(i) + "', 'user-a', 'task " + std::to_string(i % 2) + "', '2025-03-0" + std::to_string(i + 1) +
        "T08:00:00+00:00', 'x', 1, 'p" + std::to_string(i) + "', 'c')");
  }
  exec("INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('e2', 'tb'), ('e2', 'ta')");
  struct Case {
    const char* args;
    std::size_t size;
  } cases[] = {{R"({"userId":"user-a"})", 2},
               {R"({"userId":"user-a","limit":0})", 1},
               {R"({"userId":"user-a","limit":-5})", 1},
               {R"({"userId":"user-a","limit":5000})", 2}};
  // There are two distinct names among three entries. Limits of 0 and -5 are raised to 1, and one
  // of 5000 simply returns both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(ok("list_recent_tasks", js(c.args)).size(), c.size);
  }
  // A name is placed by its latest use: "task 0" was last used by e2 on 3 March, after "task 1" on
  // 2 March.
  EXPECT_EQ(ok("list_recent_tasks", js(R"({"userId":"user-a"})")), js(R"(["task 0","task 1"])"));
  // The spaces around the name are trimmed before the search. The newest match is e2, hence p2,
  // and its tags come back sorted although they were inserted the other way round.
  EXPECT_EQ(*run("last_task_meta", js(R"({"userId":"user-a","task":"  task 0 "})")),
            R"({"client_ref_id":"c","project_id":"p2","tag_ids":["ta","tb"]})");
  // A name that is blank after trimming gives null and no error.
  EXPECT_EQ(ok("last_task_meta", js(R"({"userId":"user-a","task":"   "})")), nullptr);
}

TEST_F(EntryCommands, TagsAreReplacedWithoutQueuing) {
  add_entry("e", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00");
  // The repeated "z" is stored once, and the list comes back sorted. The new set replaces the old
  // one, so an empty array, as below, clears the tags.
  EXPECT_EQ(ok("set_entry_tags", js(R"({"entryId":"e","tagIds":["z","a","z"]})")), nullptr);
  EXPECT_EQ(ok("list_entry_tags", js(R"({"entryId":"e"})")), js(R"(["a","z"])"));
  EXPECT_EQ(ok("set_entry_tags", js(R"({"entryId":"e","tagIds":[]})")), nullptr);
  EXPECT_EQ(ok("list_entry_tags", js(R"({"entryId":"e"})")), js("[]"));
  EXPECT_EQ(queued(), 0);
  // Leaving the key out is not the same as sending an empty array: it is refused, so tags cannot
  // be cleared by accident.
  EXPECT_EQ(error_of("set_entry_tags", js(R"({"entryId":"e"})")),
            "invalid args `tagIds` for command `set_entry_tags`: command set_entry_tags missing required key tagIds");
}

TEST_F(EntryCommands, UpdateWritesTheEditableFieldsOfTheUsersLiveEntry) {
  add_entry("e", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00", ", workspace_id", ", 'w1'");
  // Starts from the record as the list answers it, because the command wants a complete entry; the
  // last check of this test shows an incomplete one being refused.
  json::Value entry = ok("list_time_entries", js(R"({"userId":"user-a"})"))[0];
  entry["task"] = "  renamed ";
  // The workspace and the tags are sent with changed values that must be ignored; the stored entry
  // keeps w1 and an empty tag list.
  entry["workspace_id"] = "elsewhere";
  entry["tags"] = js(R"(["t"])");
  json::Value args = json::Value::object();
  args["entry"] = entry;
  EXPECT_EQ(ok("update_time_entry", args), nullptr);
  const json::Value stored = ok("list_time_entries", js(R"({"userId":"user-a"})"))[0];
  // The task is stored with its outer spaces. Blankness is tested, but the text is not trimmed.
  EXPECT_EQ(stored["task"], "  renamed ");
  EXPECT_EQ(stored["workspace_id"], "w1");
  EXPECT_EQ(stored["tags"], js("[]"));
  // One successful update raises the version from 1 to 2 and puts one row in the queue.
  EXPECT_EQ(stored["version"], 2);
  EXPECT_EQ(queued(), 1);

  // Blank task: refused before the store; another user's id: nothing changes.
  args["entry"]["task"] = " \t";
  EXPECT_EQ(error_of("update_time_entry", args), "Task is required");
  args["entry"]["task"] = "hijack";
  args["entry"]["user_id"] = kOtherUser;
  // A user id that does not match the entry gives no error. The answer is null as for a success,
  // so the stored task and the queue have to be checked to see that nothing happened.
  EXPECT_EQ(ok("update_time_entry", args), nullptr);
  EXPECT_EQ(ok("list_time_entries", js(R"({"userId":"user-a"})"))[0]["task"], "  renamed ");
  EXPECT_EQ(queued(), 1);
  EXPECT_TRUE(error_of("update_time_entry", js(R"({"entry":{"id":"e"}})"))
                  .starts_with("invalid args `entry` for command `update_time_entry`: "));
}

// Both years lie outside the span that 64-bit nanoseconds since 1970 can hold, roughly 1677 to
// 2262, so a conversion through such a count would overflow.
TEST_F(EntryCommands, UpdateStoresFarYearStampsInTheOneForm) {
  add_entry("e", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00", ", workspace_id", ", 'w1'");
  struct Case {
    const char* start;
    const char* end;
    const char* stored_start;
    const char* stored_end;
  } cases[] = {
      {"2300-01-01T10:00:00Z", "2300-01-01T11:00:00.250Z", "2300-01-01T10:00:00+00:00",
       "2300-01-01T11:00:00.250+00:00"},
      {"1600-01-01T11:00:00+01:00", "1600-01-01T12:30:00+01:00", "1600-01-01T10:00:00+00:00",
       "1600-01-01T11:30:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // Read again in each pass, so the second case edits the entry as the first one left it.
    json::Value entry = ok("list_time_entries", js(R"({"userId":"user-a"})"))[0];
    entry["start_time"] = c.start;
    entry["end_time"] = c.end;
    json::Value args = json::Value::object();
    args["entry"] = entry;
    EXPECT_EQ(ok("update_time_entry", args), nullptr);
    const json::Value stored = ok("list_time_entries", js(R"({"userId":"user-a"})"))[0];
    // Stamps are stored in UTC with a written offset: Z becomes +00:00, 11:00+01:00 becomes
    // 10:00+00:00, and the fraction .250 is kept.
    EXPECT_EQ(stored["start_time"], c.stored_start);
    EXPECT_EQ(stored["end_time"], c.stored_end);
  }
}

// A start or end that is no instant, and an end before the start, are
// refused with their cause in the user's language; the stored entry and the
// queue stay as they were.
TEST_F(EntryCommands, UpdateRefusesTimesThatAreNoInstantOrRunBackwards) {
  add_entry("e", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00");
  const json::Value before = ok("list_time_entries", js(R"({"userId":"user-a"})"))[0];
  struct Case {
    const char* name;
    // Start and end are JSON values and not texts, so that a case can also send null as the end.
    json::Value start;
    json::Value end;
    const char* key;
  } cases[] = {
      {"a start that is a word", "garbage", "2025-03-10T09:00:00+00:00", "error.entry_bad_start"},
      {"an empty start", "", nullptr, "error.entry_bad_start"},
      {"a start without a zone", "2025-03-10 08:00:00", "2025-03-10T09:00:00+00:00", "error.entry_bad_start"},
      {"an end that is a word", "2025-03-10T08:00:00+00:00", "garbage", "error.entry_bad_end"},
      {"an end without a zone", "2025-03-10T08:00:00+00:00", "2025-03-10 09:00:00", "error.entry_bad_end"},
      {"an end an hour before the start", "2025-03-10T08:00:00+00:00", "2025-03-10T07:00:00Z",
       "error.entry_end_before_start"},
  };
  // Every case begins from the untouched copy, so one bad time is not carried into the next. In
  // the last case the end is written with Z and the start with an offset, so they must be compared
  // as instants.
  for (const Case& c : cases) {
    for (const state::Language language : {state::Language::english, state::Language::russian}) {
      SCOPED_TRACE(std::string(c.name) + (language == state::Language::english ? " (en)" : " (ru)"));
      state::set_message_language(language);
      json::Value args = json::Value::object();
      args["entry"] = before;
      args["entry"]["start_time"] = c.start;
      args["entry"]["end_time"] = c.end;
      // The expected text is looked up after the language is set, so both sides use the same one.
      EXPECT_EQ(error_of("update_time_entry", args), state::tr(c.key));
      // Compares the whole record, so a raised version would be noticed as well.
      EXPECT_EQ(ok("list_time_entries", js(R"({"userId":"user-a"})"))[0], before);
      EXPECT_EQ(queued(), 0);
    }
  }
  // The language is not part of state_, so it is put back by hand.
  state::set_message_language(state::Language::english);
}

TEST_F(EntryCommands, DeleteArchiveAndFixRequests) {
  add_entry("e", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00");
  add_entry("theirs", "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00", "", "", kOtherUser);
  // The rows are steps of one story and must keep their order: each acts on the entry as the steps
  // before left it, and its deletion comes last.
  struct Case {
    const char* command;
    const char* args;
    const char* action;  // queued, or nothing
  } cases[] = {
      {"set_entry_archived", R"({"userId":"user-a","entryId":"e","archived":true})", "update"},
      {"request_entry_fix", R"({"userId":"user-a","entryId":"e","text":"  wrong day "})", "fix_request"},
      {"resolve_entry_fix", R"({"userId":"user-a","entryId":"e","accept":false})", "fix_reject"},
      {"request_entry_fix", R"({"userId":"user-a","entryId":"e","text":"again"})", "fix_request"},
      {"cancel_entry_fix", R"({"userId":"user-a","entryId":"e"})", "fix_cancel"},
      {"resolve_entry_fix", R"({"userId":"user-a","entryId":"e","accept":true})", "fix_resolve"},
      {"delete_time_entry", R"({"userId":"user-a","entryId":"theirs"})", nullptr},
      {"delete_time_entry", R"({"userId":"user-a","entryId":"nobody"})", nullptr},
      {"delete_time_entry", R"({"userId":"user-a","entryId":"e"})", "delete"},
  };
  std::vector<std::string> expected;
  // Deleting another user's entry or an unknown id answers null like a real deletion but queues
  // nothing. Accepting a fix right after its cancellation still queues fix_resolve, so the command
  // does not insist on an open request.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(ok(c.command, js(c.args)), nullptr);
    if (c.action) expected.push_back(c.action);
    // The expected list grows with the steps and is compared with the whole queue, so a second or
    // a stray row fails at the step that caused it.
    EXPECT_EQ(texts("SELECT action FROM sync_queue ORDER BY id"), expected);
    // Looks at the first request alone, whose text has spaces to trim; it is stored as "wrong day"
    // together with the user who asked.
    if (std::string(c.command) == "request_entry_fix" && std::string(c.args).find("wrong") != std::string::npos) {
      EXPECT_EQ(texts("SELECT fix_request_text || '|' || fix_requested_by FROM time_entries WHERE id = 'e'"),
                std::vector<std::string>{"wrong day|user-a"});
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE id = 'theirs' AND deleted_at IS NULL"), 1);
  // The entry is already deleted by now, yet the refusal is about the blank text.
  EXPECT_EQ(error_of("request_entry_fix", js(R"({"userId":"user-a","entryId":"e","text":"   "})")),
            "Describe the change you need");
}

TEST_F(EntryCommands, CountsAndPeriodErrors) {
  add_entry("in", "2025-03-03T08:00:00+00:00", "2025-03-03T09:00:00+00:00");
  add_entry("out", "2025-02-03T08:00:00+00:00", "2025-02-03T09:00:00+00:00");
  struct Case {
    const char* name;
    const char* args;
    // Holds either a count as text or an error, so good and bad periods share one table and one
    // comparison.
    Answer answer;
  } cases[] = {
      {"this month", R"({"userId":"user-a","preset":"this_month"})", "1"},
      {"custom range", R"({"userId":"user-a","preset":"custom","startDate":"2025-02-01","endDate":"2025-03-31"})", "2"},
      {"one date is no range", R"({"userId":"user-a","preset":"custom","startDate":"2025-02-01","endDate":null})",
       std::unexpected("A custom period needs its start and end dates.")},
      {"month 13", R"({"userId":"user-a","preset":"custom","startDate":"2025-13-01","endDate":"2025-03-31"})",
       std::unexpected("Invalid date: 2025-13-01")},
      {"not a date", R"({"userId":"user-a","preset":"custom","startDate":"2025-03-01","endDate":"March"})",
       std::unexpected("Invalid date: March")},
      {"short forms are the lists' only", R"({"userId":"user-a","preset":"week"})",
       std::unexpected("The period is not known. Choose another period.")},
      {"preset is required", R"({"userId":"user-a"})",
       std::unexpected("invalid args `preset` for command `count_entries_for_period`: command "
                       "count_entries_for_period missing required key preset")},
  };
  // The clock stands in March 2025, so this_month counts one entry and the range from February on
  // counts both. A null date is treated like a missing one. The preset "week", which
  // list_time_entries accepts, is unknown here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run("count_entries_for_period", js(c.args)), c.answer);
  }
}

// Progress is reported at zero, after each full batch of 25, and once more at the end. So 60
// entries give 0, 25, 50 and 60, while 50 entries report 50 twice, as the last batch and as the
// end, and none at all still gives two reports.
TEST_F(EntryCommands, BulkDeleteReportsProgress) {
  struct Case {
    int entries;
    std::vector<std::string> progress;
  } cases[] = {
      {60, {"0/60", "25/60", "50/60", "60/60"}},
      {50, {"0/50", "25/50", "50/50", "50/50"}},
      {0, {"0/0", "0/0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    // Both tables are emptied between cases, as the counts below cover everything in them.
    exec("DELETE FROM time_entries; DELETE FROM sync_queue;");
    for (int i = 0; i < c.entries; ++i) {
      add_entry("b" + std::to_string(i), "2025-03-10T08:00:00+00:00", "2025-03-10T09:00:00+00:00");
    }
    std::vector<std::string> progress;
    const Answer answer = run(
        "bulk_delete_period", js(R"({"userId":"user-a","preset":"today","onProgress":{"__channel":1}})"),
        [&](std::string message) {
          // Each message is a JSON text of its own; it is reduced to "processed/total" to keep the
          // expected lists short.
          const json::Value m = json::parse(message).value();
          progress.push_back(std::to_string(m["processed"].get<int>()) + "/" + std::to_string(m["total"].get<int>()));
        });
    // The answer is the number of deleted entries as text, and each of them has its own row in the
    // queue.
    EXPECT_EQ(answer, std::to_string(c.entries));
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(queued(), c.entries);
    // Deleted entries are marked through deleted_at, and no unmarked one may remain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entries WHERE deleted_at IS NULL"), 0);
  }
  EXPECT_EQ(error_of("bulk_delete_period", js(R"({"userId":"user-a","preset":"today"})")),
            "invalid args `onProgress` for command `bulk_delete_period`: command bulk_delete_period missing required "
            "key onProgress");
  // The channel is supplied this time, so the arguments pass and the refusal comes from the
  // period.
  EXPECT_EQ(error_of("bulk_delete_period", js(R"({"userId":"user-a","preset":"week","onProgress":{"__channel":1}})")),
            "The period is not known. Choose another period.");
}

}  // namespace
}  // namespace th::commands::testing
