// The Toggl-layout CSV file written through the export commands, byte for byte.
#include <gtest/gtest.h>

#include "commands/tests/exchange_command_fixture.hpp"

namespace th::exchange::testing {
namespace {

// Entries of one user exported by a viewer signed in from Moscow (UTC+3):
// quotes, commas and line breaks inside cells, Cyrillic, tags, billable and
// non-billable rows, and two rows the writer must leave out.
class CsvExportTest : public ExchangeCommandTest {
 protected:
  // The entries belong to kUser but the viewer is signed in, and the golden file shows Moscow
  // times, so the viewer's zone decides the dates. Beta is added before Alpha, yet Alpha comes
  // first in the file: tags do not follow the order in which they were created.
  void SetUp() override {
    ExchangeCommandTest::SetUp();
    add_user(kViewer, "Europe/Moscow");
    sign_in(kViewer);
    add_client("c1", "ООО «Ромашка»");
    add_project("p1", "Сайт");
    add_tag("t2", "Beta");
    add_tag("t1", "Alpha");
    add_entry({.id = "r1",
               .start = "2025-03-14T09:00:00Z",
               .end = "2025-03-14T10:30:00Z",
               .task = "Fix \"login\", page",
               .project = "p1",
               .client = "c1",
               .tags = {"t1", "t2"},
               .billable = true,
               .rate = 100.0,
               .description = "line one\r\nline two, with comma\n"});
    // In Moscow this runs from 02:30 on the 14th to 03:33:04 on the 15th. The duration is
    // 25:03:04: hours go on past 24 and do not wrap into days.
    add_entry({.id = "r2", .start = "2025-03-13T23:30:00Z", .end = "2025-03-15T00:33:04Z", .task = "Отчёт"});
    // Ends an hour before it starts, so it is one of the two rows left out of the file.
    add_entry({.id = "backward", .start = "2025-03-12T10:00:00Z", .end = "2025-03-12T09:00:00Z"});
    // A zero-length entry is kept with the duration 00:00:00, and the spaces around its task are
    // not trimmed.
    add_entry({.id = "r5", .start = "2025-03-11T08:00:00Z", .end = "2025-03-11T08:00:00Z", .task = " x "});
    // A task of whitespace alone is the other reason for leaving a row out.
    add_entry({.id = "blank", .start = "2025-03-10T10:00:00Z", .end = "2025-03-10T11:00:00Z", .task = "\t"});
  }

  json::Value export_args(std::string_view format, const fs::path& path) {
    return {{"userId", kUser},       {"format", format},   {"preset", "this_month"}, {"path", path.string()},
            {"startDate", nullptr},  {"endDate", nullptr}, {"columns", nullptr},     {"clientIds", nullptr},
            {"projectIds", nullptr}, {"tagIds", nullptr},  {"memberIds", nullptr}};
  }

  // Rows run from the newest start to the oldest. Every cell is quoted, quotes inside are doubled,
  // and rows end in CRLF, while line breaks inside a cell stay as they were typed.
  static constexpr std::string_view kGolden =
      "\"User\",\"Email\",\"Client\",\"Project\",\"Task\",\"Description\",\"Billable\",\"Start date\",\"Start "
      "time\",\"End date\",\"End time\",\"Duration\",\"Tags\"\r\n"
      "\"Anna Smith\",\"anna@example.com\",\"ООО «Ромашка»\",\"Сайт\",\"Fix \"\"login\"\", page\",\"line one\r\nline "
      "two, with comma\n\",\"Yes\",\"2025-03-14\",\"12:00:00\",\"2025-03-14\",\"13:30:00\",\"01:30:00\",\"Alpha, "
      "Beta\"\r\n"
      "\"Anna Smith\",\"anna@example.com\",\"\",\"\",\"Отчёт\",\"\",\"No\",\"2025-03-14\",\"02:30:00\",\"2025-03-"
      "15\",\"03:33:04\",\"25:03:04\",\"\"\r\n"
      "\"Anna Smith\",\"anna@example.com\",\"\",\"\",\" x \",\"\",\"No\",\"2025-03-11\",\"11:00:00\",\"2025-03-"
      "11\",\"11:00:00\",\"00:00:00\",\"\"\r\n";
};

TEST_F(CsvExportTest, GoldenFileWithAndWithoutTheByteOrderMark) {
  const fs::path path = dir_ / "tallyhour_this_month.csv";
  // The empty format name gives the same file as the two CSV names. Each pass writes to the same
  // path, so the file is also replaced twice.
  for (const char* format : {"toggl_csv", "csv", ""}) {
    SCOPED_TRACE(format);
    // Five rows loaded, two of them left out of the file: the answer counts all five.
    EXPECT_EQ(call("export_report", export_args(format, path)), Answer("5"));
    EXPECT_EQ(read_file(path), kGolden);
  }

  // The setting is changed in the shared state, and the next export picks it up without a restart.
  // export_toggl_csv below has no argument for the mark and follows the same setting.
  state_->config.lock()->export_utf8_bom = true;
  EXPECT_EQ(call("export_report", export_args("csv", path)), Answer("5"));
  EXPECT_EQ(read_file(path), "\xEF\xBB\xBF" + std::string(kGolden));

  EXPECT_EQ(call("export_toggl_csv", {{"userId", kUser}, {"preset", "this_month"}, {"path", path.string()}}),
            Answer("5"));
  EXPECT_EQ(read_file(path), "\xEF\xBB\xBF" + std::string(kGolden));
}

TEST_F(CsvExportTest, FiltersNarrowTheFile) {
  const fs::path path = dir_ / "filtered.csv";
  json::Value args = export_args("csv", path);
  args["tagIds"] = std::vector<std::string>{"t2"};
  args["columns"] = std::vector<std::string>{"task"};  // no effect on CSV
  EXPECT_EQ(call("export_report", args), Answer("1"));
  const std::string file = read_file(path);
  EXPECT_EQ(file, kGolden.substr(0, file.size()));
  // Tag t2 is on r1 alone, so the file must be the header and the first row. The prefix check
  // alone would also accept a shorter file; the searched text first occurs where r2's row begins,
  // as r1 has a client, and so fixes the exact length.
  EXPECT_EQ(file.size(), kGolden.find("\"Anna Smith\",\"anna@example.com\",\"\""));
}

// A NUL pasted into the editor's fields or a new reference's name is taken
// out before anything is stored, so the CSV file holds none either.
TEST_F(CsvExportTest, TypedNulCharactersAreNeitherStoredNorWritten) {
  // Built by length because a plain "\0" literal converts to an empty string.
  const std::string nul(1, '\0');
  ASSERT_TRUE(call("create_client", {{"userId", kUser}, {"name", "Glo" + nul + "bex"}, {"color", nullptr}}));
  const Answer listed = call("list_time_entries", {{"userId", kUser}});
  ASSERT_TRUE(listed);
  const json::Value entries = json::parse(*listed).value();
  // The listed entry is edited and sent back whole, so the update gets all the fields the page
  // would send. If r2 were not listed, entry would stay a non-object and the assertion below would
  // stop the test.
  json::Value entry;
  for (const json::Value& e : entries) {
    if (e["id"] == "r2") entry = e;
  }
  ASSERT_TRUE(entry.is_object());
  // The NUL sits inside r2's original task, so removing it must give back "Отчёт" exactly.
  entry["task"] = "Отч" + nul + "ёт";
  entry["description"] = nul + "сверка" + nul;
  ASSERT_EQ(call("update_time_entry", {{"entry", entry}}), Answer("null"));
  {
    // The block ends the hold on the database before the export command below needs it.
    auto db = state_->db.lock();
    EXPECT_EQ(store::query_one_integer(*db,
                                       "SELECT COUNT(*) FROM time_entries WHERE instr(task, char(0)) > 0 OR "
                                       "instr(description, char(0)) > 0")
                  .value(),
              0);
    EXPECT_EQ(
        store::query_rows(*db, "SELECT task || '|' || description FROM time_entries WHERE id = 'r2'", store::read_text0)
            .value(),
        std::vector<std::string>{"Отчёт|сверка"});
    EXPECT_EQ(store::query_rows(*db, "SELECT name FROM clients WHERE name LIKE 'Glo%'", store::read_text0).value(),
              std::vector<std::string>{"Globex"});
  }
  const fs::path path = dir_ / "cleaned.csv";
  // Still five: the update changed r2 in place, and the new client adds no entry.
  EXPECT_EQ(call("export_report", export_args("csv", path)), Answer("5"));
  const std::string file = read_file(path);
  EXPECT_EQ(file.find('\0'), std::string::npos);
  EXPECT_NE(file.find("\"Отчёт\",\"сверка\""), std::string::npos) << file;
}

}  // namespace
}  // namespace th::exchange::testing
