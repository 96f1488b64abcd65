// The report and export commands reached through the dispatcher, with their arguments as the page sends them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "command_fixture.hpp"

namespace th::commands::testing {
namespace {

// Runs the report rows and the CSV export by command name over one seeded entry, so that argument
// decoding and the command bodies are both exercised. SetUp inserts the entry after the base
// fixture has opened the database. It lies on the day the fixture's clock shows, because both
// calls ask for "today".
class ExchangeCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    exec(
        "INSERT INTO time_entries (id, user_id, task, start_time, end_time, updated_at, version) VALUES "
        "('e1', 'user-a', 'Write report', '2025-03-10T08:00:00+00:00', '2025-03-10T09:30:00+00:00', 'x', 1)");
  }
  // Binary mode keeps the file's bytes as written: a text-mode read may turn CRLF into LF on
  // Windows, and the line-end check would then fail.
  std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(ExchangeCommands, ReportRowsAndTheTogglExportAnswerThroughTheTable) {
  const json::Value rows = ok("report_rows", js(R"({"userId":"user-a","preset":"today","startDate":null,
      "endDate":null,"clientIds":null,"projectIds":null,"tagIds":null,"memberIds":null})"));
  ASSERT_EQ(rows.size(), 1u);

  const std::filesystem::path target = dir_ / "entries.csv";
  json::Value args = js(R"({"userId":"user-a","preset":"today"})");
  args["path"] = target.string();
  ASSERT_TRUE(run("export_toggl_csv", args)) << run("export_toggl_csv", args).error();
  const std::string csv = read_file(target);
  EXPECT_NE(csv.find("\"Write report\""), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n"), std::string::npos);
}

TEST_F(ExchangeCommands, ArgumentErrorsAreTheTablesOwn) {
  // Only `path` is left out, so the error must name that argument as well as the command.
  EXPECT_EQ(error_of("export_toggl_csv", js(R"({"userId":"user-a","preset":"today"})")),
            "invalid args `path` for command `export_toggl_csv`: command export_toggl_csv missing required key path");
}

}  // namespace
}  // namespace th::commands::testing
