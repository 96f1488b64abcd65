// Every export of one fixture store against the content it is known to have: the CSV byte for byte, each
// workbook cell for cell, each PDF's text as pdftotext reads it. How the files are produced may change;
// what they hold may not. TH_UPDATE_GOLDEN=1 writes the files under tests/golden/ afresh.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdio.h>

#include <cstdlib>

#include "exchange/report_export.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "exchange/tests/unzip.hpp"

namespace th::exchange::testing {
namespace {

// Fills a store with 120 varied entries, exports it in every format and compares the results with
// stored text files. CSV is compared as it is, workbooks are unzipped and flattened to one line
// per cell, and PDFs go through pdftotext. The XML helpers serve that flattening. The fixture's
// SetUp must run before an export, since the exports read the signed-in user, the zone and the
// entries from the store it fills.
const fs::path kGolden = fs::path(TH_SOURCE_DIR) / "exchange" / "tests" / "golden";

// The command's error output is dropped and its exit status is not looked at, so a command that
// fails shows up as missing text in the comparison.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The content is a copy that libxml2 allocates and the caller must free. It joins the text of all
// descendants, so a string split into several formatted runs reads as one.
std::string text_of(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// A missing attribute reads as an empty string, which lets callers compare a cell's type without a
// null check.
std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// libxml2 keeps the namespace prefix apart from the name, so this matches the local name whatever
// prefix a part uses.
bool named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

// Walks the node and its following siblings in document order. It does not look inside a match, so
// an element nested in another of the same name is not visited.
template <class F>
void each_element(xmlNode* node, const char* name, F&& f) {
  for (; node != nullptr; node = node->next) {
    if (named(node, name)) {
      f(node);
    } else if (node->type == XML_ELEMENT_NODE) {
      each_element(node->children, name, f);
    }
  }
}

// The caller must check for null and call xmlFreeDoc. A failed parse is recorded but does not stop
// the test.
xmlDocPtr parse(const std::string& xml) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOBLANKS);
  EXPECT_NE(doc, nullptr);
  return doc;
}

// Every cell of every sheet, in order, one per line: "Sheet!A1 = text" (numbers
// as written), whether a text is shared or inline.
std::string workbook_cells(const fs::path& path) {
  const std::map<std::string, std::string> parts = unzip_all(path);
  // Cells refer to this table by position, so each "si" adds one item, even when its text is
  // empty.
  std::vector<std::string> shared;
  if (auto strings = parts.find("xl/sharedStrings.xml"); strings != parts.end()) {
    xmlDocPtr doc = parse(strings->second);
    if (doc == nullptr) return {};
    each_element(xmlDocGetRootElement(doc), "si", [&](xmlNode* si) { shared.push_back(text_of(si)); });
    xmlFreeDoc(doc);
  }
  std::vector<std::string> names;
  if (xmlDocPtr doc = parse(parts.at("xl/workbook.xml"))) {
    each_element(xmlDocGetRootElement(doc), "sheet",
                 [&](xmlNode* sheet) { names.push_back(attribute(sheet, "name")); });
    xmlFreeDoc(doc);
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Sheet names are paired with parts by position: the first name goes with sheet1.xml, the
    // second with sheet2.xml. A missing part makes at() throw.
    xmlDocPtr doc = parse(parts.at("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"));
    if (doc == nullptr) continue;
    each_element(xmlDocGetRootElement(doc), "c", [&](xmlNode* c) {
      const std::string type = attribute(c, "t");
      std::string value;
      for (xmlNode* child = c->children; child != nullptr; child = child->next) {
        // For type "s" the value is an index: "v" holding 3 means shared[3]. For other types "v"
        // is taken as written, which keeps numbers at full precision.
        if (named(child, "v")) value = type == "s" ? shared.at(std::stoul(text_of(child))) : text_of(child);
        if (named(child, "is")) value = text_of(child);
      }
      out += names[i] + "!" + attribute(c, "r") + " = " + value + "\n";
    });
    xmlFreeDoc(doc);
  }
  return out;
}

class ExportContentTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    sign_in(std::string(kUser));
    // The base fixture creates this user in UTC. Moscow is three hours ahead, so an export that
    // ignored the zone would show other times.
    sql("UPDATE local_users SET timezone = 'Europe/Moscow' WHERE id = ?1", std::string(kUser));
    settings(kUser, "hourly", 1500.0, "RUB");
    add_client("c1", "Acme \"Quoted\", Inc.");
    add_client("c2", "ООО «Ромашка»");
    add_project("p1", "Site", 40.0, std::nullopt, std::string("EUR"));
    add_project("p2", "Проект без ставки");
    add_project("p3", "Budget", std::nullopt, 1000.0, std::string("USD"));
    add_tag("t1", "срочно", std::string("#ef4444"));
    add_tag("t2", "review", std::string("#3b82f6"));
    const char* tasks[] = {"Design", "Отчёт за квартал", "=SUM(A1)", "Review of the long document with many words",
                           "Call"};
    const std::string long_text(300, 'x');
    // Each entry ends in the hour after its start, so its length is positive. The minutes i % 60
    // and (i * 7) % 60 run through the same values over 120 entries and cancel out, which leaves
    // 120 times 1:00:30, exactly 121 hours. Changing either formula changes the totals expected
    // below.
    for (int i = 0; i < 120; ++i) {
      // Days run from 1 to 12 March, before the pinned clock of 14 March, so "this_month" takes in
      // all the entries.
      const int day = 1 + i % 12;
      const int hour = 6 + i % 13;
      char start[32];
      char end[32];
      std::snprintf(start, sizeof start, "2025-03-%02dT%02d:%02d:00Z", day, hour, i % 60);
      std::snprintf(end, sizeof end, "2025-03-%02dT%02d:%02d:30Z", day, hour + 1, (i * 7) % 60);
      EntrySpec e;
      e.id = "e" + std::to_string(i);
      e.start = start;
      e.end = std::string(end);
      e.task = tasks[i % 5];
      if (i % 3 != 2) e.project = i % 3 == 0 ? "p1" : "p2";
      // This overrides the line above: entry 4 moves from p2 to p3, and entry 26, which had no
      // project, gets one. The same entries get the "project" billing mode below, and p3 has a
      // budget but no hourly rate.
      if (i % 11 == 4) e.project = "p3";
      if (i % 4 != 3) e.client = i % 2 == 0 ? "c1" : "c2";
      if (i % 2 == 0) e.tags.push_back("t1");
      if (i % 3 == 0) e.tags.push_back("t2");
      e.billable = i % 5 != 4;
      if (i % 11 == 4) e.mode = "project";
      if (i % 7 == 0) e.rate = 25.5;
      e.currency = i % 6 == 0 ? std::optional<std::string>("RUB") : std::nullopt;
      // Every ninth description holds a line break, a comma, quotes and a long unbroken word,
      // which test CSV quoting and PDF wrapping.
      e.description = i % 9 == 0 ? "Line one\nline, two \"quoted\" " + long_text : "Note " + std::to_string(i);
      add_entry(e);
    }
    out_ = dir_ / "out";
    fs::create_directory(out_);
  }

  fs::path entries(const std::string& format, const std::string& file) {
    ExportRequest request;
    request.user_id = kUser;
    request.format = format;
    request.preset = "this_month";
    request.path = (out_ / file).string();
    // An empty list of columns resolves to all of them.
    request.columns = std::vector<std::string>{};
    EXPECT_TRUE(export_report(*state_, request));
    return request.path;
  }

  fs::path dashboard(const std::string& format, const std::string& file) {
    DashboardRequest request;
    // Periods are weeks starting on Monday. 1 March 2025 is a Saturday, so the first period is
    // dated 24 February.
    request.report = {kUser, "this_month", std::nullopt, std::nullopt, {}, "week"};
    request.format = format;
    request.path = (out_ / file).string();
    request.metric = "payment";
    EXPECT_TRUE(export_dashboard(*state_, request));
    return request.path;
  }

  void same_as_golden(const std::string& name, const std::string& content) {
    const fs::path golden = kGolden / name;
    // The file is written before the comparison, so an updating run passes against what it has
    // just written. Setting the variable to any value, even an empty one, turns this on.
    if (std::getenv("TH_UPDATE_GOLDEN") != nullptr) write_file(golden, content);
    ASSERT_TRUE(fs::exists(golden)) << golden;
    EXPECT_TRUE(read_file(golden) == content) << name << " differs from " << golden;
  }

  fs::path out_;
};

TEST_F(ExportContentTest, EveryExportHoldsWhatItHeld) {
  // Without pdftotext the whole test is skipped, the CSV and workbook comparisons included.
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
  same_as_golden("entries.csv", read_file(entries("csv", "entries.csv")));
  same_as_golden("entries.xlsx.txt", workbook_cells(entries("xlsx", "entries.xlsx")));
  same_as_golden("entries.pdf.txt", shell_output("pdftotext '" + entries("pdf", "entries.pdf").string() + "' -"));
  same_as_golden("dashboard.xlsx.txt", workbook_cells(dashboard("xlsx", "dashboard.xlsx")));
  same_as_golden("dashboard.pdf.txt", shell_output("pdftotext '" + dashboard("pdf", "dashboard.pdf").string() + "' -"));
}

// The dashboard workbook of a Russian screen: its labels in Russian, its
// summary figures numbers a spreadsheet can compute with (121 hours is 5.04
// days, the share 0.80), money with its currency in the number format.
TEST_F(ExportContentTest, TheDashboardWorkbookSpeaksTheUsersLanguageAndHoldsNumbers) {
  // SetUp has switched the language to English, so this must come after it and before the export.
  state::set_message_language(state::Language::russian);
  const fs::path book = dashboard("xlsx", "dashboard.xlsx");
  const std::string cells = workbook_cells(book);
  // The closing line break pins the end of the value, so "= 120" cannot match 1200. Times are
  // fractions of a day: 1:06:30 is 66.5 / 1440 = 0.04618.
  for (const char* line : {"Сводка!A2 = Всего времени\n", "Сводка!B2 = 5.041666666666667\n", "Сводка!A3 = Оплата\n",
                           "Сводка!B3 = 1054.5\n", "Сводка!B6 = 120\n", "Сводка!A8 = Доля оплачиваемого\n",
                           "Сводка!B8 = 0.8033057851239669\n", "Детально!H1 = Оплачиваемая\n", "Детально!H2 = Да\n",
                           // Periods named by a day are dates, times are durations: 2025-02-24, 21:10:00.
                           "По периодам!A2 = 45712\n", "По периодам!C2 = 0.8819444444444444\n", "Детально!A2 = 45726\n",
                           "Детально!F2 = 0.04618055555555556\n"}) {
    EXPECT_NE(cells.find(line), std::string::npos) << line;
  }
  // The text is searched as a whole cell value, so a longer text that merely contains "No" does
  // not count.
  for (const char* english : {"% billable", "Billable", "Yes", "No"}) {
    EXPECT_EQ(cells.find(" = " + std::string(english) + "\n"), std::string::npos) << english;
  }
  // The part is searched as raw XML, which is why the quotes around the currency appear as
  // entities.
  const std::string styles = unzip_all(book).at("xl/styles.xml");
  for (const char* format : {"[hh]:mm:ss", "yyyy-mm-dd", "0.00 &quot;EUR&quot;", "0.00 &quot;RUB&quot;", "0%"}) {
    EXPECT_NE(styles.find(format), std::string::npos) << format;
  }
}

}  // namespace
}  // namespace th::exchange::testing
