// A real entries PDF through export_report, read back with poppler's tools and checked by qpdf; its refusals.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <regex>
#include <sstream>

#include "exchange/export.hpp"
#include "exchange/pdf/pdf.hpp"
#include "exchange/report_export.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "records/text/utf8.hpp"
#include "state/messages.hpp"

namespace th::exchange::testing {
namespace {

// Writes PDFs into a folder of the fixture's own and judges them from outside: the file goes
// through command-line tools, and what they print is matched against the expected texts, sizes and
// fonts. Most tests take the fixture's two March entries, call export_report with request() and
// hand the path to run_tool; the last one draws on a canvas directly. The refusal tests instead
// look at the answer and at what is left in the folder. The message language is shared state, so a
// test that expects wording sets it before exporting.
struct ToolRun {
  int status = -1;
  std::string output;
};

// Standard output and error of a shell command.
ToolRun run_tool(const std::string& command) {
  ToolRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  // Closed only after reading to the end: an earlier pclose would lose output and could end the
  // tool with a broken pipe. The exit code has a meaning only if the process exited by itself.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

const std::string kRussianTask = "Разработка отчёта";

// The numbers expected below come from these two entries: e1 lasts 1.5 hours at a rate of 1000, so
// it pays 1500.00, and with the one hour of e2 the total is 02:30:00. The other flag value, "Нет",
// comes from e2, which is not set billable.
class PdfFileTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    // A folder apart from dir_, so that folder_names(out_) lists nothing but what an export left
    // there.
    out_ = dir_ / "out";
    fs::create_directory(out_);
    sign_in(std::string(kUser));
    add_tag("t1", "срочно", std::string("#ef4444"));
    add_entry({.id = "e1",
               .start = "2025-03-14T09:00:00Z",
               .end = "2025-03-14T10:30:00Z",
               .task = kRussianTask,
               .tags = {"t1"},
               .billable = true,
               .rate = 1000});
    add_entry({.id = "e2", .start = "2025-03-13T09:00:00Z", .end = "2025-03-13T10:00:00Z", .task = "Review"});
  }

  // Both entries are in March 2025, the month the tests expect "this_month" to mean. Tests that
  // need a file already in place, or look for one, rely on this path being out_/report.pdf.
  ExportRequest request(std::string preset = "this_month") {
    ExportRequest r;
    r.user_id = kUser;
    r.format = "pdf";
    r.preset = std::move(preset);
    r.path = (out_ / "report.pdf").string();
    return r;
  }

  fs::path out_;
};

TEST_F(PdfFileTest, PopplerReadsBackPageFontsAndTexts) {
  state::set_message_language(state::Language::russian);
  // The answer is the number of entries exported, as text.
  ASSERT_EQ(as_text(export_report(*state_, request())), Answer("2"));
  const std::string file = (out_ / "report.pdf").string();

  const ToolRun info = run_tool("pdfinfo '" + file + "'");
  ASSERT_EQ(info.status, 0) << info.output;
  std::smatch size;
  ASSERT_TRUE(std::regex_search(info.output, size, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)")))
      << info.output;
  // A4 landscape: 297 mm × 72 / 25.4 = 841.89 points and 210 mm gives 595.276. The tolerance of
  // 0.005 accepts the height with two decimals or three.
  EXPECT_NEAR(std::stod(size[1]), 841.89, 0.005);
  EXPECT_NEAR(std::stod(size[2]), 595.28, 0.005);
  EXPECT_TRUE(std::regex_search(info.output, std::regex(R"(Title:\s+Записи времени, 2025-03-01 – 2025-03-31\n)")))
      << info.output;
  EXPECT_TRUE(std::regex_search(info.output, std::regex(R"(Pages:\s+1\n)"))) << info.output;

  // Both faces embedded as subsets: "emb sub uni" all yes.
  const ToolRun fonts = run_tool("pdffonts '" + file + "'");
  ASSERT_EQ(fonts.status, 0) << fonts.output;
  // The space after each name matters: without it the pattern for the regular face would also
  // match the "DejaVuSans-Bold" line. Six capitals and a plus sign are the tag of a subset font.
  for (const char* face : {R"(\+DejaVuSans )", R"(\+DejaVuSans-Bold )"}) {
    SCOPED_TRACE(face);
    EXPECT_TRUE(std::regex_search(
        fonts.output, std::regex(std::string("[A-Z]{6}") + face + R"(.*CID TrueType\s+Identity-H\s+yes\s+yes\s+yes)")))
        << fonts.output;
  }

  const ToolRun text = run_tool("pdftotext -layout '" + file + "' -");
  ASSERT_EQ(text.status, 0) << text.output;
  for (const std::string& expected :
       {kRussianTask, std::string("Review"), std::string("срочно"), std::string("Итого за 2025-03-14: 01:30:00"),
        std::string("Итого: 02:30:00"), std::string("Оплата: 1500.00 RUB"), std::string("Да"), std::string("Нет"),
        std::string("Задача"), std::string("Записи времени, 2025-03-01 – 2025-03-31")}) {
    EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
  }

  // qpdf exits with 0 only when it has neither errors nor warnings, so a mere warning fails here
  // as well.
  const ToolRun check = run_tool("qpdf --check '" + file + "'");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;
}

// A word of the text poppler takes out of a page, in points from the top left.
struct PageWord {
  std::string text;
  double x_min, x_max, y_min;
};
// Words come in poppler's order, which the callers rely on to read wrapped headings. The text is
// kept as it stands in the HTML, so an ampersand would still be "&amp;".
std::vector<PageWord> page_words(const std::string& bbox_html) {
  std::vector<PageWord> words;
  // The pattern contains )" itself, so the raw string needs its own delimiter. The regex is a
  // named object because the iterators keep pointing to it.
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(bbox_html.begin(), bbox_html.end(), word); it != std::sregex_iterator(); ++it) {
    // The groups follow the HTML (xMin, yMin, xMax, text) but the fields do not, hence the order
    // 4, 1, 3, 2.
    words.push_back({(*it)[4], std::stod((*it)[1]), std::stod((*it)[3]), std::stod((*it)[2])});
  }
  return words;
}

// The column headings in the user's language, each whole and clear of the
// next one: as poppler reads the page, every word of the heading band lies
// inside its own column with room to spare, and the words are the headings'.
TEST_F(PdfFileTest, HeadingsInTheUsersLanguageNeverTouch) {
  constexpr double kPointsPerMm = 72 / 25.4;
  struct Case {
    const char* name;
    state::Language language;
  } cases[] = {{"English", state::Language::english}, {"Russian", state::Language::russian}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state::set_message_language(c.language);
    ExportRequest all = request();
    // A list that is present but empty: the loop below expects all the columns of kExportColumns
    // from it.
    all.columns = std::vector<std::string>{};
    ASSERT_EQ(as_text(export_report(*state_, all)), Answer("2"));
    const ToolRun bbox = run_tool("pdftotext -bbox '" + all.path + "' -");
    ASSERT_EQ(bbox.status, 0) << bbox.output;
    // The band of the headings: from clear of the title down to the first day heading.
    std::vector<PageWord> band;
    for (const PageWord& w : page_words(bbox.output)) {
      // The layout counts millimetres up from the bottom of a 210 mm page, poppler counts points
      // down from the top. So 193 mm becomes 17 mm or 48.2 points, and 185 mm becomes 25 mm or
      // 70.9 points.
      if (w.y_min > (210 - 193) * kPointsPerMm && w.y_min < (210 - 185) * kPointsPerMm) band.push_back(w);
    }
    std::string expected_words;
    std::string read_words;
    float x = 10;
    for (std::size_t i = 0; i < kExportColumns.size(); ++i) {
      // The widths are shares of 276, stretched over the 277 mm between x = 10 and x = 287. The
      // same scaling as in the layout is needed, or the borders would drift from column to column.
      const float right = x + kExportColumns[i].width * 277.0f / 276;
      const std::string heading = export_heading(i);
      SCOPED_TRACE(heading);
      expected_words += heading + " ";
      bool seen = false;
      for (const PageWord& w : band) {
        // A word belongs to the column its left edge lies in, with half a point of slack for
        // rounding at both borders. A word that starts here and runs on too far is therefore still
        // caught by the check of x_max.
        if (w.x_min < x * kPointsPerMm - 0.5 || w.x_min >= right * kPointsPerMm - 0.5) continue;
        seen = true;
        EXPECT_LE(w.x_max, (right - 1.0) * kPointsPerMm) << w.text << " runs into the next column";
        read_words += w.text + " ";
      }
      EXPECT_TRUE(seen);
      x = right;
    }
    // A long word may break where its message allows, showing a hyphen.
    for (std::size_t at = read_words.find("- "); at != std::string::npos; at = read_words.find("- ", at)) {
      // "ab- cd " becomes "abcd "; the search goes on from the same place, since the text has
      // closed up there.
      read_words.erase(at, 2);
    }
    EXPECT_EQ(read_words, expected_words) << "every heading read whole, word by word";
  }
}

// Chinese and Japanese, which DejaVu lacks, come from an installed face that has them and read back as text.
TEST_F(PdfFileTest, CharactersDejaVuLacksComeFromAnInstalledFace) {
  // The fallback face depends on the machine, so without one the test is skipped, not failed.
  if (run_tool("fc-list :lang=zh family").output.empty()) {
    GTEST_SKIP() << "no font with Chinese characters installed (Debian: fonts-droid-fallback)";
  }
  const std::string task = "设计报告 レビュー";
  const std::string client = "北京客户";
  add_client("c1", client);
  add_entry({.id = "e3", .start = "2025-03-12T09:00:00Z", .end = "2025-03-12T10:00:00Z", .task = task, .client = "c1"});
  ASSERT_EQ(as_text(export_report(*state_, request())), Answer("3"));
  const std::string file = (out_ / "report.pdf").string();

  const ToolRun fonts = run_tool("pdffonts '" + file + "'");
  ASSERT_EQ(fonts.status, 0) << fonts.output;
  EXPECT_TRUE(std::regex_search(fonts.output, std::regex(R"([A-Z]{6}\+DejaVuSans .*yes\s+yes\s+yes)"))) << fonts.output;
  // A third face beside the two DejaVu ones, embedded as a subset with its Unicode map.
  std::size_t embedded = 0;
  std::istringstream lines(fonts.output);
  for (std::string line; std::getline(lines, line);) {
    // The lines are taken one at a time because the face's name is unknown: a subset that is not
    // DejaVu is what counts. Chinese and Japanese may come from different faces, hence "at least
    // one" below.
    if (std::regex_search(line, std::regex(R"(^[A-Z]{6}\+.*yes\s+yes\s+yes)")) &&
        line.find("DejaVuSans") == std::string::npos) {
      ++embedded;
    }
  }
  EXPECT_GE(embedded, 1u) << fonts.output;

  const ToolRun text = run_tool("pdftotext -layout '" + file + "' -");
  ASSERT_EQ(text.status, 0) << text.output;
  for (const std::string& expected : {std::string("设计报告"), std::string("レビュー"), client, kRussianTask}) {
    EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
  }
  const ToolRun check = run_tool("qpdf --check '" + file + "'");
  EXPECT_EQ(check.status, 0) << check.output;
}

// The missing folder is tried with a period that has entries, so that the refusal can only come
// from the path. An empty out_ afterwards also shows that no "missing" folder was made.
TEST_F(PdfFileTest, RefusalsInTheUsersLanguageLeaveNoFile) {
  struct Case {
    const char* name;
    state::Language language;
    std::string preset;
    fs::path path;
    std::string error;
  } cases[] = {
      {"an empty period, Russian", state::Language::russian, "last_year", out_ / "report.pdf",
       "Нет записей за выбранный период"},
      {"an empty period, English", state::Language::english, "last_year", out_ / "report.pdf",
       "No entries for the selected period"},
      {"a folder that does not exist", state::Language::english, "this_month", out_ / "missing" / "report.pdf",
       "The file or folder was not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state::set_message_language(c.language);
    ExportRequest r = request(c.preset);
    r.path = c.path.string();
    EXPECT_EQ(as_text(export_report(*state_, r)), std::unexpected(c.error));
    EXPECT_TRUE(folder_names(out_).empty());
  }
}

TEST_F(PdfFileTest, AFailedWriteLeavesTheOldFileWhole) {
  const fs::path path = out_ / "report.pdf";
  write_file(path, "the old report");
  for (store::WriteStep step : {store::WriteStep::create_temporary, store::WriteStep::write, store::WriteStep::flush,
                                store::WriteStep::close, store::WriteStep::rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    // The callback answers true for the step that is to fail. The old file must survive each
    // round, as the next one starts from it.
    EXPECT_FALSE(export_report(*state_, request(), [&](store::WriteStep s) { return s == step; }));
    EXPECT_EQ(read_file(path), "the old report");
    // The exact list also rules out a temporary file left beside the report.
    EXPECT_EQ(folder_names(out_), std::vector<std::string>{"report.pdf"});
  }
  // A refused write reads as the table's text in the user's language.
  state::set_message_language(state::Language::russian);
  EXPECT_EQ(as_text(export_report(*state_, request(),
                                  [](store::WriteStep s) { return s == store::WriteStep::create_temporary; })),
            std::unexpected(state::tr("error.permission_denied")));
  // The comparison above takes its text from the same table and would hold for any wording; this
  // pins the Russian sentence itself.
  EXPECT_NE(state::tr("error.permission_denied").find("Доступ запрещён"), std::string::npos);
}

TEST_F(PdfFileTest, ATenThousandCharacterTaskExportsWhole) {
  state::set_message_language(state::Language::russian);
  std::string task;
  for (int i = 0; i < 1429; ++i) task += "задача ";  // 10,003 characters
  add_entry({.id = "e3", .start = "2025-03-12T09:00:00Z", .end = "2025-03-12T10:00:00Z", .task = task});
  ASSERT_EQ(as_text(export_report(*state_, request())), Answer("3"));
  const ToolRun check = run_tool("qpdf --check '" + (out_ / "report.pdf").string() + "'");
  EXPECT_EQ(check.status, 0) << check.output;
  const ToolRun text = run_tool("pdftotext '" + (out_ / "report.pdf").string() + "' -");
  // Each page the row goes on to names it first; those lines are not the task's words.
  std::size_t words = 0;
  std::size_t continued = 0;
  std::istringstream lines(text.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(продолжение)") != std::string::npos) {
      ++continued;
      continue;
    }
    // The search is case-sensitive, so the column heading "Задача" is not counted. A word split
    // over two lines would not be found, so the exact count shows that words are neither lost,
    // doubled nor broken.
    for (std::size_t at = line.find("задача"); at != std::string::npos; at = line.find("задача", at + 1)) ++words;
  }
  EXPECT_EQ(words, 1429u);
  EXPECT_GT(continued, 3u);

  // The row runs over several pages, every one of them A4 landscape.
  const ToolRun pages = run_tool("pdfinfo -f 1 -l 100 '" + (out_ / "report.pdf").string() + "'");
  const std::regex page_size(R"(Page +[0-9]+ size: +([0-9.]+) x ([0-9.]+) pts)");
  int count = 0;
  for (auto it = std::sregex_iterator(pages.output.begin(), pages.output.end(), page_size);
       it != std::sregex_iterator(); ++it, ++count) {
    // Compared as text: pdfinfo prints six significant digits, so 595.2756 reads "595.276".
    EXPECT_EQ((*it)[1], "841.89");
    EXPECT_EQ((*it)[2], "595.276");
  }
  EXPECT_GT(count, 4) << pages.output;
}

// Every glyph number of a text goes into the file as two bytes, some of which a
// PDF string cannot hold bare (parentheses, backslash, carriage return):
// Latin, Greek and Cyrillic letters in both faces cover those bytes and
// must all read back as the characters drawn.
TEST_F(PdfFileTest, EveryLetterOfBothFacesReadsBack) {
  // The gaps are deliberate limits: U+00AD is the invisible soft hyphen, U+03A2 is unassigned, and
  // the spaces U+0020 and U+00A0 are left out because spacing is not compared.
  struct Range {
    char32_t first;
    char32_t last;
  } ranges[] = {{0x21, 0x7E}, {0xA1, 0xAC}, {0xAE, 0x17F}, {0x391, 0x3A1}, {0x3A3, 0x3C9}, {0x410, 0x44F}};
  std::vector<std::string> lines;
  std::string all;
  for (const Range& range : ranges) {
    std::string line;
    for (char32_t c = range.first; c <= range.last; ++c) {
      std::string one;
      records::append_utf8(one, c);
      line += one;
      // The limit is in bytes. The 64 Cyrillic letters take two each, so a line ends after 61 of
      // them (122 bytes) and the last 3 follow at the end of the range; without the second
      // condition they would be lost.
      if (line.size() > 120 || c == range.last) {
        lines.push_back(line);
        all += line;
        line.clear();
      }
    }
  }
  std::unique_ptr<PdfCanvas> canvas = new_pdf_document("letters");
  const PdfFaces faces = embed_dejavu_faces(*canvas).value();
  // Page 1 gets the regular face and page 2 the bold one, which the reading loop below relies on.
  // The ten lines, 4 mm apart from y = 200, end at 164, well within the page.
  for (PdfFont font : {faces.regular, faces.bold}) {
    float y = 200;
    for (const std::string& line : lines) {
      canvas->text(line, font, 7, 10, y);
      y -= 4;
    }
    canvas->add_page();
  }
  const std::string file = (out_ / "letters.pdf").string();
  write_file(file, canvas->save().value());

  const ToolRun check = run_tool("qpdf --check '" + file + "'");
  EXPECT_EQ(check.status, 0) << check.output;
  for (int page : {1, 2}) {
    SCOPED_TRACE(page);
    const ToolRun text =
        run_tool("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + file + "' -");
    ASSERT_EQ(text.status, 0) << text.output;
    std::string read;
    for (char c : text.output) {
      // Dropping single bytes cannot damage a letter, because these ASCII values never occur
      // inside a multi-byte UTF-8 character. The form feed is what pdftotext puts after a page.
      if (c != ' ' && c != '\n' && c != '\f') read += c;
    }
    EXPECT_EQ(read, all);
  }
}

}  // namespace
}  // namespace th::exchange::testing
