// The paged entry list through dispatch: the store's counts, totals, period groups and stacks, its filters and pages.
#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace th::commands::testing {
namespace {

class EntryView : public CommandTest {
 protected:
  void add(const std::string& id, const std::string& task, const std::string& start, const std::string& end,
           const std::string& client = "NULL", int archived = 0) {
    exec(
        "INSERT INTO time_entries (id, user_id, task, start_time, end_time, client_ref_id, archived, created_by, "
        "updated_at, version) VALUES ('" +
        id + "', 'user-a', '" + task + "', '" + start + "', " + (end.empty() ? "NULL" : "'" + end + "'") + ", " +
        client + ", " + std::to_string(archived) + ", 'user-a', 'x', 1)");
  }
  json::Value view(const std::string& extra) {
    return ok("list_entry_view", js(R"({"userId":"user-a","preset":"all","timeZone":"Europe/Berlin")" + extra + "}"));
  }
  static std::vector<std::string> keys_of(const json::Value& groups) {
    std::vector<std::string> keys;
    for (const json::Value& g : groups)
      keys.push_back(g["key"].get<std::string>() + "/" + std::to_string(g["stacks"].get<std::int64_t>()));
    return keys;
  }
  static std::vector<std::string> tasks_of(const json::Value& stacks) {
    std::vector<std::string> tasks;
    for (const json::Value& s : stacks) {
      tasks.push_back(s["entries"][0]["task"].get<std::string>() + "x" +
                      std::to_string(s["count"].get<std::int64_t>()));
    }
    return tasks;
  }
  void fill() {
    // 23:30 UTC on the 8th is the 9th in Berlin: the store cuts days in the page's zone.
    add("a1", "Write", "2025-03-08T23:30:00+00:00", "2025-03-09T00:30:00+00:00", "'c1'");
    add("a2", "Write", "2025-03-09T10:00:00+00:00", "2025-03-09T10:30:00+00:00", "'c1'");
    add("b1", "Call", "2025-03-09T12:00:00+00:00", "2025-03-09T12:15:00+00:00");
    add("old", "Write", "2025-03-08T10:00:00+00:00", "2025-03-08T11:00:00+00:00", "'c2'");
    add("arch", "Call", "2025-03-08T12:00:00+00:00", "2025-03-08T13:00:00+00:00", "NULL", 1);
    exec("INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('b1', 't1'), ('old', 't2'), ('old', 't1')");
  }
};

TEST_F(EntryView, CountsSumsGroupsAndStacksWhatTheFiltersLetThrough) {
  fill();
  struct Case {
    const char* name;
    const char* args;
    std::int64_t count;               // filtered entries, archived ones included
    std::int64_t total_ms;            // of those not archived
    std::vector<std::string> groups;  // key / stacks
    std::vector<std::string> stacks;  // task x entries, in list order
  } cases[] = {
      {"everything", "", 5, 9'900'000, {"2025-03-09/2", "2025-03-08/1"}, {"Callx1", "Writex2", "Writex1"}},
      {"archived shown",
       R"(,"archived":true)",
       5,
       9'900'000,
       {"2025-03-09/2", "2025-03-08/2"},
       {"Callx1", "Writex2", "Callx1", "Writex1"}},
      {"one client", R"(,"clientIds":["c1"])", 2, 5'400'000, {"2025-03-09/1"}, {"Writex2"}},
      {"no client", R"(,"clientIds":["__none__"])", 2, 900'000, {"2025-03-09/1"}, {"Callx1"}},
      {"an unknown client lets nothing through", R"(,"clientIds":["gone"])", 0, 0, {}, {}},
      {"any of the tags", R"(,"tagIds":["t1"])", 2, 4'500'000, {"2025-03-09/1", "2025-03-08/1"}, {"Callx1", "Writex1"}},
      {"untagged", R"(,"tagIds":["__none__"])", 3, 5'400'000, {"2025-03-09/1"}, {"Writex2"}},
      {"by week", R"(,"grouping":"week")", 5, 9'900'000, {"2025-03-03/3"}, {"Callx1", "Writex2", "Writex1"}},
      {"by month", R"(,"grouping":"month")", 5, 9'900'000, {"2025-03/3"}, {"Callx1", "Writex2", "Writex1"}},
      {"the period's bounds",
       R"(,"from":"2025-03-09T00:00:00Z")",
       2,
       2'700'000,
       {"2025-03-09/2"},
       {"Callx1", "Writex1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value answer = view(c.args);
    EXPECT_EQ(answer["count"].get<std::int64_t>(), c.count);
    EXPECT_EQ(answer["total_ms"].get<std::int64_t>(), c.total_ms);
    EXPECT_EQ(keys_of(answer["groups"]), c.groups);
    EXPECT_EQ(tasks_of(answer["stacks"]), c.stacks);
  }
}

TEST_F(EntryView, AnswersOnePageAndTheEntriesOfOpenStacksOnly) {
  fill();
  const json::Value first = view(R"(,"limit":2)");
  EXPECT_EQ(first["total_stacks"].get<std::int64_t>(), 3);
  EXPECT_EQ(tasks_of(first["stacks"]), (std::vector<std::string>{"Callx1", "Writex2"}));
  // A closed stack carries its newest entry; its figures are the whole stack's.
  const json::Value& write = first["stacks"][1];
  EXPECT_EQ(write["entries"].size(), 1u);
  EXPECT_EQ(write["entries"][0]["id"].get<std::string>(), "a2");
  EXPECT_EQ(write["total_ms"].get<std::int64_t>(), 5'400'000);
  const std::string key = write["key"].get<std::string>();
  EXPECT_EQ(key,
            "2025-03-09\x01Write\x01\x01\x01"
            "c1\x01");

  const json::Value opened =
      ok("list_entry_view",
         js(R"({"userId":"user-a","preset":"all","timeZone":"Europe/Berlin","limit":2,"openStacks":[")" +
            std::string("2025-03-09\\u0001Write\\u0001\\u0001\\u0001c1\\u0001") + R"("]})"));
  EXPECT_EQ(opened["stacks"][1]["entries"].size(), 2u);

  const json::Value second = view(R"(,"offset":2,"limit":2,"focusEntryId":"old")");
  EXPECT_EQ(tasks_of(second["stacks"]), (std::vector<std::string>{"Writex1"}));
  EXPECT_EQ(second["focus"].get<std::int64_t>(), 2);
  // The summary and the groups are the whole list's on every page.
  EXPECT_EQ(second["count"].get<std::int64_t>(), 5);
  EXPECT_EQ(keys_of(second["groups"]), (std::vector<std::string>{"2025-03-09/2", "2025-03-08/1"}));
}

// A closed stack carries only its newest entry: a change request on an older one still marks it.
TEST_F(EntryView, AStackCountsTheChangeRequestsOfEntriesItDoesNotCarry) {
  fill();
  const auto write_requests = [&] {
    const json::Value answer = view("");
    EXPECT_EQ(tasks_of(answer["stacks"])[1], "Writex2");
    return answer["stacks"][1]["fix_requests"].get<std::int64_t>();
  };
  EXPECT_EQ(write_requests(), 0);
  exec("UPDATE time_entries SET fix_requested = 1, fix_request_text = 'wrong day' WHERE id = 'a1'");
  EXPECT_EQ(write_requests(), 1);
}

TEST_F(EntryView, ABoundedPeriodReadsItsOwnRowsUntilTheWholeListIsRead) {
  fill();
  struct Case {
    const char* name;
    const char* args;
    std::int64_t count;
  } cases[] = {
      // The first screen's period alone, its tags looked up row by row.
      {"a period first", R"(,"from":"2025-03-09T00:00:00Z","tagIds":["t1"])", 1},
      {"the same period", R"(,"from":"2025-03-09T00:00:00Z")", 2},
      {"another period", R"(,"to":"2025-03-09T00:00:00Z")", 3},
      {"the whole list", "", 5},
      {"a period from the whole list", R"(,"from":"2025-03-09T00:00:00Z","tagIds":["t1"])", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view(c.args)["count"].get<std::int64_t>(), c.count);
  }
}

TEST_F(EntryView, SeesEveryChangeAndCountsARunningEntryUpToNow) {
  fill();
  EXPECT_EQ(view("")["count"].get<std::int64_t>(), 5);
  // The clock stands at 2025-03-10 23:00 UTC: a timer started an hour before has run an hour.
  add("run", "Live", "2025-03-10T22:00:00+00:00", "");
  exec("UPDATE time_entries SET is_running = 1 WHERE id = 'run'");
  const json::Value after = view("");
  EXPECT_EQ(after["count"].get<std::int64_t>(), 6);
  EXPECT_EQ(after["running"].get<std::int64_t>(), 1);
  EXPECT_EQ(after["total_ms"].get<std::int64_t>(), 9'900'000 + 3'600'000);
  EXPECT_EQ(after["groups"][0]["running"].get<std::int64_t>(), 1);
  // The view state's save keeps the kept digest good, and a deletion after it still shows.
  ok("save_ui_state", js(R"({"userId":"user-a","uiState":"{}"})"));
  exec("UPDATE time_entries SET deleted_at = 'x' WHERE id = 'a1'");
  EXPECT_EQ(view("")["count"].get<std::int64_t>(), 5);
}

}  // namespace
}  // namespace th::commands::testing
