// The Toggl CSV import over small real-format files: entries, references, counters, progress and people.
#include <gtest/gtest.h>

#include "exchange/export.hpp"
#include "exchange/import/import.hpp"
#include "exchange/tests/toggl_import_fixture.hpp"

namespace th::exchange::testing {
namespace {

using namespace std::string_literals;

// Feeds small CSV texts to the import and compares fixed expectations with the JSON summary it
// answers, the entries left in the store and the progress calls on the way. The table-driven
// import tests give each case its own user, whose zone decides how local times become UTC, then
// read that user's entries back in start order. The reference, progress and mapping tests work as
// one fixed user. The last two tests look at no stored entries: they check how the people of a
// file are listed and how headers and user keys are matched.
TEST_F(TogglImportTest, ImportsRealFormatFiles) {
  // In the first case the Task cell is blank, so the Description becomes the task and the entry's
  // own description stays empty; the API review row has both and keeps both. A row with neither is
  // skipped as blank_task. "ACME" and "Copy" find the client and tag made by earlier rows, which
  // is why only one client and two tags are created.
  struct Case {
    const char* name;
    // The cells carry no zone of their own, so the user's is applied: 10:00 in Moscow is stored as
    // 07:00 UTC. A cell with an offset goes by that instead: 08:00+03:00 for a UTC user becomes
    // 05:00.
    const char* zone;
    // A std::string and not a char pointer, since the last case holds NUL characters. Its literal
    // needs the s suffix, or the text would end at the first NUL. Three NULs in two cells count as
    // two in texts_cleaned: cells are counted, not characters.
    std::string csv;
    std::string result;
    // Ordered by start and then by task, not by file row. In the Berlin case "Ends in the gap" and
    // "In the gap" share a start, so the task name decides. The last field names the case's user.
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
  // The expected entries end in "case-0", "case-1" and so on, so this number ties a case to its
  // place in the array. A case inserted in the middle shifts the names expected by those after it.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = "case-" + std::to_string(index++);
    // Must come before the import, which reads the local times in this user's zone. Berlin 02:30
    // on 2025-10-26 happens twice; the earlier pass, 00:30 UTC, is taken, so an end at 03:30
    // (02:30 UTC) makes a two-hour entry, and repeated_hour_first_pass reports the choice.
    add_user(user, c.zone);
    // A failed import turns into the word "error", which matches no expected summary, so the
    // mismatch is reported and the remaining cases still run.
    EXPECT_EQ(import(user, file(user + ".csv", c.csv)).value_or("error"), c.result);
    // Catches what the counters cannot: "By duration" starts at 16:00 with an End of 16:05 and a
    // Duration of 02:00:00, and is stored until 18:00. The summary only says that one row
    // disagreed.
    EXPECT_EQ(entry_lines(user), c.entries);
  }
}

// Rows at the edges of what the program holds: far years, long durations, a clock change's gap.
TEST_F(TogglImportTest, FarYearsAndLongDurations) {
  constexpr std::string_view kHeader =
      "Client,Project,Task,Description,Start date,Start time,End date,End time,Duration\n";
  // The years run from 1970-01-01 00:00 UTC to 2100-01-01 00:00 UTC. An end may fall exactly on
  // the upper limit, as "Last minute" does, but a start may not, as "From 2100" shows. A start one
  // second before 1970 is out even though its end touches the limit.
  struct Case {
    const char* name;
    // The year limits hold for the UTC instant, not for the date in the cell: 1970-01-01 00:30 in
    // Berlin is 1969-12-31 23:30 UTC and is skipped, while 09:00 the same day is 08:00 UTC and
    // comes in.
    const char* zone;
    // Where a start falls in the skipped hour and the end lies past it, the start is counted back
    // from the end. New York 02:30 to 04:00 shows 90 minutes and 04:00 is 08:00 UTC, so the start
    // is 06:30 UTC. When both lie in the gap, both take the offset from before the change: 02:10
    // to 02:50 becomes 07:10 to 07:50 UTC.
    std::string rows;
    // Of the durations, 500000 hours and 25 hours come in but count as long_entries. "Duration
    // wins" is half an hour off its End and counts as a mismatch; "A second apart" differs by one
    // second and does not, though its Duration still sets the end.
    std::string result;
    // 500000 hours are 20833 days and 8 hours, which takes 2024-01-01 11:00 to 2081-01-14 19:00,
    // still inside the years allowed.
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
  // Starts at 0 to match the "case-0" that closes the first case's expected entries; the order of
  // the array is part of the expectation.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = "case-" + std::to_string(index++);
    add_user(user, c.zone);
    // Compared without unwrapping: an error answer equals no summary, and the failure then shows
    // the import's own message.
    EXPECT_EQ(import(user, file(user + ".csv", std::string(kHeader) + c.rows)), c.result);
    EXPECT_EQ(entry_lines(user), c.entries);
  }
}

// Durations in the forms exports write: H:MM:SS, "47:06 min" under an hour,
// decimal hours. A rounded decimal Duration gives way to an End within its
// rounding; a Duration that does not read is named with its lines; a row of no
// length whose End lies before its Start is skipped.
TEST_F(TogglImportTest, DurationCellsInTheFormsExportsWrite) {
  // Has both End and Duration columns, so a row can fill either, both or neither, and the cases
  // can show which one decides.
  constexpr std::string_view kHeader =
      "Client,Project,Task,Description,Start date,Start time,End date,End time,Duration\n";
  // The first case leaves End blank, so the Duration alone sets it: "47:06 min" is 47 minutes 6
  // seconds, not 47 hours, and 0.0125 hours is 45 seconds. The comma form "0,75" has to be quoted
  // in the file, or it would split into two cells.
  struct Case {
    const char* name;
    // In Berlin 02:30 on 2026-10-25 is 00:30 or 01:30 UTC, and 03:10 is 02:10 UTC. A Duration of
    // 40 minutes fits only the second pass, and 1.6667 hours, about 100 minutes, only the first.
    // As the cells settle it, no repeated_hour_first_pass is reported.
    const char* zone;
    // 0.79 hours is 47:24, and a value rounded to two decimals may be off by 0.005 hours, or 18
    // seconds. The End at 47:06 is exactly 18 seconds away, so it is taken and no mismatch is
    // counted. An End at 20 minutes is far outside, so the Duration gives 10:47:24 and a mismatch
    // is counted.
    std::string rows;
    std::string result;
    // A bare "90" is not taken for hours or minutes, so "A bare number" gets its 45 minutes from
    // the End. "Zero and level" is kept as an entry without length, since its End equals its
    // Start.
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
  // Gives each case its own user and file, and has to follow the array's order because the
  // expected entries carry the same number.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = "case-" + std::to_string(index++);
    add_user(user, c.zone);
    EXPECT_EQ(import(user, file(user + ".csv", std::string(kHeader) + c.rows)), c.result);
    // Read back even when the summary differed, so one run shows both the wrong counter and the
    // entry behind it.
    EXPECT_EQ(entry_lines(user), c.entries);
  }
}

// Names that only invisible format characters tell apart are one name: a
// trailing zero-width space or a soft hyphen finds the client, project and
// tag there are, and makes no second one within the file either.
TEST_F(TogglImportTest, InvisibleCharactersMakeNoSecondName) {
  // The store already holds these names without invisible characters. If one were not found, the
  // import would create another and its counter below would rise.
  add_client("c-acme", "Acme");
  add_project("p-site", "Site");
  // A project is looked up together with its client: the same name under another client is another
  // project. Without this link the rows for Acme would create a second "Site".
  sql("UPDATE projects SET client_id = 'c-acme' WHERE id = 'p-site'");
  add_tag("t-urgent", "urgent");
  const fs::path csv = file("invisible.csv",
                            "Client,Project,Task,Description,Start date,Start time,Tags,Duration\n"
                            "Acme\u200B,Site\u00AD,One,,2025-03-10,09:00,urgent\u2060,00:30:00\n"
                            "Ac\u00ADme,\uFEFFSite,Two,,2025-03-10,10:00,\"Ur\u00ADgent, new\",00:30:00\n"
                            "Globex,,Three,,2025-03-10,11:00,new\u200B,00:30:00\n"
                            "Globex\u200B,,Four,,2025-03-10,12:00,,00:30:00\n");
  // The one client is Globex and the one tag is "new"; Acme, Site and urgent were found.
  EXPECT_EQ(import(kUser, csv).value_or("error"),
            R"({"imported":4,"skipped":0,"mapped":0,"clients_created":1,"projects_created":0,"tags_created":1})");
  // The entries show the names as the store holds them, so a stray invisible character in a newly
  // stored name would make these lines differ.
  EXPECT_EQ(entry_lines(kUser),
            (std::vector<std::string>{
                "One | - | 2025-03-10T09:00:00+00:00 | 2025-03-10T09:30:00+00:00 | 0 | Acme | Site | urgent | user-a",
                "Two | - | 2025-03-10T10:00:00+00:00 | 2025-03-10T10:30:00+00:00 | 0 | Acme | Site | new, urgent | "
                "user-a",
                "Three | - | 2025-03-10T11:00:00+00:00 | 2025-03-10T11:30:00+00:00 | 0 | Globex | - | new | user-a",
                "Four | - | 2025-03-10T12:00:00+00:00 | 2025-03-10T12:30:00+00:00 | 0 | Globex | - | - | user-a",
            }));
}

// Checks which spellings count as one client, project or tag. A client with only ASCII letters is
// found in the store whatever its case, while "Ärger" does not find a stored "ärger" and is
// created once. Later spellings in the same file then reuse what the import has found or made.
TEST_F(TogglImportTest, FindsOrCreatesEachReferenceOnce) {
  add_client("c-acme", "acme");
  add_client("c-arger", "ärger");
  // The tag cell "a, ,b,,A" comes down to a and b: blank parts are dropped and "A" repeats "a".
  // "B" in the next row finds b again, so two tags are created in all.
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
  // An existing client keeps its stored spelling, "acme", whatever the file writes. "Site" belongs
  // to acme, to Ärger and to no client, which makes the three projects; "site" in the fourth row
  // is the one under Ärger.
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
  // Both print as the same word, but the first holds one code point for é and the second an e
  // followed by a combining accent, so comparing bytes would tell them apart.
  const std::string nfc_cafe = "Caf\u00E9", nfd_cafe = "Cafe\u0301";
  const std::string nfc_arger = "\u00C4rger", nfd_arger = "A\u0308rger";
  // The first two rows swap the forms between client and task, so neither form can be favoured by
  // coming first. The second row's tag cell holds both spellings of one tag. In the third row the
  // invisible task gives way to the description, and the client, project and tag count as blank.
  // The fourth has nothing visible in task or description.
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
  // The composed form is expected wherever the name appears, also where the file had the other
  // one. The second entry shows its tag once, so the two spellings in one cell led to a single
  // link.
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

// Checks when progress is reported: before the first row, after each 50 rows and at the end. It
// also checks that importing the same file again adds nothing, and that a file without rows still
// gets its first and last call.
TEST_F(TogglImportTest, ProgressComesFirstEveryFiftyRowsAndLast) {
  std::string csv = "Client,Project,Task,Description,Start date,Start time,Duration\n";
  // Hourly rows over five days: i / 24 gives days 10 to 14 and i % 24 the hour, so no two rows
  // share a start and none is a duplicate on the first run.
  for (int i = 0; i < 120; ++i) {
    // Every tenth row has no start and is skipped.
    const std::string day = std::to_string(10 + i / 24);
    const std::string hour = (i % 24 < 10 ? "0" : "") + std::to_string(i % 24);
    csv += ",,Row " + std::to_string(i) + ",," + (i % 10 == 9 ? "" : "2025-03-" + day) + "," + hour + ":00,00:10:00\n";
  }
  EXPECT_EQ(import(kUser, file("rows.csv", csv)),
            R"({"imported":108,"skipped":12,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0,)"
            R"("skip_reasons":[{"reason":"unreadable_start","rows":12,"lines":[11,21,31,41,51]}]})");
  // Skipped rows count as processed, so processed is imported plus skipped in every call: the
  // first 50 rows hold 5 without a date, which leaves 45. The last call comes at 120 although that
  // is no multiple of 50.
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

  // A header without rows is a valid, empty import, unlike a file of no bytes, which is refused.
  const fs::path header_only = file("header.csv", "Client,Project,Task,Description,Start date,Start time\r\n");
  EXPECT_EQ(import(kUser, header_only),
            R"({"imported":0,"skipped":0,"mapped":0,"clients_created":0,"projects_created":0,"tags_created":0})");
  // The first and the last call are both made even when they say the same, so a listener can rely
  // on getting an end.
  EXPECT_EQ(progress_, (std::vector<std::string>(2, R"({"processed":0,"total":0,"imported":0,"skipped":0})")));
}

// Checks how a mapping shares out the rows of a file among people. A row is matched by its e-mail
// or, without one, by its name. The target becomes the entry's created_by, while the entry itself
// still belongs to the user who imports.
TEST_F(TogglImportTest, MapsPeopleToTheUserAndTheWorkspaceMembers) {
  // An active observer may be named as a target, although an observer may not run an import. The
  // removed member is in the workspace but not in the mapping, and so does not get in the way.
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
  // Keys are written in their normal form, trimmed and in lower case. "__skip__" drops the
  // person's rows, and an empty target counts as no mapping, which leaves Dave's row with the
  // importing user.
  const ImportMapping mapping = {{"anna@example.com", std::string(kUser)},
                                 {"bob", "member-1"},
                                 {"carol@example.com", "__skip__"},
                                 {"dave", ""},
                                 {"eve", "watcher"}};
  EXPECT_EQ(import(kUser, csv, mapping),
            R"({"imported":5,"skipped":1,"mapped":4,"clients_created":0,"projects_created":0,"tags_created":0,)"
            R"("skip_reasons":[{"reason":"mapped_to_skip","rows":1,"lines":[5]}]})");
  // All five are found under the importing user's id, including those created by member-1 and
  // watcher. Looking them up by the mapped person's id would miss them.
  EXPECT_EQ(entry_lines(kUser),
            (std::vector<std::string>{
                "Mine | - | 2025-03-10T09:00:00+00:00 | 2025-03-10T09:30:00+00:00 | 0 | - | - | - | user-a",
                "His | - | 2025-03-10T10:00:00+00:00 | 2025-03-10T10:30:00+00:00 | 0 | - | - | - | member-1",
                "Also his | - | 2025-03-10T11:00:00+00:00 | 2025-03-10T11:30:00+00:00 | 0 | - | - | - | member-1",
                "Unmapped | - | 2025-03-10T13:00:00+00:00 | 2025-03-10T13:30:00+00:00 | 0 | - | - | - | user-a",
                "Watched | - | 2025-03-10T14:00:00+00:00 | 2025-03-10T14:30:00+00:00 | 0 | - | - | - | watcher",
            }));
  // Locked only here, after import() and entry_lines(), which take the lock themselves.
  auto db = state_->db.lock();
  // Entries mapped to other people land in the team workspace as well, not only those the
  // importing user keeps.
  EXPECT_EQ(store::query_one_integer(*db, "SELECT COUNT(*) FROM time_entries WHERE workspace_id = 'team'").value(), 5);
}


// Checks the list of people from which a mapping is made. Rows are grouped by the lower-cased
// e-mail or, where that is blank, the lower-cased name, and the people come in the order in which
// they first appear in the file.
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
    // The number keeps the file names apart, so each case reads its own text.
    auto users = list_csv_users(file("people-" + std::to_string(index++) + ".csv", c.csv).string());
    // Stops the test on an error, since the loop below reads the list and there would be none.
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

// Checks the matching rules on their own, without a file or the store, so a failure here points at
// the rule and not at the import around it.
TEST(ImportRules, ColumnsUserKeysAndBillable) {
  // The byte order mark belongs to the first cell only. "Task" stands here twice, in different
  // case, to show which of two matching columns is taken.
  const std::vector<std::string> header = {
      "\xEF\xBB\xBF"
      "x",
      " client ", "TASK", "Start Date", "Task"};
  // Spaces around the name and its case do not count, so " client " matches; the result is an
  // index from zero.
  EXPECT_EQ(find_csv_column(header, "Client"), 1u);
  // The first match wins: index 2, although the cell at index 4 has the exact spelling.
  EXPECT_EQ(find_csv_column(header, "Task"), 2u);
  EXPECT_EQ(find_csv_column(header, "Start date"), 3u);
  // An absent column gives no value instead of index 0, which would be a real column.
  EXPECT_EQ(find_csv_column(header, "Email"), std::nullopt);
  // The e-mail decides when there is one, and the name beside it plays no part.
  EXPECT_EQ(csv_user_key(" Anna ", " ANNA@Example.COM "), "anna@example.com");
  // An e-mail of spaces counts as none, so the name is used. Lower-casing covers letters beyond
  // ASCII, as "Ä" becomes "ä".
  EXPECT_EQ(csv_user_key(" ÄRGER ", " "), "ärger");
  // Nothing to go by gives an empty key; rows like that are the ones left out of the list of
  // people.
  EXPECT_EQ(csv_user_key("", ""), "");
}

}  // namespace
}  // namespace th::exchange::testing
