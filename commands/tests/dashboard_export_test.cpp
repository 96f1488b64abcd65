// export_dashboard end to end: refusals, the PDF read back by poppler, the workbook as XML and in LibreOffice.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <regex>

#include "commands/tests/exchange_command_fixture.hpp"
#include "exchange/dashboard.hpp"
#include "exchange/report_export.hpp"
#include "exchange/tests/unzip.hpp"
#include "state/messages.hpp"

namespace th::exchange::testing {
namespace {

// Runs a shell command and returns what it printed, errors included, so a failing check can show
// the tool's own message. The appended redirection binds to the last command of a chain. If the
// pipe can't be opened the result is empty and status keeps its old value, which is why callers
// start it at -1.
std::string tool_output(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int code = ::pclose(pipe);
  // A tool ended by a signal has no exit code, so it is reported as -1 and can't pass for success.
  if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return output;
}

// Three entries give the figures the tests expect: 3 + 1 + 2 = 6 hours, 4 of them billable, and a
// payment of 3 × 500 + 1 × 1000 = 2500. A changed entry means reworking the expected texts, cells
// and CSV lines below.
class DashboardExportTest : public ExchangeCommandTest {
 protected:
  void SetUp() override {
    ExchangeCommandTest::SetUp();
    out_ = dir_ / "out";
    // Exports get a folder of their own, so that listing it shows just what an export left behind.
    fs::create_directory(out_);
    sign_in(std::string(kUser));
    add_client("c1", "Acme");
    add_client("c2", "ООО «Ромашка»");
    add_tag("t1", "срочно", std::string("#ef4444"));
    // February: 3 h for Acme at 500; March: 1 h for Ромашка at 1000 and 2 h without a client.
    add_entry({.id = "e1",
               .start = "2025-02-10T09:00:00Z",
               .end = "2025-02-10T12:00:00Z",
               .task = "Design",
               .client = "c1",
               .billable = true,
               .rate = 500});
    add_entry({.id = "e2",
               .start = "2025-03-12T09:00:00Z",
               .end = "2025-03-12T10:00:00Z",
               .task = "Отчёт",
               .client = "c2",
               .tags = {"t1"},
               .billable = true,
               .rate = 1000});
    add_entry({.id = "e3", .start = "2025-03-13T09:00:00Z", .end = "2025-03-13T11:00:00Z", .task = "Review"});
  }

  // Builds the full argument object, with unused filters as explicit nulls. The neutral file name
  // shows that the format argument, not the extension, picks the writer; tests that hand the
  // result to a tool set a proper name.
  json::Value args(std::string format, std::string preset = "this_year") {
    return {{"userId", kUser},
            {"format", std::move(format)},
            {"path", (out_ / "dashboard.file").string()},
            {"preset", std::move(preset)},
            {"startDate", nullptr},
            {"endDate", nullptr},
            {"clientIds", nullptr},
            {"projectIds", nullptr},
            {"tagIds", nullptr},
            {"memberIds", nullptr},
            {"grouping", "month"},
            {"metric", "hours"},
            {"sections", nullptr}};
  }

  // The answer stays raw JSON text, so a test can compare the whole of it, error or result, in one
  // step.
  Answer run(const json::Value& a) { return call("export_dashboard", a); }

  fs::path out_;
};

TEST_F(DashboardExportTest, RefusalsInTheUsersLanguageLeaveNoFile) {
  struct Case {
    const char* name;
    state::Language language;
    const char* format;
    const char* preset;
    // Left empty when the expected text is to be taken from the message table inside the loop.
    std::string error;
  } cases[] = {
      {"formats are case-sensitive", state::Language::english, "PDF", "this_year", "Unknown report format: PDF"},
      {"an unknown format, Russian", state::Language::russian, "docx", "this_year", ""},  // the table's text
      {"an empty period before the format", state::Language::english, "nonsense", "last_year",
       "No entries for the selected period"},
      {"an empty period, Russian", state::Language::russian, "xlsx", "last_year", "Нет записей за выбранный период"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    state::set_message_language(c.language);
    // The lookup uses the current message language, so it must come after the switch above.
    if (c.error.empty()) c.error = state::tr_args("error.unknown_report_format", {{"other", c.format}});
    EXPECT_EQ(run(args(c.format, c.preset)), std::unexpected(c.error));
    // Checked after each case, so a leftover temporary file would fail here as well as a finished
    // export.
    EXPECT_TRUE(folder_names(out_).empty());
  }
  state::set_message_language(state::Language::english);
  json::Value missing = args("pdf");
  // The parent folder doesn't exist, and the export is expected to report that rather than create
  // it.
  missing["path"] = (out_ / "no-such-folder" / "d.pdf").string();
  EXPECT_EQ(run(missing), std::unexpected(std::string("The file or folder was not found.")));
}

TEST_F(DashboardExportTest, AFailedWriteLeavesTheOldFile) {
  const fs::path path = out_ / "dashboard.file";
  for (const char* format : {"pdf", "xlsx"}) {
    // Each format is broken at each of the four write steps, eight exports in all, because a step
    // that fails late has more to undo than an early one.
    for (store::WriteStep step : {store::WriteStep::create_temporary, store::WriteStep::write, store::WriteStep::flush,
                                  store::WriteStep::rename}) {
      SCOPED_TRACE(std::string(format) + " " + std::to_string(static_cast<int>(step)));
      // Every round starts from known old content, so damage done in one round can't be mistaken
      // for the next one's.
      write_file(path, "old");
      DashboardRequest r;
      r.report = {kUser, "this_year", std::nullopt, std::nullopt, {}, "month"};
      r.format = format;
      r.path = path.string();
      // Calls the exporter directly, because the failure hook has no place in the command's JSON
      // arguments. The hook is asked about a step and answers true to make it fail.
      EXPECT_FALSE(export_dashboard(*state_, r, [&](store::WriteStep s) { return s == step; }));
      EXPECT_EQ(read_file(path), "old");
      // The temporary file must be gone too, even when only the final rename failed and it was
      // already written in full.
      EXPECT_EQ(folder_names(out_), std::vector<std::string>{"dashboard.file"});
    }
  }
  state::set_message_language(state::Language::russian);
  DashboardRequest r;
  r.report = {kUser, "this_year", std::nullopt, std::nullopt, {}, "month"};
  r.format = "pdf";
  r.path = path.string();
  // A simulated failure to create the temporary file comes back as the permission message, here in
  // Russian to show that this path is translated too.
  EXPECT_EQ(
      as_text(export_dashboard(*state_, r, [](store::WriteStep s) { return s == store::WriteStep::create_temporary; })),
      std::unexpected(state::tr("error.permission_denied")));
}

TEST_F(DashboardExportTest, PdfReadsBackInBothLanguages) {
  struct Case {
    state::Language language;
    std::vector<std::string> texts;
  } cases[] = {
      {state::Language::english,
       {"Tallyhour report", "Total time: 06:00:00", "Payment: 2500.00 RUB", "By period", "Activity calendar",
        "Period × client (h)", "— no client — 02:00:00 (33%)", "Acme", "ООО «Ромашка»", "2025-02", "Workload"}},
      {state::Language::russian,
       {"Отчёт Tallyhour", "Оплачиваемое время: 04:00:00", "— без заказчика — 02:00:00 (33%)", "Календарь активности",
        "ООО «Ромашка»"}},
  };
  for (const Case& c : cases) {
    state::set_message_language(c.language);
    json::Value a = args("pdf");
    a["path"] = (out_ / "dashboard.pdf").string();
    // The answer is the number of entries exported, a bare 3 as long as no text had to be cut.
    ASSERT_EQ(run(a), Answer("3"));
    int status = -1;
    // The trailing dash makes pdftotext write to standard output, where the pipe picks it up.
    // Finding Cyrillic words there shows that the PDF's glyphs map back to real characters and
    // don't merely look right.
    const std::string text = tool_output("pdftotext '" + (out_ / "dashboard.pdf").string() + "' -", &status);
    ASSERT_EQ(status, 0) << text;
    for (const std::string& expected : c.texts)
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // A PDF reader may quietly repair a damaged file, so qpdf checks the structure separately; it
    // exits with 0 only without errors and warnings.
    const std::string check = tool_output("qpdf --check '" + (out_ / "dashboard.pdf").string() + "'", &status);
    EXPECT_EQ(status, 0) << check;
  }
}

TEST_F(DashboardExportTest, WorkbookSheetsFormatsAndCharts) {
  json::Value a = args("xlsx");
  a["path"] = (out_ / "dashboard.xlsx").string();
  // Choosing payment moves the period chart to column D; with hours as the metric the range
  // checked below would not show that the choice has an effect.
  a["metric"] = "payment";
  ASSERT_EQ(run(a), Answer("3"));
  // Indexing a missing name yields an empty text, so a missing part fails the searches below;
  // checks for absence use count instead.
  auto members = unzip_all(out_ / "dashboard.xlsx");

  // Every sheet, in the fixed order.
  const std::string& workbook = members["xl/workbook.xml"];
  std::vector<std::string> names;
  const std::regex sheet_name("<sheet name=\"([^\"]+)\"");
  // A default-made iterator marks the end of the matches, and group 1 holds the sheet's name
  // without the quotes.
  for (auto it = std::sregex_iterator(workbook.begin(), workbook.end(), sheet_name); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Summary", "By period", "Grouped", "By client", "By project", "By tag",
                                             "By user", "By task", "Workload", "Details"}));
  EXPECT_NE(members["xl/styles.xml"].find("formatCode=\"0.00\""), std::string::npos);

  // By period: hours and payments as numbers, entries plain.
  const std::string& periods = members["xl/worksheets/sheet2.xml"];
  // Row 1 is the header, so row 2 is February: 3 hours. The pattern insists on a style number,
  // which carries the two-decimal format, and on a plain value rather than text.
  EXPECT_TRUE(std::regex_search(periods, std::regex(R"(<c r="B2" s="[0-9]+"><v>3</v></c>)"))) << periods;
  EXPECT_TRUE(std::regex_search(periods, std::regex(R"(<c r="D2" s="[0-9]+"><v>1500</v></c>)"))) << periods;
  // March holds two entries; a count needs no number format, so the cell must have no style.
  EXPECT_TRUE(std::regex_search(periods, std::regex(R"(<c r="E3"><v>2</v></c>)"))) << periods;

  // The charts: which kind over which cells.
  std::map<std::string, std::string> charts;
  for (const auto& [name, xml] : members) {
    if (name.rfind("xl/charts/chart", 0) == 0) charts[name] = xml;
  }
  ASSERT_EQ(charts.size(), 6u);  // periods, matrix, four pies (no tag chart)
  // Finds a chart by the cells it draws from, because the charts' file numbers say nothing about
  // their content. Without a match the result is empty and the searches on it fail.
  auto chart_over = [&](const std::string& range) {
    for (const auto& [name, xml] : charts) {
      if (xml.find(range) != std::string::npos) return xml;
    }
    return std::string();
  };
  // Two months fill rows 2 and 3, and column D holds the payments.
  const std::string period_chart = chart_over("'By period'!$D$2:$D$3");
  EXPECT_NE(period_chart.find("<c:barDir val=\"col\"/>"), std::string::npos);
  EXPECT_NE(period_chart.find("'By period'!$A$2:$A$3"), std::string::npos);
  EXPECT_NE(period_chart.find("<c:v>Payment</c:v>"), std::string::npos);
  const std::string matrix = chart_over("Grouped!$B$2:$B$3");
  EXPECT_NE(matrix.find("<c:barDir val=\"col\"/>"), std::string::npos);
  EXPECT_NE(matrix.find("Grouped!$D$2:$D$3"), std::string::npos);  // three clients: — no client —, Acme, Ромашка
  EXPECT_NE(matrix.find("<c:legendPos val=\"b\"/>"), std::string::npos);
  // The pie stays on column B, the hours, although the metric is payment. Rows 2 to 4 are the
  // three client groups, the one without a client included.
  const std::string client_pie = chart_over("'By client'!$B$2:$B$4");
  EXPECT_NE(client_pie.find("<c:pieChart>"), std::string::npos);
  EXPECT_NE(client_pie.find("'By client'!$A$2:$A$4"), std::string::npos);
  EXPECT_EQ(chart_over("'By tag'!"), "");

  // Sections pick sheets; a chart section alone brings its sheet.
  a["sections"] = json::Value::array({"table_detail", "kpi"});
  // The sections are asked for in reverse, yet Summary comes out first: the sheet order is fixed,
  // and sheets are numbered without gaps for those left out.
  ASSERT_EQ(run(a), Answer("3"));
  // This replaces the map that the references above point into, so from here on parts must be
  // looked up afresh.
  members = unzip_all(out_ / "dashboard.xlsx");
  EXPECT_NE(members["xl/workbook.xml"].find("<sheet name=\"Summary\" sheetId=\"1\""), std::string::npos);
  EXPECT_NE(members["xl/workbook.xml"].find("<sheet name=\"Details\" sheetId=\"2\""), std::string::npos);
  EXPECT_EQ(members.count("xl/worksheets/sheet3.xml"), 0u);
  EXPECT_EQ(members.count("xl/charts/chart1.xml"), 0u);
}

// A name over a cell's 32,767 characters is cut to fit, ending in "…", and
// counted in the answer, as the entries workbook does; the rest is written.
TEST_F(DashboardExportTest, ANameOverTheCellLimitIsCutAndCounted) {
  add_client("c3", std::string(40000, 'n'));
  add_entry(
      {.id = "e4", .start = "2025-03-14T09:00:00Z", .end = "2025-03-14T09:30:00Z", .task = "Call", .client = "c3"});
  json::Value a = args("xlsx");
  a["path"] = (out_ / "dashboard.xlsx").string();
  // Only two sections are asked for, so the client table becomes sheet 1 and the details sheet 2.
  a["sections"] = json::Value::array({"table_clients", "table_detail"});
  // Once in the client table, once in the detail line.
  ASSERT_EQ(run(a), Answer(R"({"rows":4,"cells_cut":2})"));
  auto members = unzip_all(out_ / "dashboard.xlsx");
  // 32,766 letters and the ellipsis make exactly 32,767 characters; the limit counts characters,
  // though the ellipsis takes three bytes in UTF-8.
  const std::string cut = std::string(32766, 'n') + "…";
  for (const char* sheet : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}) {
    SCOPED_TRACE(sheet);
    const std::string& xml = members[sheet];
    EXPECT_NE(xml.find(">" + cut + "<"), std::string::npos);
    // One more letter in a row would mean the name was not cut, or was cut without room for the
    // ellipsis.
    EXPECT_EQ(xml.find(std::string(32767, 'n')), std::string::npos);
  }
  EXPECT_NE(members["xl/worksheets/sheet2.xml"].find(">Review<"), std::string::npos);
}

TEST_F(DashboardExportTest, LibreOfficeShowsTheSameFigures) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  json::Value a = args("xlsx");
  const fs::path book = out_ / "dashboard.xlsx";
  a["path"] = book.string();
  ASSERT_EQ(run(a), Answer("3"));
  // Every sheet to its own CSV file, values as shown.
  int status = -1;
  // Home and profile both lie in the test's folder, so the run neither reads nor changes the
  // user's own LibreOffice settings. The CSV names join the workbook's base name and the sheet's
  // name.
  const std::string log = tool_output(
      "cd '" + dir_.string() + "' && HOME='" + dir_.string() + "' soffice -env:UserInstallation=file://" +
          (dir_ / "profile").string() +
          " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1'"
          " --outdir '" +
          out_.string() + "' '" + book.string() + "'",
      &status);
  ASSERT_EQ(status, 0) << log;
  const std::string periods = read_file(out_ / "dashboard-By period.csv");
  EXPECT_NE(periods.find("2025-02,3.00,03:00:00,1500.00,1"), std::string::npos) << periods;
  // March adds up 1 and 2 hours, but only the first of its two entries is billable, so the payment
  // stays at 1000.
  EXPECT_NE(periods.find("2025-03,3.00,03:00:00,1000.00,2"), std::string::npos) << periods;
  const std::string summary = read_file(out_ / "dashboard-Summary.csv");
  EXPECT_NE(summary.find("Total time,06:00:00"), std::string::npos) << summary;
  // Typed figures shown as the texts they were: a duration, money with its code, a share.
  EXPECT_NE(summary.find("Payment,2500.00 RUB"), std::string::npos) << summary;
  // 4 billable hours of 6 are 0.667, shown as 67%.
  EXPECT_NE(summary.find("Billable share,67%"), std::string::npos) << summary;
  const std::string clients = read_file(out_ / "dashboard-By client.csv");
  // The last column is the share of hours, 3 of 6; by payment it would be 1500 of 2500, or 0.60.
  EXPECT_NE(clients.find("Acme,3.00,03:00:00,1500.00,1,0.50"), std::string::npos) << clients;
  EXPECT_NE(clients.find("ООО «Ромашка»,1.00,01:00:00,1000.00,1,0.17"), std::string::npos) << clients;
}

}  // namespace
}  // namespace th::exchange::testing
