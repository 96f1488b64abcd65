// The export commands: refusals, the durable write of the file, the file-name label and the stored export settings.
#include <gtest/gtest.h>

#include "commands/tests/exchange_command_fixture.hpp"
#include "exchange/export.hpp"
#include "exchange/report_export.hpp"
#include "state/config_file.hpp"

namespace th::exchange::testing {
namespace {

// Drives the export two ways: run calls export_report directly, so that a write fault can be
// passed in, while call goes through the command table with JSON arguments. SetUp gives each test
// a single one-hour entry on 14 March 2025 and an empty folder out_. The folder holds nothing but
// what an export or the test puts there, so listing it shows a stray temporary file. A successful
// export answers with its row count as text, here "1".
class ExportCommandsTest : public ExchangeCommandTest {
 protected:
  void SetUp() override {
    ExchangeCommandTest::SetUp();
    out_ = dir_ / "out";
    fs::create_directory(out_);
    add_entry({.id = "e1", .start = "2025-03-14T09:00:00Z", .end = "2025-03-14T10:00:00Z", .task = "Review"});
  }

  // Dates stay unset unless a test fills them in. The path is the same for each request, so a
  // second export in one test meets the first one's file.
  ExportRequest request(std::string format, std::string preset = "this_month") {
    ExportRequest r;
    r.user_id = kUser;
    r.format = std::move(format);
    r.preset = std::move(preset);
    r.path = (out_ / "export.file").string();
    return r;
  }

  // With the default empty fault no write step is made to fail. as_text brings the result to the
  // same Answer type that call returns, which is why a count compares equal to "1".
  Answer run(const ExportRequest& r, const store::WriteFault& fault = {}) {
    return as_text(export_report(*state_, r, fault));
  }

  fs::path out_;
};

TEST_F(ExportCommandsTest, RefusalsWriteNoFile) {
  struct Case {
    const char* name;
    const char* format;
    const char* preset;
    std::string error;
  } cases[] = {
      {"no entries, whatever the format", "nonsense", "last_year", "No entries for the selected period"},
      {"formats are case-sensitive", "CSV", "this_month", "Unknown export format: CSV"},
      {"PDF in capitals is no format", "PDF", "this_month", "Unknown export format: PDF"},
      {"a period error of the loader", "csv", "fortnight", "The period is not known. Choose another period."},
  };
  // The first case has both an empty period and an unknown format, and the empty period is
  // reported: entries are loaded before the format is judged. The folder is checked after each
  // refusal, so even an empty file would fail the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(request(c.format, c.preset)), std::unexpected(c.error));
    EXPECT_TRUE(folder_names(out_).empty());
  }
  // export_toggl_csv passes no dates, so "custom" cannot be resolved.
  EXPECT_EQ(as_text(export_toggl_csv(*state_, kUser, "custom", (out_ / "x.csv").string())),
            std::unexpected(std::string("A custom period needs its start and end dates.")));
  EXPECT_TRUE(folder_names(out_).empty());
}

TEST_F(ExportCommandsTest, CustomDatesCountOnlyAsAPair) {
  ExportRequest r = request("csv", "this_month");
  r.start_date = "2025-01-01";  // without an end date: no range, the preset decides
  EXPECT_EQ(run(r), Answer("1"));
  r.preset = "custom";
  r.end_date = "2025-01-31";
  EXPECT_EQ(run(r), std::unexpected(std::string("No entries for the selected period")));
  // The start is still 2025-01-01, so the range now reaches from January to the end of March and
  // takes in the entry of 14 March. With the end at 31 January it held none.
  r.end_date = "2025-03-31";
  EXPECT_EQ(run(r), Answer("1"));
}

TEST_F(ExportCommandsTest, AnExistingFileIsReplacedWhole) {
  const fs::path path = out_ / "export.file";
  // The old content is far longer than a one-row export and made of a letter the export does not
  // contain. If the new text were written over the old without replacing it, a tail of z would
  // remain.
  write_file(path, std::string(10000, 'z'));
  ASSERT_EQ(run(request("csv")), Answer("1"));
  const std::string file = read_file(path);
  EXPECT_EQ(file.find('z'), std::string::npos);
  EXPECT_EQ(file.substr(0, kCsvHeader.size()), kCsvHeader);
  EXPECT_EQ(folder_names(out_), std::vector<std::string>{"export.file"});
}

TEST_F(ExportCommandsTest, AFolderThatDoesNotExistAnswersTheSystemText) {
  ExportRequest r = request("csv");
  r.path = (dir_ / "no-such-folder" / "x.csv").string();
  EXPECT_EQ(run(r), std::unexpected(std::string("The file or folder was not found.")));
}

TEST_F(ExportCommandsTest, AFailedWriteAtAnyStepLeavesTheOldFileAndNoLeftovers) {
  const fs::path path = out_ / "export.file";
  const std::string old_content = "the export of yesterday\n";
  struct Case {
    store::WriteStep step;
    const char* name;
  } cases[] = {
      {store::WriteStep::create_temporary, "create the temporary"},
      {store::WriteStep::write, "write"},
      {store::WriteStep::flush, "flush"},
      {store::WriteStep::close, "close"},
      {store::WriteStep::rename, "rename"},
  };
  for (const char* format : {"csv", "xlsx"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format) + ": " + c.name);
      // The old file is restored before each case, so a case that damaged it cannot affect the
      // next one.
      write_file(path, old_content);
      // The callback is asked about each step and returns true for the one that has to fail; steps
      // before it run normally. A failure at rename therefore comes after the temporary file was
      // written, and that file must be gone too.
      Answer answer = run(request(format), [&](store::WriteStep step) { return step == c.step; });
      EXPECT_FALSE(answer);
      EXPECT_EQ(read_file(path), old_content);
      EXPECT_EQ(folder_names(out_), std::vector<std::string>{"export.file"});
    }
  }
  // A permission failure reads as the table's message.
  Answer refused =
      run(request("csv"), [](store::WriteStep step) { return step == store::WriteStep::create_temporary; });
  EXPECT_EQ(refused, std::unexpected(state::tr("error.permission_denied")));
}

TEST_F(ExportCommandsTest, PeriodSuffixInTheUsersZone) {
  struct Case {
    const char* name;
    const char* zone;
    const char* now;
    const char* preset;
    std::optional<std::string> start, end;
    Answer answer;
  } cases[] = {
      {"ISO week 7", "UTC", "2025-02-12T10:00:00Z", "this_week", {}, {}, "\"week_W7\""},
      {"custom range", "UTC", "2025-03-14T12:00:00Z", "custom", "2025-03-01", "2025-03-31",
       "\"2025-03-01_2025-03-31\""},
      {"all, dated in the user's zone",
       "Pacific/Kiritimati",
       "2025-03-14T12:00:00Z",
       "all",
       {},
       {},
       "\"all_2025-03-15\""},
      {"a user without a zone is in UTC", "", "2025-03-14T23:00:00Z", "today", {}, {}, "\"today_2025-03-14\""},
      {"a user ahead of UTC", "Asia/Tokyo", "2025-03-14T23:00:00Z", "today", {}, {}, "\"today_2025-03-15\""},
      {"errors are answered unchanged", "UTC", "2025-03-14T12:00:00Z", "custom", "2025-03-01", std::nullopt,
       std::unexpected(std::string("A custom period needs its start and end dates."))},
  };
  // Kiritimati is at UTC+14, so 12:00 UTC on the 14th is 02:00 on the 15th there; Tokyo at UTC+9
  // turns 23:00 UTC into 08:00 the next day. 12 February 2025 falls in the ISO week of 10 to 16
  // February, the seventh. Expected answers carry quotes because the command returns a JSON
  // string.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql("UPDATE local_users SET timezone = ?1 WHERE id = ?2", std::string(c.zone), std::string(kUser));
    clock_.set(at(c.now));
    // Both date keys are sent in each call, as null when the case gives no date, so a missing date
    // is tested as null and not as an absent key.
    json::Value args = {{"userId", kUser}, {"preset", c.preset}, {"startDate", nullptr}, {"endDate", nullptr}};
    if (c.start) args["startDate"] = *c.start;
    if (c.end) args["endDate"] = *c.end;
    EXPECT_EQ(call("export_period_suffix", args), c.answer);
  }
}

TEST_F(ExportCommandsTest, ExportSettingsAreStoredAsSent) {
  // An empty column list is stored as the full list of keys, not as an empty one. The setting is
  // read back from the config file, so the check covers what was saved and not just the state in
  // memory.
  EXPECT_EQ(call("save_export_columns", {{"columns", json::Value::array()}}), Answer("null"));
  EXPECT_EQ(state::load_config(state_->paths())->export_columns, all_export_column_keys());

  // A non-empty list is kept exactly: the duplicate, the unknown key and the order all survive, so
  // code that reads the setting has to cope with them.
  const std::vector<std::string> odd = {"tags", "tags", "not a key", "User"};
  EXPECT_EQ(call("save_export_columns", {{"columns", odd}}), Answer("null"));
  EXPECT_EQ(state::load_config(state_->paths())->export_columns, odd);

  // The preset is stored as plain text without being parsed, and an empty string is accepted as a
  // value.
  for (const char* preset : {"{\"format\":\"xlsx\"}", ""}) {
    EXPECT_EQ(call("save_export_preset", {{"preset", preset}}), Answer("null"));
    EXPECT_EQ(state::load_config(state_->paths())->export_preset, preset);
  }
  EXPECT_FALSE(call("save_export_columns", {{"columns", nullptr}}));
  // Poisoning comes last because commands that need the config lock answer with its error from
  // here on.
  state_->config.poison();
  EXPECT_EQ(call("save_export_preset", {{"preset", "x"}}), std::unexpected(state::poisoned_lock_text()));
}

}  // namespace
}  // namespace th::exchange::testing
