// Report rows: the row check, payments, filters, authors, currencies, zones and the entries a period holds.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "exchange/report.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "store/entry_lists.hpp"
#include "store/time_entries.hpp"
#include "store/user_settings.hpp"

namespace th::exchange::testing {
namespace {

// Stores entries with their clients, projects, tags and members, then reads them back as report
// rows and compares names, order, currency and money. The report tests read through load, which
// returns the rows of a preset period with the newest start first, so a row's index follows from
// the start times given to add_entry. The row walk and the yes/no query for rows must agree with
// that list for the same scope and filters. Tests that loop over cases clear the tables they fill,
// so each case sees only its own entry. The row check needs no database at all.
TEST(ValidateExportRow, BlankTasksAndBackwardSpans) {
  struct Case {
    const char* name;
    std::string task;
    const char* start;
    const char* end;
    // Unset when the row is valid, otherwise the exact text the check must return.
    std::optional<std::string> error;
  } cases[] = {
      // valid
      {"ordinary", "Work", "2025-03-10T09:00:00Z", "2025-03-10T10:00:00Z", std::nullopt},
      {"end equal to start", "Work", "2025-03-10T09:00:00Z", "2025-03-10T09:00:00Z", std::nullopt},
      {"task with spaces around", " x ", "2025-03-10T09:00:00Z", "2025-03-10T10:00:00Z", std::nullopt},
      // invalid
      {"task of blanks", "   ", "2025-03-10T09:00:00Z", "2025-03-10T10:00:00Z", "export: task is required"},
      {"task of a tab and a no-break space", "\t\u00a0", "2025-03-10T09:00:00Z", "2025-03-10T10:00:00Z",
       "export: task is required"},
      {"end a nanosecond early", "Work", "2025-03-10T09:00:00.000000001Z", "2025-03-10T09:00:00Z",
       "export: end time is before start time"},
      {"blank task checked first", "", "2025-03-10T10:00:00Z", "2025-03-10T09:00:00Z", "export: task is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start 09:00:00.000000001 against end 09:00:00 has to fail, so the times may not be cut to
    // whole seconds before they are compared. A row with both a blank task and a backward span
    // reports the task.
    Status checked = validate_export_row(row(c.task, c.start, c.end));
    if (c.error) {
      // ASSERT rather than EXPECT, because error() may only be read from a failed result.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), *c.error);
    } else {
      EXPECT_TRUE(checked);
    }
  }
}

using ReportEntriesTest = ExchangeTest;

// The filter lists over the real walks, one entry at a time: "__none__"
// keeps what has no client, project, tag or other author; every list must pass.
TEST_F(ReportEntriesTest, FiltersKeepNoneIdsAndLists) {
  const std::vector<std::string> none{"__none__"};
  struct Case {
    const char* name;
    // An unset optional stores the entry without that field, while an empty string is stored as
    // given; the client and author cases show that both count as none.
    std::optional<std::string> project;
    std::vector<std::string> tags;
    std::optional<std::string> created_by;
    std::optional<std::string> client;
    // Filled by position: clients, projects, tags, members. An empty list does not filter.
    ReportFilters filters;
    bool passes;
  } cases[] = {
      {"no filters", "p", {"t"}, "m", "c", {}, true},
      {"client none keeps clientless", {}, {}, {}, std::nullopt, {none, {}, {}, {}}, true},
      {"client none drops a client", {}, {}, {}, "c1", {none, {}, {}, {}}, false},
      {"an empty client id is no client", {}, {}, {}, "", {none, {}, {}, {}}, true},
      {"none and an id keep both", {}, {}, {}, "c1", {{"__none__", "c1"}, {}, {}, {}}, true},
      {"another client is dropped", {}, {}, {}, "c2", {{"__none__", "c1"}, {}, {}, {}}, false},
      {"project id listed", "p1", {}, {}, std::nullopt, {{}, {"p1"}, {}, {}}, true},
      {"projectless against a project list", {}, {}, {}, std::nullopt, {{}, {"p1"}, {}, {}}, false},
      {"a tag list drops untagged entries", {}, {}, {}, std::nullopt, {{}, {}, {"t1"}, {}}, false},
      {"any listed tag passes", {}, {"t0", "t1"}, {}, std::nullopt, {{}, {}, {"t1"}, {}}, true},
      {"tag none keeps untagged", {}, {}, {}, std::nullopt, {{}, {}, none, {}}, true},
      {"tag none drops tagged", {}, {"t1"}, {}, std::nullopt, {{}, {}, none, {}}, false},
      {"unlisted tags fail even with none", {}, {"t2"}, {}, std::nullopt, {{}, {}, {"__none__", "t1"}, {}}, false},
      {"member none is the user's own", {}, {}, {}, std::nullopt, {{}, {}, {}, none}, true},
      {"member none drops another author", {}, {}, "m1", std::nullopt, {{}, {}, {}, none}, false},
      {"member none keeps the user's own id", {}, {}, "user-a", std::nullopt, {{}, {}, {}, none}, true},
      {"member none keeps an empty author", {}, {}, "", std::nullopt, {{}, {}, {}, none}, true},
      {"the user's own id is not a listed member", {}, {}, "user-a", std::nullopt, {{}, {}, {}, {"m1"}}, false},
      {"member listed", {}, {}, "m1", std::nullopt, {{}, {}, {}, {"m1"}}, true},
      {"all four lists must pass", "p1", {"t1"}, "m1", "c1", {{"c1"}, {"p1"}, {"t1"}, {"m2"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case stores its entry under the same id, so the tag links are cleared as well: a link
    // left from a tagged case could otherwise tag the entry of "tag none keeps untagged".
    sql("DELETE FROM time_entry_tags");
    sql("DELETE FROM time_entries");
    add_entry({.id = "e1",
               .start = "2025-03-10T09:00:00Z",
               .end = "2025-03-10T10:00:00Z",
               .project = c.project,
               .client = c.client,
               .tags = c.tags,
               .created_by = c.created_by});
    // With a single stored entry, the count of rows is also the verdict of the filter.
    const std::size_t kept = c.passes ? 1 : 0;
    EXPECT_EQ(load("this_month", c.filters).size(), kept);
    auto db = state_->db.lock();
    const records::Zone utc;
    const std::optional<CustomDates> no_dates;
    // One scope serves both calls below, so the zone and the dates it is built from are locals
    // that live as long as it does.
    const ReportScope scope{
        .user_id = kUser, .zone = utc, .preset = "this_month", .dates = no_dates, .filters = c.filters};
    // The callback returns an empty Status, which means success and lets the walk go on; the
    // walk's own result is the number of rows it handed over.
    auto walked = for_each_report_row(*db, scope, [](const records::ReportRow&) -> Status { return {}; });
    ASSERT_TRUE(walked) << walked.error().text();
    EXPECT_EQ(*walked, kept);
    // Answers from the same scope whether there is a row at all, so it must never disagree with
    // the count above.
    auto any = has_report_rows(*db, scope);
    ASSERT_TRUE(any) << any.error().text();
    EXPECT_EQ(*any, c.passes);
  }
}


TEST_F(ReportEntriesTest, RowsCarryNamesTagsAndTheUsersPayment) {
  settings(kUser, "hourly", 100.0, "EUR");
  add_client("c1", "Acme");
  add_project("p1", "Site", 50.0, std::nullopt, "USD");
  add_tag("t2", "beta", "#00ff00");
  add_tag("t1", "alpha", std::nullopt);
  // The tags are linked out of id order, and "gone" has no tag row, so sorting and skipping are
  // both exercised.
  add_entry({.id = "e1",
             .start = "2025-03-14T08:00:00Z",
             .end = "2025-03-14T09:30:00Z",
             .task = "Design",
             .project = "p1",
             .client = "c1",
             .tags = {"t2", "t1", "gone"},
             .billable = true,
             .description = "first"});

  auto rows = load("today");
  ASSERT_EQ(rows.size(), 1u);
  const records::ReportRow& r = rows[0];
  EXPECT_EQ(r.user, "Anna Smith");
  EXPECT_EQ(r.author, "Anna Smith");
  EXPECT_EQ(r.author_id, kUser);
  // The user's own entries carry no author colour; a colour comes from a workspace member's
  // record.
  EXPECT_EQ(r.author_color, std::nullopt);
  EXPECT_EQ(r.email, "anna@example.com");
  EXPECT_EQ(r.client, "Acme");
  EXPECT_EQ(r.project, "Site");
  EXPECT_EQ(r.task, "Design");
  EXPECT_EQ(r.description, "first");
  EXPECT_TRUE(r.billable);
  EXPECT_EQ(r.payment, 75.0);  // the project's rate over the settings' default
  EXPECT_EQ(r.currency, "USD");
  // Tags by id, unknown ids skipped.
  ASSERT_EQ(r.tags.size(), 2u);
  EXPECT_EQ(r.tags[0].name, "alpha");
  EXPECT_EQ(r.tags[1].name, "beta");
  EXPECT_EQ(r.tags[1].color, "#00ff00");
}

// The entries start an hour apart from a to d, so the rows read d, c, b, a. Entry a has its own
// GBP, b takes USD from its project, and c falls through to the settings' EUR because its project
// names no currency. None is billable, so this is about the currency alone, without a rate to
// influence it.
TEST_F(ReportEntriesTest, CurrencyComesFromTheEntryThenTheProjectThenTheSettings) {
  settings(kUser, "hourly", std::nullopt, "EUR");
  add_project("usd", "Dollars", std::nullopt, std::nullopt, "USD");
  add_project("plain", "Plain");
  add_entry(
      {.id = "a", .start = "2025-03-14T01:00:00Z", .end = "2025-03-14T02:00:00Z", .project = "usd", .currency = "GBP"});
  add_entry({.id = "b", .start = "2025-03-14T02:00:00Z", .end = "2025-03-14T03:00:00Z", .project = "usd"});
  add_entry({.id = "c", .start = "2025-03-14T03:00:00Z", .end = "2025-03-14T04:00:00Z", .project = "plain"});
  // The empty string stops the search at the entry: the project's USD is passed over and the
  // settings' EUR fills the gap.
  add_entry(
      {.id = "d", .start = "2025-03-14T04:00:00Z", .end = "2025-03-14T05:00:00Z", .project = "usd", .currency = ""});
  auto rows = load("today");
  ASSERT_EQ(rows.size(), 4u);
  // Newest start first.
  EXPECT_EQ(rows[0].currency, "EUR");  // an empty entry currency is taken, then replaced
  EXPECT_EQ(rows[1].currency, "EUR");
  EXPECT_EQ(rows[2].currency, "USD");
  EXPECT_EQ(rows[3].currency, "GBP");
}

// An entry's own rate in its own currency is rounded once, in that currency:
// 4385.4989 yen an hour is 4385, never cents of the settings' roubles first.
TEST_F(ReportEntriesTest, AnEntrysOwnCurrencyIsTheOneItsPaymentIsRoundedIn) {
  settings(kUser, "hourly", std::nullopt, "RUB");
  add_entry({.id = "yen",
             .start = "2025-03-14T01:00:00Z",
             .end = "2025-03-14T02:00:00Z",
             .billable = true,
             .rate = 4385.4989,
             .currency = "JPY"});
  auto rows = load("today");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].currency, "JPY");
  EXPECT_EQ(rows[0].payment, 4385.0);
}

// Guards against multiplying a rate from one place and labelling it with the currency of another.
// Hourly cases bill two hours: 1500 gives 3000, 40 gives 80 and 10 gives 20, so the amount tells
// which rate was used and the currency must belong to it.
TEST_F(ReportEntriesTest, ARateAndItsCurrencyComeFromTheSamePlace) {
  // The settings: 1500 an hour in roubles; every entry lasts two hours.
  struct Case {
    const char* name;
    std::optional<double> project_rate;
    std::optional<double> project_budget;
    std::optional<std::string> project_currency;
    // In the "task" case this is the amount for the whole entry, so 70 stays 70 and is not
    // multiplied by the two hours.
    std::optional<double> entry_rate;
    std::optional<std::string> entry_currency;
    // Unset leaves the choice to the settings, which say hourly.
    std::optional<std::string> mode;
    double payment;
    const char* currency;
  } cases[] = {
      {"a pound project without a rate bills the settings' roubles", std::nullopt, std::nullopt, "GBP", std::nullopt,
       std::nullopt, std::nullopt, 3000, "RUB"},
      {"the same with the entry in the project's currency", std::nullopt, std::nullopt, "GBP", std::nullopt, "GBP",
       std::nullopt, 3000, "RUB"},
      {"the project's own rate is in the project's currency", 40.0, std::nullopt, "GBP", std::nullopt, std::nullopt,
       std::nullopt, 80, "GBP"},
      {"whatever currency the entry was started with", 40.0, std::nullopt, "GBP", std::nullopt, "RUB", std::nullopt, 80,
       "GBP"},
      {"a project rate without a currency is in the settings'", 40.0, std::nullopt, std::nullopt, std::nullopt, "USD",
       std::nullopt, 80, "RUB"},
      {"the entry's own rate in the entry's currency", 40.0, std::nullopt, "GBP", 10.0, "USD", std::nullopt, 20, "USD"},
      {"the entry's own rate without a currency: the project's", std::nullopt, std::nullopt, "GBP", 10.0, std::nullopt,
       std::nullopt, 20, "GBP"},
      {"a budget is in the project's currency", std::nullopt, 500.0, "GBP", std::nullopt, "RUB", "project", 500, "GBP"},
      {"a task amount is the entry's", std::nullopt, std::nullopt, "GBP", 70.0, "USD", "task", 70, "USD"},
  };
  settings(kUser, "hourly", 1500.0, "RUB");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's entry, which lies in the same period and would make a second
    // row.
    sql("DELETE FROM time_entries");
    sql("DELETE FROM projects");
    const std::string project = "p" + std::to_string(++n);
    add_project(project, "Project", c.project_rate, c.project_budget, c.project_currency);
    // As the only entry of its project, it takes the whole budget of 500 in the "project" case.
    add_entry({.id = "e" + std::to_string(n),
               .start = "2025-03-14T08:00:00Z",
               .end = "2025-03-14T10:00:00Z",
               .project = project,
               .billable = true,
               .rate = c.entry_rate,
               .mode = c.mode,
               .currency = c.entry_currency});
    auto rows = load("today");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].payment, c.payment);
    EXPECT_EQ(rows[0].currency, c.currency);
  }
}

// Covers where an author's name comes from: the user's own record, a member's label, or the first
// eight characters of the id. The entries are added newest first, so the rows have the same order
// as the add_entry calls.
TEST_F(ReportEntriesTest, AuthorsFromTheWorkspaceMembers) {
  records::RemoteMember labelled{"m-labelled", "bob",        "bob@example.com", "Bob Jones", "member",
                                 "#123456",    std::nullopt, "active",          std::nullopt};
  records::RemoteMember blank{"m-blank-label-id", "",           "",       "",          "member",
                              std::nullopt,       std::nullopt, "active", std::nullopt};
  team_workspace("ws-team", {labelled, blank});
  // A label of blanks has to count as no label, or the author would show as an empty name. It is
  // written straight to the member's row.
  sql("UPDATE workspace_members SET label = '  ' WHERE user_id = 'm-blank-label-id'");
  add_entry({.id = "own", .start = "2025-03-14T05:00:00Z", .end = "2025-03-14T06:00:00Z", .workspace = "ws-team"});
  add_entry({.id = "bob",
             .start = "2025-03-14T04:00:00Z",
             .end = "2025-03-14T05:00:00Z",
             .created_by = "m-labelled",
             .workspace = "ws-team"});
  add_entry({.id = "blank",
             .start = "2025-03-14T03:00:00Z",
             .end = "2025-03-14T04:00:00Z",
             .created_by = "m-blank-label-id",
             .workspace = "ws-team"});
  // No member has this id, so the row shows "ffffeeee" as the author, keeps the full id in
  // author_id, and has neither email nor colour.
  add_entry({.id = "stranger",
             .start = "2025-03-14T02:00:00Z",
             .end = "2025-03-14T03:00:00Z",
             .created_by = "ffffeeee-dddd",
             .workspace = "ws-team"});
  // An entry that names the user as its author must look like one that names nobody: both show the
  // user's own name.
  add_entry({.id = "self",
             .start = "2025-03-14T01:00:00Z",
             .end = "2025-03-14T02:00:00Z",
             .created_by = kUser,
             .workspace = "ws-team"});

  auto rows = load("today");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].author, "Anna Smith");
  EXPECT_EQ(rows[1].author, "Bob Jones");
  EXPECT_EQ(rows[1].user, "Bob Jones");
  EXPECT_EQ(rows[1].author_id, "m-labelled");
  EXPECT_EQ(rows[1].author_color, "#123456");
  EXPECT_EQ(rows[1].email, "bob@example.com");
  EXPECT_EQ(rows[2].author, "m-blank-");  // a member without a label shows the short id
  EXPECT_EQ(rows[3].author, "ffffeeee");
  EXPECT_EQ(rows[3].author_id, "ffffeeee-dddd");
  EXPECT_EQ(rows[3].email, "");
  EXPECT_EQ(rows[3].author_color, std::nullopt);
  EXPECT_EQ(rows[4].author, "Anna Smith");
  EXPECT_EQ(rows[4].author_id, kUser);
}

// The exports' walk hands over one row after another: each carries only its
// own entry's fields, as the loaded list has them, never one left by the row
// before (a client, a description, an author's colour, tags, a payment).
// Priced, a budget is shared as in the list; unpriced, no row has a payment.
TEST_F(ReportEntriesTest, TheWalkGivesEachRowOnlyItsOwnFields) {
  records::RemoteMember bob{"m-bob",   "bob",        "bob@example.com", "Bob Jones", "member",
                            "#123456", std::nullopt, "active",          std::nullopt};
  team_workspace("ws-team", {bob});
  settings(kUser, "hourly", 100.0, "EUR");
  add_client("c1", "Acme");
  add_project("p1", "Site", 50.0, 400.0, "USD");
  // The entries belong to the team workspace, so the project is moved there too.
  sql("UPDATE projects SET workspace_id = 'ws-team'");
  add_tag("t1", "alpha", "#00ff00");
  // The texts exceed the small buffer inside a std::string and live on the heap, so reusing a
  // row's strings is tested for long contents as well as short ones. Mode "project" makes the
  // budget of 400 count, not the rate of 50.
  const EntrySpec full{.id = "full",
                       .start = "2025-03-14T05:00:00Z",
                       .end = "2025-03-14T06:00:00Z",
                       .task = "Design, long enough to leave the string's own buffer",
                       .project = "p1",
                       .client = "c1",
                       .tags = {"t1"},
                       .billable = true,
                       .mode = "project",
                       .created_by = "m-bob",
                       .workspace = "ws-team",
                       .description = "A description long enough to leave the string's own buffer"};
  add_entry(full);
  add_entry({.id = "bare", .start = "2025-03-14T04:00:00Z", .end = "2025-03-14T05:00:00Z", .workspace = "ws-team"});
  add_entry({.id = "stranger",
             .start = "2025-03-14T03:00:00Z",
             .end = "2025-03-14T04:00:00Z",
             .created_by = "ffffeeee-dddd",
             .workspace = "ws-team"});
  // Same project and same length as the first entry, so each takes half of the budget; only the id
  // and the times differ.
  EntrySpec again = full;
  again.id = "again";
  again.start = "2025-03-14T02:00:00Z";
  again.end = "2025-03-14T03:00:00Z";
  add_entry(again);

  const std::vector<records::ReportRow> loaded = load("today");
  ASSERT_EQ(loaded.size(), 4u);
  // Checked before it is dereferenced on the next line.
  ASSERT_TRUE(loaded[0].payment);  // half the budget: one of the project's two billable hours
  EXPECT_EQ(*loaded[0].payment, 200.0);
  // Unpriced, the same rows come without their payments.
  for (const RowPayments payments : {RowPayments::priced, RowPayments::unpriced}) {
    SCOPED_TRACE(payments == RowPayments::priced ? "priced" : "unpriced");
    std::vector<records::ReportRow> walked;
    {
      auto db = state_->db.lock();
      auto count = for_each_report_row(
          *db, {.user_id = kUser, .zone = records::Zone(), .preset = "today", .dates = std::nullopt, .filters = {}},
          [&](const records::ReportRow& row) -> Status {
            // Keeps a copy, so what later rows do to the walk's row cannot change the ones already
            // collected.
            walked.push_back(row);
            return {};
          },
          payments);
      ASSERT_TRUE(count) << count.error().text();
    }
    ASSERT_EQ(walked.size(), loaded.size());
    // Compared with literals and not just with the loaded list: if both ways of reading carried a
    // field over, the comparison below would still pass.
    EXPECT_EQ(walked[1].client, "");
    EXPECT_EQ(walked[1].description, "");
    EXPECT_EQ(walked[2].author, "ffffeeee");
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      SCOPED_TRACE(i);
      const records::ReportRow& a = walked[i];
      const records::ReportRow& b = loaded[i];
      // The currency is compared for unpriced rows too: leaving out the payments must not change
      // it.
      EXPECT_EQ(std::tie(a.user, a.email, a.client, a.project, a.task, a.description, a.billable, a.currency),
                std::tie(b.user, b.email, b.client, b.project, b.task, b.description, b.billable, b.currency));
      EXPECT_EQ(std::tie(a.start, a.end, a.author, a.author_id, a.author_color),
                std::tie(b.start, b.end, b.author, b.author_id, b.author_color));
      if (payments == RowPayments::priced) {
        EXPECT_EQ(std::tie(a.payment, a.at_viewer_rate), std::tie(b.payment, b.at_viewer_rate));
      } else {
        // Without a payment there is no rate to mark either, so the flag must be off on each
        // unpriced row.
        EXPECT_EQ(a.payment, std::nullopt);
        EXPECT_FALSE(a.at_viewer_rate);
      }
      // Equal sizes are required first, as the loop indexes both lists with the same number.
      ASSERT_EQ(a.tags.size(), b.tags.size());
      for (std::size_t t = 0; t < a.tags.size(); ++t) EXPECT_EQ(a.tags[t].name, b.tags[t].name);
    }
  }
}

// Inserts through the store and not through the fixture, leaving the author as insert_entry_row
// writes it for an entry that names none. Filtering by "__none__" must match what the store wrote.
TEST_F(ReportEntriesTest, NoAuthorKeepsTheEntriesTheStoreMadeForTheUser) {
  // The member list is empty, so m-bob below is found by the author id on the entry, not by
  // membership.
  team_workspace("ws-team", {});
  for (const char* id : {"made-1", "made-2"}) {
    records::TimeEntry entry;
    entry.id = id;
    entry.user_id = kUser;
    entry.task = "Made here";
    entry.start_time = std::string(id) == "made-1" ? "2025-03-14T05:00:00Z" : "2025-03-14T07:00:00Z";
    entry.end_time = std::string(id) == "made-1" ? "2025-03-14T06:00:00Z" : "2025-03-14T08:00:00Z";
    entry.updated_at = "2025-03-14T08:00:00Z";
    auto db = state_->db.lock();
    ASSERT_TRUE(store::insert_entry_row(*db, entry));
  }
  add_entry({.id = "bob",
             .start = "2025-03-14T04:00:00Z",
             .end = "2025-03-14T05:00:00Z",
             .created_by = "m-bob",
             .workspace = "ws-team"});
  EXPECT_EQ(load("today", {{}, {}, {}, {"__none__"}}).size(), 2u);
  EXPECT_EQ(load("today", {{}, {}, {}, {"m-bob"}}).size(), 1u);
  // The two choices add up: two entries of the user's own and one of m-bob's.
  EXPECT_EQ(load("today", {{}, {}, {}, {"__none__", "m-bob"}}).size(), 3u);
}

// None of the three entries has a client, so the "__none__" client filter lets them through, and
// only the archive flag and the workspace can remove two of them.
TEST_F(ReportEntriesTest, ArchivedAndOtherWorkspaceEntriesAreNeverListed) {
  team_workspace("ws-team", {});
  add_entry({.id = "kept", .start = "2025-03-14T05:00:00Z", .end = "2025-03-14T06:00:00Z", .workspace = "ws-team"});
  add_entry({.id = "archived",
             .start = "2025-03-14T04:00:00Z",
             .end = "2025-03-14T05:00:00Z",
             .workspace = "ws-team",
             .archived = true});
  add_entry(
      {.id = "elsewhere", .start = "2025-03-14T03:00:00Z", .end = "2025-03-14T04:00:00Z", .workspace = "ws-other"});
  auto rows = load("today", {{"__none__"}, {}, {}, {}});
  ASSERT_EQ(rows.size(), 1u);
  // The start time identifies the row, as the entries have no tasks of their own.
  EXPECT_EQ(rows[0].start, at("2025-03-14T05:00:00Z"));
}

// Project p has 1 and 3 billable hours, so its 1000 splits into 1000 * 1/4 = 250 and 1000 * 3/4 =
// 750. In project q the unbilled hour takes no share and has no payment; if it counted, the
// billable hour would get 500 and not 1000.
TEST_F(ReportEntriesTest, ProjectBudgetsAreSharedByDuration) {
  settings(kUser, "project", std::nullopt);
  add_project("p", "Fixed price", std::nullopt, 1000.0);
  add_project("q", "Alone", std::nullopt, 1000.0);
  add_entry(
      {.id = "one", .start = "2025-03-14T01:00:00Z", .end = "2025-03-14T02:00:00Z", .project = "p", .billable = true});
  add_entry({.id = "three",
             .start = "2025-03-14T03:00:00Z",
             .end = "2025-03-14T06:00:00Z",
             .project = "p",
             .billable = true});
  add_entry({.id = "alone",
             .start = "2025-03-14T07:00:00Z",
             .end = "2025-03-14T08:00:00Z",
             .project = "q",
             .billable = true});
  add_entry({.id = "unbilled", .start = "2025-03-14T09:00:00Z", .end = "2025-03-14T10:00:00Z", .project = "q"});
  auto rows = load("today");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].payment, std::nullopt);
  EXPECT_EQ(rows[1].payment, 1000.0);
  EXPECT_EQ(rows[2].payment, 750.0);
  EXPECT_EQ(rows[3].payment, 250.0);
}

// Rows come newest first as the store lists the entries: by the stored start
// text, equal starts in the order they were stored.
TEST_F(ReportEntriesTest, EqualStartsKeepTheStoresOrder) {
  add_entry({.id = "m", .start = "2025-03-14T05:00:00Z", .end = "2025-03-14T06:00:00Z", .task = "tie 1"});
  add_entry({.id = "late", .start = "2025-03-14T07:00:00Z", .end = "2025-03-14T08:00:00Z", .task = "later"});
  add_entry({.id = "a", .start = "2025-03-14T05:00:00Z", .end = "2025-03-14T05:30:00Z", .task = "tie 2"});
  add_entry({.id = "half", .start = "2025-03-14T05:00:00.5Z", .end = "2025-03-14T06:00:00Z", .task = "half"});
  add_entry({.id = "b", .start = "2025-03-14T05:00:00Z", .end = "2025-03-14T07:00:00Z", .task = "tie 3"});
  // A text from before instants were rewritten: the same instant, a later text.
  sql("INSERT INTO time_entries (id, user_id, task, start_time, end_time, updated_at) VALUES ('z', ?1, 'z text', "
      "'2025-03-14T05:00:00Z', '2025-03-14T05:10:00Z', 'u')",
      std::string(kUser));
  std::vector<std::string> tasks;
  for (const records::ReportRow& r : load("today")) tasks.push_back(r.task);
  EXPECT_EQ(tasks, (std::vector<std::string>{"later", "z text", "half", "tie 1", "tie 2", "tie 3"}));
  auto db = state_->db.lock();
  // No bounds on either side, which lists the same entries since they all lie on one day.
  // Comparing with the store's own list ties the report's order to it.
  auto listed = store::load_entries_in_range(*db, kUser, std::nullopt, std::nullopt);
  ASSERT_TRUE(listed);
  std::vector<std::string> listed_tasks;
  for (const records::TimeEntry& e : *listed) listed_tasks.push_back(e.task);
  EXPECT_EQ(listed_tasks, tasks);
}

// Tags come from the links as they are now, in tag id order; the tag filter
// reads the same links, also those of tags no longer loaded.
TEST_F(ReportEntriesTest, TagsAndTheTagFilterFollowTheCurrentLinks) {
  add_tag("t1", "alpha");
  add_tag("t2", "beta", "#00ff00");
  add_entry({.id = "multi",
             .start = "2025-03-14T03:00:00Z",
             .end = "2025-03-14T04:00:00Z",
             .task = "multi",
             .tags = {"t2", "gone", "t1"}});
  add_entry({.id = "relinked",
             .start = "2025-03-14T02:00:00Z",
             .end = "2025-03-14T03:00:00Z",
             .task = "relinked",
             .tags = {"t1", "t2"}});
  add_entry({.id = "plain", .start = "2025-03-14T01:00:00Z", .end = "2025-03-14T02:00:00Z", .task = "plain"});
  {
    auto db = state_->db.lock();
    // Drops the link to t1, so filtering by t1 must no longer find this entry.
    ASSERT_TRUE(store::replace_entry_tags(*db, "relinked", {"t2"}));
  }
  using Rows = std::vector<std::pair<std::string, std::vector<std::string>>>;  // task, tag names
  struct Case {
    const char* name;
    std::vector<std::string> tag_ids;
    Rows rows;
  } cases[] = {
      {"no tag filter", {}, {{"multi", {"alpha", "beta"}}, {"relinked", {"beta"}}, {"plain", {}}}},
      {"a replaced link no longer counts", {"t1"}, {{"multi", {"alpha", "beta"}}}},
      {"a kept link", {"t2"}, {{"multi", {"alpha", "beta"}}, {"relinked", {"beta"}}}},
      {"a link to a tag not loaded", {"gone"}, {{"multi", {"alpha", "beta"}}}},
      {"untagged only", {"__none__"}, {{"plain", {}}}},
      {"untagged or one tag", {"__none__", "t1"}, {{"multi", {"alpha", "beta"}}, {"plain", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows rows;
    // With "__none__" and t1 listed, "relinked" is still left out: it has a tag, and that tag is
    // not listed.
    for (const records::ReportRow& r : load("today", {{}, {}, c.tag_ids, {}})) {
      std::vector<std::string> names;
      for (const records::NamedColor& tag : r.tags) names.push_back(tag.name);
      rows.emplace_back(r.task, names);
    }
    EXPECT_EQ(rows, c.rows);
  }
}

// Links that cannot be read leave their entry without tags, not the report
// without rows nor the other entries without theirs.
TEST_F(ReportEntriesTest, UnreadableTagLinksCountAsNone) {
  add_tag("t1", "alpha");
  add_entry({.id = "tagged",
             .start = "2025-03-14T03:00:00Z",
             .end = "2025-03-14T04:00:00Z",
             .task = "tagged",
             .tags = {"t1"}});
  add_entry(
      {.id = "clean", .start = "2025-03-14T05:00:00Z", .end = "2025-03-14T06:00:00Z", .task = "clean", .tags = {"t1"}});
  // The byte FF never occurs in valid UTF-8, so this stores a tag id that is not proper text.
  sql("INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES ('tagged', CAST(X'FF' AS TEXT))");
  auto rows = load("today");
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, std::size_t> tag_counts;
  // Keyed by task, so the check does not depend on the order of the rows.
  for (const records::ReportRow& r : rows) tag_counts[r.task] = r.tags.size();
  EXPECT_EQ(tag_counts, (std::map<std::string, std::size_t>{{"clean", 1}, {"tagged", 0}}));
  // The filter follows the same rule: "tagged" now passes as untagged, and t1 finds only "clean".
  EXPECT_EQ(load("today", {{}, {}, {"__none__"}, {}}).size(), 1u);
  EXPECT_EQ(load("today", {{}, {}, {"t1"}, {}}).size(), 1u);
}

}  // namespace
}  // namespace th::exchange::testing
