// The report commands over a store of two zones: periods and filters against totals worked out by hand.
#include <gtest/gtest.h>

#include "commands/tests/exchange_command_fixture.hpp"
#include "exchange/report_export.hpp"
#include "state/config_file.hpp"

namespace th::exchange::testing {
namespace {

// Fills a store with six entries placed close to day, week and month boundaries and compares the
// report commands with totals worked out by hand. The tests start from report_args(), overwrite
// the arguments they are about, and turn the answer of call() into JSON with parsed(). userId says
// whose entries are reported, while the signed-in viewer decides the zone in which days and
// periods are cut. report_data and report_rows get the same arguments where both are called, so
// the number of rows must match the totals. Poisoning a lock is left to the end of its test.
json::Value parsed(const Answer& answer) {
  if (!answer) {
    // A function that returns a value cannot use ASSERT, so the failure is recorded and null goes
    // back. Callers that check is_object() then stop there.
    ADD_FAILURE() << "command failed: " << answer.error();
    return nullptr;
  }
  auto value = json::parse(*answer);
  if (!value) {
    ADD_FAILURE() << "no JSON: " << *answer;
    return nullptr;
  }
  return *value;
}

json::Value report_args(std::string_view preset) {
  // Null stands for an argument that is not set. The grouping needs a real value here, because a
  // call without it is refused.
  return {{"userId", "user-a"}, {"preset", preset},     {"startDate", nullptr},
          {"endDate", nullptr}, {"clientIds", nullptr}, {"projectIds", nullptr},
          {"tagIds", nullptr},  {"memberIds", nullptr}, {"grouping", "day"}};
}

// The reported user lives in Tokyo; the viewer signed in on the device in New
// York, whose clocks went forward on Sunday 9 March 2025. The clock stands at
// Friday 14 March 12:00 UTC (08:00 in New York).
class ReportCommandsTest : public ExchangeCommandTest {
 protected:
  void SetUp() override {
    ExchangeCommandTest::SetUp();
    add_user(kViewer, "America/New_York");
    // Tokyo differs from both zones the reports are cut in. Cut by Tokyo's days, today would hold
    // E1 and E2 and pay 200, where New York's today holds E1 and E3 and pays 300.
    sql("UPDATE local_users SET timezone = 'Asia/Tokyo' WHERE id = ?1", std::string(kUser));
    add_client("c1", "Acme");
    add_project("p1", "Site");
    add_tag("t1", "red");
    add_tag("t2", "blue");
    // New York times in the comments.
    add_entry({.id = "E1",
               .start = "2025-03-14T13:00:00Z",
               .end = "2025-03-14T15:00:00Z",  // Fri 09:00, 2 h
               .project = "p1",
               .client = "c1",
               .tags = {"t1"},
               .billable = true,
               .rate = 100.0});
    // Already 14 March in UTC but still the 13th in New York, so it is part of today for one
    // viewer and of yesterday for the other.
    add_entry({.id = "E2",
               .start = "2025-03-14T03:30:00Z",
               .end = "2025-03-14T04:30:00Z",  // Thu 23:30, 1 h
               .created_by = "m-bob"});
    // The reverse of E2: Friday in New York, yet the 15th in UTC, where today leaves it out. With
    // two tags it counts under each of them.
    add_entry({.id = "E3",
               .start = "2025-03-15T02:00:00Z",
               .end = "2025-03-15T03:00:00Z",  // Fri 22:00, 1 h
               .client = "c1",
               .tags = {"t1", "t2"},
               .billable = true,
               .rate = 100.0});
    // Sunday in New York and Monday in UTC. Weeks start on Monday, so this entry is in last week
    // for one and in this week for the other.
    add_entry({.id = "E4",
               .start = "2025-03-10T03:00:00Z",
               .end = "2025-03-10T05:00:00Z",  // Sun 9th 23:00, 2 h
               .project = "p1",
               .tags = {"t2"},
               .created_by = "m-bob"});
    // Has a client but is not billable, so it adds time to the client's total and no payment.
    add_entry({.id = "E5",
               .start = "2025-03-05T12:00:00Z",
               .end = "2025-03-05T12:30:00Z",  // Wed 5th, 30 min
               .client = "c1"});
    // Before the clock change New York is five hours behind UTC, so this is 22:00 on the last day
    // of February there and 1 March in UTC.
    add_entry({.id = "E6", .start = "2025-03-01T03:00:00Z", .end = "2025-03-01T04:00:00Z"});  // Fri 28 Feb, 1 h
  }
};

TEST_F(ReportCommandsTest, PeriodsAndFiltersAgainstHandTotals) {
  using List = std::vector<std::string>;
  // Values within one filter add up, and different filters narrow each other. No client and c1
  // match three entries each and together all six. In the last case this week, no client and m-bob
  // leave E2 alone, since E4 falls in last week.
  struct Case {
    const char* name;
    const char* viewer;  // null: nobody signed in, the report is in UTC
    const char* preset;
    // Both dates belong to the period: from 9 to 13 March, E4 lies on the first day and E2 on the
    // last, together 10800 seconds.
    std::optional<std::pair<const char*, const char*>> dates;
    // An empty list means that the filter is not sent; __none__ picks the entries that have no
    // value of that kind.
    List clients, projects, tags, members;
    std::int64_t seconds;
    std::int64_t entries;
    // Billable hours times the rate: 200 for E1 and 100 for E3 make the 300 of the full store.
    double payment;
  } cases[] = {
      // periods in the viewer's zone
      {"today in New York", kViewer, "today", {}, {}, {}, {}, {}, 10800, 2, 300},
      {"yesterday in New York", kViewer, "yesterday", {}, {}, {}, {}, {}, 3600, 1, 0},
      {"this week in New York", kViewer, "this_week", {}, {}, {}, {}, {}, 14400, 3, 300},
      {"last week in New York", kViewer, "last_week", {}, {}, {}, {}, {}, 9000, 2, 0},
      {"this month in New York", kViewer, "this_month", {}, {}, {}, {}, {}, 23400, 5, 300},
      {"last month in New York", kViewer, "last_month", {}, {}, {}, {}, {}, 3600, 1, 0},
      {"custom days in New York", kViewer, "custom", {{"2025-03-09", "2025-03-13"}}, {}, {}, {}, {}, 10800, 2, 0},
      {"all", kViewer, "all", {}, {}, {}, {}, {}, 27000, 6, 300},
      // the same store seen from UTC
      {"today in UTC", nullptr, "today", {}, {}, {}, {}, {}, 10800, 2, 200},
      {"this week in UTC", nullptr, "this_week", {}, {}, {}, {}, {}, 21600, 4, 300},
      {"this month in UTC", nullptr, "this_month", {}, {}, {}, {}, {}, 27000, 6, 300},
      {"last month in UTC", nullptr, "last_month", {}, {}, {}, {}, {}, 0, 0, 0},
      // filters
      {"one client", kViewer, "all", {}, {"c1"}, {}, {}, {}, 12600, 3, 300},
      {"no client", kViewer, "all", {}, {"__none__"}, {}, {}, {}, 14400, 3, 0},
      {"no client or the client", kViewer, "all", {}, {"__none__", "c1"}, {}, {}, {}, 27000, 6, 300},
      {"one project", kViewer, "all", {}, {}, {"p1"}, {}, {}, 14400, 2, 200},
      {"no project", kViewer, "all", {}, {}, {"__none__"}, {}, {}, 12600, 4, 100},
      {"tag red", kViewer, "all", {}, {}, {}, {"t1"}, {}, 10800, 2, 300},
      {"tag blue", kViewer, "all", {}, {}, {}, {"t2"}, {}, 10800, 2, 100},
      {"untagged", kViewer, "all", {}, {}, {}, {"__none__"}, {}, 9000, 3, 0},
      {"the user's own entries", kViewer, "all", {}, {}, {}, {}, {"__none__"}, 16200, 4, 300},
      {"one member", kViewer, "all", {}, {}, {}, {}, {"m-bob"}, 10800, 2, 0},
      {"filters together", kViewer, "this_week", {}, {"__none__"}, {}, {}, {"m-bob"}, 3600, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done for each case, also with no user, so that the viewer of the case before does not stay
    // signed in.
    sign_in(c.viewer ? std::optional<std::string>(c.viewer) : std::nullopt);
    json::Value args = report_args(c.preset);
    if (c.dates) {
      args["startDate"] = c.dates->first;
      args["endDate"] = c.dates->second;
    }
    if (!c.clients.empty()) args["clientIds"] = c.clients;
    if (!c.projects.empty()) args["projectIds"] = c.projects;
    if (!c.tags.empty()) args["tagIds"] = c.tags;
    if (!c.members.empty()) args["memberIds"] = c.members;
    json::Value data = parsed(call("report_data", args));
    ASSERT_TRUE(data.is_object());
    EXPECT_EQ(data["totals"]["seconds"], c.seconds);
    EXPECT_EQ(data["totals"]["entries"], c.entries);
    // The payments are whole numbers, which a double holds exactly, so plain equality will do.
    EXPECT_EQ(data["totals"]["payment"].get<double>(), c.payment);
    json::Value rows = parsed(call("report_rows", args));
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(c.entries));
  }
}

TEST_F(ReportCommandsTest, DaysAndAuthorsInTheViewersZone) {
  sign_in(kViewer);
  json::Value data = parsed(call("report_data", report_args("this_week")));
  // Days without entries get no group: 10 to 12 March are missing. E2 makes up the 13th, and E1
  // with E3 the 14th, 7200 + 3600 = 10800 seconds.
  ASSERT_EQ(data["by_period"].size(), 2u);
  EXPECT_EQ(data["by_period"][0]["label"], "2025-03-13");
  EXPECT_EQ(data["by_period"][0]["seconds"], 3600);
  EXPECT_EQ(data["by_period"][1]["label"], "2025-03-14");
  EXPECT_EQ(data["by_period"][1]["seconds"], 10800);
  ASSERT_EQ(data["by_user"].size(), 2u);
  // Entries without a created_by stand under the reported user's name, and those of m-bob under
  // the member id itself.
  EXPECT_EQ(data["by_user"][0]["label"], "Anna Smith");
  EXPECT_EQ(data["by_user"][1]["label"], "m-bob");

  json::Value rows = parsed(call("report_rows", report_args("this_week")));
  ASSERT_EQ(rows.size(), 3u);
  // Newest first, instants in UTC with the letter Z, tags by name.
  EXPECT_EQ(rows[0]["start"], "2025-03-15T02:00:00Z");
  EXPECT_EQ(rows[0]["tags"], json::Value::parse(R"([{"name":"blue","color":null},{"name":"red","color":null}])"));
}

// The detail lines come a page at a time, newest first; the figures count every row whatever the page.
TEST_F(ReportCommandsTest, DetailLinesComeAPageAtATime) {
  sign_in(kViewer);
  // Each line by its local day and seconds, newest first.
  const std::vector<std::string> all = {"2025-03-14 3600", "2025-03-14 7200", "2025-03-13 3600",
                                        "2025-03-09 7200", "2025-03-05 1800", "2025-02-28 3600"};
  struct Case {
    const char* name;
    // Unset means that the argument is left out of the call, which is not the same as a limit of
    // 0: the first gives the default page, the second no lines.
    std::optional<std::int64_t> offset, limit;
    std::vector<std::string> lines;
  } cases[] = {
      {"no page asked: the first page", {}, {}, all},
      {"the first two", 0, 2, {all[0], all[1]}},
      {"from the third on", 2, {}, {all.begin() + 2, all.end()}},
      {"the last, the limit past the end", 5, 10, {all[5]}},
      {"past the end", 6, 10, {}},
      {"none asked", 0, 0, {}},
      {"a negative offset is the start", -3, 1, {all[0]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value args = report_args("all");
    if (c.offset) args["detailOffset"] = *c.offset;
    if (c.limit) args["detailLimit"] = *c.limit;
    json::Value data = parsed(call("report_data", args));
    ASSERT_TRUE(data.is_object());
    std::vector<std::string> lines;
    for (const json::Value& d : data["detailed"]) {
      // E1 and E3 share a day, so the seconds are needed to tell their lines apart.
      lines.push_back(d["period"].get<std::string>() + " " + std::to_string(d["seconds"].get<std::int64_t>()));
    }
    EXPECT_EQ(lines, c.lines);
    // Every page says how many lines there are in all.
    EXPECT_EQ(data["detailed_total"], 6);
    EXPECT_EQ(data["totals"]["seconds"], 27000);
    EXPECT_EQ(data["totals"]["entries"], 6);
    // The two groups are c1 and the entries without a client, present even when the page holds no
    // lines.
    EXPECT_EQ(data["by_client"].size(), 2u);
  }
}

// More rows than a page: the answer holds one page, and the pages together are every row.
TEST_F(ReportCommandsTest, PagesOfABigPeriodAddUpToItsTotals) {
  sign_in(kViewer);
  const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  for (int i = 0; i < 1200; ++i) {
    // 600 on each of two January days, one a minute, each 10 to 49 seconds long.
    const std::string at = "2025-01-" + std::to_string(10 + i / 600) + "T" + two(i % 600 / 60) + ":" + two(i % 60);
    // For i = 725 the day is 10 + 1 = 11, the hour 125 / 60 = 2, the minute 5 and the closing
    // second 10 + 5 = 15, so the entry runs from 02:05:00 to 02:05:15 on 11 January.
    add_entry({.id = "bulk-" + std::to_string(i), .start = at + ":00Z", .end = at + ":" + two(10 + i % 40) + "Z"});
  }
  json::Value first = parsed(call("report_data", report_args("all")));
  ASSERT_TRUE(first.is_object());
  const auto entries = first["totals"]["entries"].get<std::int64_t>();
  // The 1200 new entries and the six from SetUp.
  EXPECT_EQ(entries, 1206);
  EXPECT_EQ(first["detailed"].size(), kDefaultDetailLines);
  EXPECT_EQ(first["detailed_total"], entries);

  std::int64_t lines = 0, seconds = 0;
  // Offsets 0, 500, 1000 and 1500 give pages of 500, 500, 206 and no lines. The last one starts
  // past the end on purpose and must add nothing.
  for (std::int64_t offset = 0; offset < entries + 500; offset += 500) {
    json::Value args = report_args("all");
    args["detailOffset"] = offset;
    args["detailLimit"] = 500;
    json::Value page = parsed(call("report_data", args));
    ASSERT_TRUE(page.is_object());
    // The totals cover the whole period, so they may not change from page to page.
    EXPECT_EQ(page["totals"], first["totals"]);
    for (const json::Value& d : page["detailed"]) {
      ++lines;
      seconds += d["seconds"].get<std::int64_t>();
    }
  }
  EXPECT_EQ(lines, entries);
  // The lengths vary, so a line repeated in place of another can show up here even when the number
  // of lines is right.
  EXPECT_EQ(seconds, first["totals"]["seconds"].get<std::int64_t>());
}

TEST_F(ReportCommandsTest, EmptyPeriodsUnknownGroupingsAndPeriodErrors) {
  json::Value args = report_args("today");
  args["userId"] = "nobody";
  // A user id that matches nothing gives an empty answer and no error.
  EXPECT_EQ(call("report_rows", args), Answer("[]"));
  json::Value empty = parsed(call("report_data", args));
  EXPECT_EQ(empty["totals"]["entries"], 0);

  args = report_args("this_week");
  args["grouping"] = "fortnight";
  json::Value by_day = parsed(call("report_data", args));
  // An unknown grouping falls back to days. The first label is E4's day in UTC; in New York it
  // would be the 9th.
  EXPECT_EQ(by_day["by_period"][0]["label"], "2025-03-10");

  args = report_args("custom");
  args["startDate"] = "2025-03-01";
  // One date is not enough for a custom period; the end is still null here.
  EXPECT_EQ(call("report_rows", args), std::unexpected(std::string("A custom period needs its start and end dates.")));
  args["endDate"] = "2025-3-40";
  // The refused text comes back as it was sent.
  EXPECT_EQ(call("report_data", args), std::unexpected(std::string("Invalid date: 2025-3-40")));
}

TEST_F(ReportCommandsTest, ArgumentErrorsAndPoisonedLocks) {
  json::Value args = report_args("today");
  // Removed altogether, which differs from null: the error has to name the argument.
  args.erase("grouping");
  Answer missing = call("report_data", args);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("grouping"), std::string::npos);
  args = report_args("today");
  // A bare string where a list of ids is expected.
  args["tagIds"] = "t1";
  EXPECT_FALSE(call("report_rows", args));

  // The viewer, whose zone dates the rows, is the configuration's.
  state_->config.poison();
  // The store is still usable at this point, so the configuration's lock alone brings the refusal.
  EXPECT_EQ(call("report_rows", report_args("today")), std::unexpected(state::poisoned_lock_text()));
  poison_store();
  EXPECT_EQ(call("report_rows", report_args("today")), std::unexpected(state::poisoned_lock_text()));
}

TEST_F(ReportCommandsTest, ReportPresetIsStoredUnchanged) {
  const std::string preset = R"({"grouping":"week","charts":["pie"]})";
  EXPECT_EQ(call("save_report_preset", {{"preset", preset}}), Answer("null"));
  // Loaded from the file again and not taken from memory, which proves that the command saved it.
  // The preset is JSON inside a string and must come back character for character.
  EXPECT_EQ(state::load_config(state_->paths())->report_preset, preset);
  EXPECT_EQ(call("save_report_preset", {{"preset", ""}}), Answer("null"));
  EXPECT_EQ(state::load_config(state_->paths())->report_preset, "");

  // A file that cannot be written answers its error; memory keeps the value.
  state_->config_path = dir_ / "missing" / "config.json";
  // The folder missing is not created anywhere in the test, so the save has no place to write to.
  Answer failed = call("save_report_preset", {{"preset", "kept"}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Could not save the file"), std::string::npos);
  EXPECT_EQ(state_->config.lock()->report_preset, "kept");
}

}  // namespace
}  // namespace th::exchange::testing
