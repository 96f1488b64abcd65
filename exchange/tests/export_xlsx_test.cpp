// The entries workbook unzipped: its sheet's cells, formats and column widths, under any locale, and as LibreOffice reads it.
#include <gtest/gtest.h>
#include <locale.h>
#include <unzip.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>

#include "exchange/export.hpp"
#include "exchange/report_export.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "exchange/tests/unzip.hpp"
#include "state/messages.hpp"

namespace th::exchange::testing {
namespace {

// The sheet as a grid of texts ("A1" -> text), shared strings resolved, and
// of numbers ("B2" -> the stored value), each with its number format.
struct Sheet {
  std::map<std::string, std::string> cells;
  // The digits stay as the file writes them and are not parsed, so a test can tell
  // 0.5416666666666666 from a rounded neighbour.
  std::map<std::string, std::string> numbers;
  std::map<std::string, std::string> styles;  // cell -> its s attribute, when present
  std::vector<std::string> column_widths;     // the width attributes in order
  std::vector<std::string> cell_formats;      // by style number: the number format's code ("" for General)
  // The raw sheet, for checks on what must be absent and for comparing two workbooks byte for
  // byte.
  std::string xml;

  // An empty answer covers three cases: the cell has no style, its style number is past the end of
  // cell_formats, or its format is General. A test that must tell an unstyled cell apart looks in
  // `styles` instead.
  std::string format_of(const std::string& cell) const {
    auto style = styles.find(cell);
    if (style == styles.end()) return {};
    const std::size_t index = std::stoul(style->second);
    return index < cell_formats.size() ? cell_formats[index] : std::string();
  }
};

// Undoes one level of XML escaping. "&amp;" has to stay last in the table: "&amp;lt;" then ends as
// the text "&lt;", while an earlier turn would leave an entity for the next pass to turn into "<".
std::string unescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    // The search goes on one past the character just put in, so a fresh "&" cannot become the
    // start of another entity: "&amp;amp;" gives "&amp;".
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::strlen(entity), plain);
    }
  }
  return text;
}

// The value of an attribute inside one tag's text, or nothing.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name) {
  // The leading space makes the name match whole: asking for "r" does not find the end of a longer
  // name such as `attr="`. The value comes back still escaped.
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = at + key.size();
  return std::string(tag.substr(begin, tag.find('"', begin) - begin));
}

// Takes the unzipped members by their path in the archive. The shared texts are read first,
// because the cells refer to them by position. The tags are matched as literal text with their
// attributes in a fixed order, so this reads the shape these workbooks have and is no general XLSX
// parser.
Sheet read_sheet(const std::map<std::string, std::string>& members) {
  Sheet sheet;
  std::vector<std::string> shared;
  // A streamed workbook has its texts inline and no shared table.
  if (auto found = members.find("xl/sharedStrings.xml"); found != members.end()) {
    const std::string& strings = found->second;
    // Scanned by hand: std::regex recurses per character and overflows the stack on a full cell.
    for (std::size_t at = strings.find("<si><t"); at != std::string::npos; at = strings.find("<si><t", at)) {
      // The search for ">" starts after the six characters of "<si><t", which steps over
      // attributes such as xml:space="preserve".
      const std::size_t open = strings.find('>', at + 6);
      const std::size_t close = strings.find("</t></si>", open);
      // An empty text is pushed too, since a cell's index counts it like the others.
      shared.push_back(unescape(strings.substr(open + 1, close - open - 1)));
      at = close;
    }
  }
  // A workbook without this member throws here and fails the test, where a default would pass for
  // an empty sheet.
  sheet.xml = members.at("xl/worksheets/sheet1.xml");
  const std::string& xml = sheet.xml;
  for (std::size_t at = xml.find("<c r=\""); at != std::string::npos; at = xml.find("<c r=\"", at + 1)) {
    const std::size_t tag_end = xml.find('>', at);
    // The view borrows from sheet.xml, which must stay unchanged while the loop runs. It ends
    // before the ">", so a self-closed tag ends in "/".
    const std::string_view tag(xml.data() + at, tag_end - at);
    // The dereference needs no check: the loop stops at tags that begin with `<c r="`, so the
    // attribute is there.
    const std::string cell = *tag_attribute(tag, "r");
    // Recorded before the type is looked at, so a cell with a format and no value still shows up
    // in `styles`.
    if (auto style = tag_attribute(tag, "s")) sheet.styles[cell] = *style;
    const std::string type = tag_attribute(tag, "t").value_or("");
    if (type == "s") {
      // For type "s" the value is an index into the shared texts; the 3 steps over "<v>". An index
      // past the table throws from at().
      const std::size_t v = xml.find("<v>", tag_end) + 3;
      sheet.cells[cell] = shared.at(std::stoul(xml.substr(v, xml.find("</v>", v) - v)));
    } else if (type == "inlineStr") {
      // Two searches, first for "<t" and then for its ">", because the text tag can carry
      // attributes of its own.
      const std::size_t open = xml.find('>', xml.find("<t", tag_end)) + 1;
      sheet.cells[cell] = unescape(xml.substr(open, xml.find("</t>", open) - open));
    } else if (type.empty() && xml[tag_end - 1] != '/') {
      // A cell without a type is a number. A self-closed one has been turned away by the condition
      // above: it has no <v> of its own, and this search would run on and take the value of a
      // later cell.
      const std::size_t v = xml.find("<v>", tag_end) + 3;
      sheet.numbers[cell] = xml.substr(v, xml.find("</v>", v) - v);
    }
  }
  // The number formats of the cell styles, in style order.
  if (auto found = members.find("xl/styles.xml"); found != members.end()) {
    const std::string& styles = found->second;
    // Number format 0 is General and has no numFmt element, so it is entered by hand with the
    // empty code.
    std::map<std::string, std::string> codes = {{"0", ""}};
    // Quotes inside a code are stored as &quot;, so the pattern can stop at the first plain quote.
    // `0.00 &quot;RUB&quot;` is caught whole and unescaped to `0.00 "RUB"`.
    const std::regex numfmt("<numFmt numFmtId=\"([0-9]+)\" formatCode=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(styles.begin(), styles.end(), numfmt); it != std::sregex_iterator(); ++it) {
      codes[(*it)[1]] = unescape((*it)[2]);
    }
    // A cell's s attribute counts the xf elements of cellXfs alone. The styles part can hold xf
    // elements in cellStyleXfs as well, and taking those in would shift each number.
    const std::size_t xfs = styles.find("<cellXfs");
    const std::string cell_xfs = styles.substr(xfs, styles.find("</cellXfs>", xfs) - xfs);
    const std::regex xf("<xf numFmtId=\"([0-9]+)\"");
    for (auto it = std::sregex_iterator(cell_xfs.begin(), cell_xfs.end(), xf); it != std::sregex_iterator(); ++it) {
      // An id without a declared code becomes "builtin" and its number, so it cannot be mistaken
      // for General in a comparison.
      sheet.cell_formats.push_back(codes.contains((*it)[1]) ? codes[(*it)[1]] : "builtin " + std::string((*it)[1]));
    }
  }
  // A regex is fine on the whole sheet here: a match is one short tag and does not grow with the
  // text of a cell.
  const std::regex col("<col min=\"[0-9]+\" max=\"[0-9]+\" width=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(sheet.xml.begin(), sheet.xml.end(), col); it != std::sregex_iterator(); ++it) {
    sheet.column_widths.push_back((*it)[1]);
  }
  return sheet;
}

// Goes through a file because unzip_all reads from a path. The file stays in place afterwards, and
// tests unzip it again for the styles or the workbook member, so those reads belong right after
// the call they are about.
Sheet workbook_sheet(const std::string& bytes, const fs::path& scratch) {
  write_file(scratch, bytes);
  return read_sheet(unzip_all(scratch));
}

// The width libxlsxwriter stores for a width in characters: the width plus
// the cell padding of 182/256 of a character.
std::string stored_width(float characters) {
  char buffer[64];
  // to_chars writes the shortest digits that read back as the same double, and takes no notice of
  // the locale, so the expected text holds in the Russian locale test too.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(characters) + 182.0 / 256.0);
  EXPECT_EQ(error, std::errc());
  return std::string(buffer, end);
}

// Gives the tests one way to make a workbook and one scratch file to unpack it from, both in the
// fixture's folder.
class XlsxTest : public ExchangeTest {
 protected:
  // The workbook as the export writes it: streamed into a file of the test's folder, read back.
  Result<std::string> workbook(const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                               const std::vector<std::string>& keys, std::uint64_t* cells_cut = nullptr) {
    const fs::path path = dir_ / "entries.xlsx";
    // Whether the rows hold several payment currencies is worked out over all of them before the
    // stream starts, as start() takes the answer. An error from any step returns at once, with no
    // bytes.
    EntriesXlsxStream stream = TH_TRY(EntriesXlsxStream::start(path, zone, keys, several_payment_currencies(rows)));
    for (const records::ReportRow& row : rows) TH_TRY_VOID(stream.add(row));
    TH_TRY_VOID(stream.finish());
    // Read after finish() and added to the caller's count, so the caller has to start it at 0.
    // Each call writes to the same path; the returned bytes are a copy that outlives the next
    // call.
    if (cells_cut != nullptr) *cells_cut += stream.cells_cut();
    return read_file(path);
  }
  fs::path scratch() const { return dir_ / "scratch.xlsx"; }
};

TEST_F(XlsxTest, ChosenColumnsBoldHeaderAndOnlyValidRows) {
  records::ReportRow first = row("First", "2025-03-14T09:00:00Z", "2025-03-14T10:30:00Z");
  // A task of spaces makes the row invalid. It leaves no gap: the third row lands in A3, not A4.
  records::ReportRow blank = row("  ", "2025-03-14T08:00:00Z", "2025-03-14T09:00:00Z");
  // Runs 25 hours and 5 seconds, past one day, and its name has characters XML must escape.
  records::ReportRow third = row("Third & <last>", "2025-03-13T09:00:00Z", "2025-03-14T10:00:05Z");
  auto bytes = workbook({first, blank, third}, records::Zone(), {"task", "duration"});
  ASSERT_TRUE(bytes) << bytes.error().text();
  Sheet sheet = workbook_sheet(*bytes, scratch());

  const std::map<std::string, std::string> cells = {
      {"A1", "Task"}, {"B1", "Duration"}, {"A2", "First"}, {"A3", "Third & <last>"}};
  EXPECT_EQ(sheet.cells, cells);
  // Durations are days as a spreadsheet counts them, shown as hours past 24.
  EXPECT_EQ(sheet.numbers, (std::map<std::string, std::string>{{"B2", "0.0625"}, {"B3", "1.041724537037037"}}));
  EXPECT_EQ(sheet.format_of("B2"), "[hh]:mm:ss");
  EXPECT_EQ(sheet.format_of("B3"), "[hh]:mm:ss");
  // The header is bold; the texts below have no format.
  EXPECT_EQ(sheet.styles["A1"], sheet.styles["B1"]);
  EXPECT_FALSE(sheet.styles.contains("A2"));
  EXPECT_EQ(sheet.column_widths, (std::vector<std::string>{stored_width(30), stored_width(12)}));
  EXPECT_EQ(sheet.xml.find("<f>"), std::string::npos);    // no formulas
  EXPECT_EQ(sheet.xml.find("<pane"), std::string::npos);  // no frozen panes
  const std::string styles = unzip_all(scratch()).at("xl/styles.xml");
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
  EXPECT_NE(unzip_all(scratch()).at("xl/workbook.xml").find("<sheet name=\"Entries\""), std::string::npos);
}

TEST_F(XlsxTest, AllFourteenColumnsWithTheirWidthsAndTexts) {
  records::ReportRow r = row("Build", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
  r.email = "anna@example.com";
  r.client = "ООО «Ромашка»";
  r.project = "Сайт";
  r.description = "two\nlines";
  r.billable = true;
  r.payment = 1234.567;
  r.tags = {{"Alpha", std::nullopt}, {"Beta", "#00ff00"}};
  records::ReportRow unpaid = row("Plan", "2025-03-13T09:00:00Z", "2025-03-13T09:15:00Z");
  // Neither list names a known column: the first is empty, and the second has a heading in place
  // of the key "task" and a made-up word. Both fall back to the full set.
  for (const std::vector<std::string>& keys : {std::vector<std::string>{}, std::vector<std::string>{"Task", "x"}}) {
    // At +03:00 the entry runs from 12:00 to 13:00 local time, hence 0.5 and 13/24 in the time
    // columns.
    auto bytes = workbook({r, unpaid}, records::parse_timezone("+03:00"), keys);
    ASSERT_TRUE(bytes) << bytes.error().text();
    Sheet sheet = workbook_sheet(*bytes, scratch());
    std::vector<std::string> widths;
    for (const ExportColumn& column : kExportColumns) widths.push_back(stored_width(column.width));
    EXPECT_EQ(sheet.column_widths, widths);
    // Texts, and numbers with their formats: 2025-03-14 is day 45730, 12:00 half a day, an hour 1/24 of one.
    struct Cell {
      // A null text marks a cell that must be a number; `number` and `format` are then both set.
      const char* text;
      const char* number = nullptr;
      const char* format = nullptr;
    } row2[] = {{"Anna"},
                {"anna@example.com"},
                {"ООО «Ромашка»"},
                {"Сайт"},
                {"Build"},
                {"two\nlines"},
                {"Yes"},
                {nullptr, "1234.57", "0.00 \"RUB\""},
                {nullptr, "45730", "yyyy-mm-dd"},
                {nullptr, "0.5", "hh:mm:ss"},
                {nullptr, "45730", "yyyy-mm-dd"},
                {nullptr, "0.5416666666666666", "hh:mm:ss"},
                {nullptr, "0.04166666666666666", "[hh]:mm:ss"},
                {"Alpha, Beta"}};
    for (std::size_t i = 0; i < kExportColumns.size(); ++i) {
      // One letter is enough while there are at most 26 columns; fourteen end at N.
      const std::string column(1, static_cast<char>('A' + i));
      SCOPED_TRACE(column);
      EXPECT_EQ(sheet.cells[column + "1"], kExportColumns[i].label);
      if (row2[i].text != nullptr) {
        EXPECT_EQ(sheet.cells[column + "2"], row2[i].text);
      } else {
        EXPECT_EQ(sheet.numbers[column + "2"], row2[i].number);
        EXPECT_EQ(sheet.format_of(column + "2"), row2[i].format);
      }
    }
    // Empty texts leave their cells out: no payment, no client, no tags.
    EXPECT_EQ(sheet.numbers.count("H3"), 0u);
    EXPECT_EQ(sheet.cells.count("C3"), 0u);
    EXPECT_EQ(sheet.cells["G3"], "No");
  }
}

// A cell holds 32,767 characters (UTF-16 units); a longer text is cut with a
// visible "…" and the rest of the workbook is written. A NUL would end the cell early.
TEST_F(XlsxTest, ATextOverTheCellLimitIsCutVisiblyAndTheRestExported) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    const char* name;
    std::string text;
    std::string cell;
    std::uint64_t cut;
  } cases[] = {
      {"exactly at the limit", std::string(32767, 'd'), std::string(32767, 'd'), 0},
      {"one over", std::string(32768, 'd'), std::string(32766, 'd') + "…", 1},
      {"Cyrillic over",
       [] {
         std::string t;
         // Each letter is two bytes in UTF-8 and one unit in UTF-16, so a limit counted in bytes
         // would cut this far too early.
         for (int i = 0; i < 40000; ++i) t += "ж";
         return t;
       }(),
       [] {
         std::string t;
         for (int i = 0; i < 32766; ++i) t += "ж";
         return t + "…";
       }(),
       1},
      {"an emoji across the limit is not split", std::string(32765, 'd') + emoji + "tail",
       std::string(32765, 'd') + "…", 1},
      {"a NUL inside", std::string("be\0fore", 7), "before", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records::ReportRow r = row("Long", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
    r.description = c.text;
    std::uint64_t cut = 0;
    // The same row goes in twice, to show that the count adds up over cells and that rows after a
    // cut one still arrive.
    auto bytes = workbook({r, r}, records::Zone(), {"task", "description"}, &cut);
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(cut, 2 * c.cut);
    Sheet sheet = workbook_sheet(*bytes, scratch());
    EXPECT_EQ(sheet.cells["B2"], c.cell);
    EXPECT_EQ(sheet.cells["B3"], c.cell);
    EXPECT_EQ(sheet.cells["A3"], "Long");
  }

  // The command writes the file and says how many cells it cut.
  add_entry({.id = "long",
             .start = "2025-03-14T09:00:00Z",
             .end = "2025-03-14T10:00:00Z",
             .description = std::string(40000, 'd')});
  add_entry({.id = "short", .start = "2025-03-14T11:00:00Z", .end = "2025-03-14T12:00:00Z", .description = "ok"});
  ExportRequest request;
  request.user_id = kUser;
  request.format = "xlsx";
  request.preset = "today";
  request.path = (dir_ / "out.xlsx").string();
  request.columns = std::vector<std::string>{"description"};
  // The answer is an object when cells were cut. Without the long column, further down, it is the
  // bare number of rows.
  EXPECT_EQ(as_text(export_report(*state_, request)), Answer(R"({"rows":2,"cells_cut":1})"));
  // The heading, the cut text and "ok".
  EXPECT_EQ(workbook_sheet(read_file(request.path), scratch()).cells.size(), 3u);
  request.columns = std::vector<std::string>{"task"};
  EXPECT_EQ(as_text(export_report(*state_, request)), Answer("2"));
}

// Amounts are numbers; each says its currency in its format, in that
// currency's own decimals (the yen has none).
TEST_F(XlsxTest, PaymentsAreNumbersThatSayTheirCurrency) {
  struct Case {
    const char* name;
    const char* second_currency;
    const char* second_amount;
    const char* second_format;
  } cases[] = {
      {"one currency", "EUR", "3", "0.00 \"EUR\""},
      {"two currencies: each amount with its code", "RUB", "3", "0.00 \"RUB\""},
      {"the yen in whole yen", "JPY", "3", "0 \"JPY\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records::ReportRow first = row("A", "2025-03-14T10:00:00Z", "2025-03-14T11:00:00Z");
    first.payment = 12.5;
    first.currency = "EUR";
    records::ReportRow second = row("B", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
    second.payment = 3;
    second.currency = c.second_currency;
    records::ReportRow unpaid = row("C", "2025-03-14T08:00:00Z", "2025-03-14T09:00:00Z");
    unpaid.currency = "USD";  // no payment, so no currency of its own to show
    auto bytes = workbook({first, second, unpaid}, records::Zone(), {"payment"});
    ASSERT_TRUE(bytes);
    Sheet sheet = workbook_sheet(*bytes, scratch());
    // The stored value keeps its own digits; the second decimal of 12.50 comes from the format
    // when the cell is shown.
    EXPECT_EQ(sheet.numbers["A2"], "12.5");
    EXPECT_EQ(sheet.format_of("A2"), "0.00 \"EUR\"");
    EXPECT_EQ(sheet.numbers["A3"], c.second_amount);
    EXPECT_EQ(sheet.format_of("A3"), c.second_format);
    EXPECT_FALSE(sheet.numbers.contains("A4"));
  }
}

// A stored entry's amount is rounded once, in its currency's unit: 4385.4989
// yen is 4385, not the 4386 a cent rounding first would make, row and total.
TEST_F(XlsxTest, AStoredYenAmountIsRoundedOnce) {
  // One hour at an hourly rate, so the amount before rounding is the rate itself.
  add_entry({.id = "yen",
             .start = "2025-03-14T09:00:00Z",
             .end = "2025-03-14T10:00:00Z",
             .billable = true,
             .rate = 4385.4989,
             .mode = "hourly",
             .currency = "JPY"});
  ExportRequest request;
  request.user_id = kUser;
  request.format = "xlsx";
  request.preset = "today";
  request.path = (dir_ / "yen.xlsx").string();
  request.columns = std::vector<std::string>{"payment"};
  ASSERT_TRUE(export_report(*state_, request));
  Sheet sheet = workbook_sheet(read_file(request.path), scratch());
  EXPECT_EQ(sheet.numbers["A2"], "4385");
}

// The sheet, its headings and the billable flag in the exporting user's language.
TEST_F(XlsxTest, SheetHeadingsAndFlagsInTheUsersLanguage) {
  struct Case {
    const char* name;
    state::Language language;
    const char* sheet;
    const char* task;
    const char* billable;
    const char* yes;
    const char* no;
  } cases[] = {
      {"English", state::Language::english, "Entries", "Task", "Billable", "Yes", "No"},
      {"Russian", state::Language::russian, "Записи", "Задача", "Оплачиваемая", "Да", "Нет"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The language is set outside the fixture and not passed to the export, so it has to be in
    // place before the workbook is written.
    state::set_message_language(c.language);
    records::ReportRow paid = row("Build", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
    paid.billable = true;
    records::ReportRow free = row("Plan", "2025-03-14T08:00:00Z", "2025-03-14T09:00:00Z");
    auto bytes = workbook({paid, free}, records::Zone(), {"task", "billable"});
    ASSERT_TRUE(bytes) << bytes.error().text();
    const Sheet sheet = workbook_sheet(*bytes, scratch());
    EXPECT_EQ(sheet.cells,
              (std::map<std::string, std::string>{
                  {"A1", c.task}, {"B1", c.billable}, {"A2", "Build"}, {"B2", c.yes}, {"A3", "Plan"}, {"B3", c.no}}));
    EXPECT_NE(unzip_all(scratch()).at("xl/workbook.xml").find("<sheet name=\"" + std::string(c.sheet) + "\""),
              std::string::npos);
  }
  // Put back because the other tests expect English headings.
  state::set_message_language(state::Language::english);
}

TEST_F(XlsxTest, TheCommandTakesTheConfiguredColumnsWhenItBringsNone) {
  add_entry({.id = "e", .start = "2025-03-14T09:00:00Z", .end = "2025-03-14T10:00:00Z", .tags = {"t"}});
  add_tag("t", "Urgent");
  // As save_export_columns stores them: as sent.
  state_->config.lock()->export_columns = {"tags", "tags", "not a key", "User"};
  ExportRequest request;
  request.user_id = kUser;
  request.format = "xlsx";
  request.preset = "today";
  request.path = (dir_ / "out.xlsx").string();
  ASSERT_EQ(as_text(export_report(*state_, request)), Answer("1"));
  EXPECT_EQ(workbook_sheet(read_file(request.path), scratch()).cells,
            (std::map<std::string, std::string>{{"A1", "Tags"}, {"A2", "Urgent"}}));
  // An empty list sent with the call means all fourteen.
  request.columns = std::vector<std::string>{};
  ASSERT_EQ(as_text(export_report(*state_, request)), Answer("1"));
  EXPECT_EQ(workbook_sheet(read_file(request.path), scratch()).column_widths.size(), 14u);
}

// A Russian locale: from the system, else built from the locale sources
// into a private folder. None when neither is possible.
std::optional<fs::path> russian_locale_folder(const fs::path& under) {
  if (locale_t ru = ::newlocale(LC_NUMERIC_MASK, "ru_RU.UTF-8", static_cast<locale_t>(0))) {
    ::freelocale(ru);
    return fs::path();
  }
  const fs::path folder = under / "locales";
  fs::create_directories(folder);
  const std::string command = "localedef -i ru_RU -f UTF-8 '" + (folder / "ru_RU.UTF-8").string() + "' >/dev/null 2>&1";
  // A failing exit status alone does not decide: if the locale is there after all, it is used.
  if (std::system(command.c_str()) != 0 && !fs::exists(folder / "ru_RU.UTF-8")) return std::nullopt;
  return folder;
}

TEST_F(XlsxTest, NumbersInTheFileIgnoreARussianLocale) {
  records::ReportRow r = row("Build", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
  r.payment = 22.7;
  auto in_c = workbook({r}, records::Zone(), {"task", "payment"});
  ASSERT_TRUE(in_c);
  // The workbook made before the locale changes is the measure for the second one.
  const Sheet expected = workbook_sheet(*in_c, scratch());
  ASSERT_EQ(expected.column_widths, (std::vector<std::string>{stored_width(30), stored_width(15)}));

  auto folder = russian_locale_folder(dir_);
  if (!folder) GTEST_SKIP() << "no Russian locale can be made here";
  // Copied into a string, because the pointer from getenv may not survive the setenv below.
  std::optional<std::string> saved_locpath;
  if (const char* locpath = std::getenv("LOCPATH")) saved_locpath = locpath;
  // Must come before newlocale, which looks up the locale files through LOCPATH.
  if (!folder->empty()) ::setenv("LOCPATH", folder->c_str(), 1);
  locale_t russian = ::newlocale(LC_ALL_MASK, "ru_RU.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(russian, static_cast<locale_t>(0));
  // Changes the locale of this thread alone. Until it is put back, results are collected and not
  // asserted, so a failure cannot leave later tests with a decimal comma.
  locale_t previous = ::uselocale(russian);
  // The locale really writes a decimal comma, so the test can see one.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%g", 24.5);
  const std::string printed = probe;
  auto in_russian = workbook({r}, records::Zone(), {"task", "payment"});
  // Column 7, counted from 0, is the payment. This is the text form, with two decimals, where the
  // workbook stores 22.7.
  const std::string cell = export_cell(7, r, records::Zone());
  ::uselocale(previous);
  ::freelocale(russian);
  if (saved_locpath) {
    ::setenv("LOCPATH", saved_locpath->c_str(), 1);
  } else {
    ::unsetenv("LOCPATH");
  }
  EXPECT_EQ(printed, "24,5");
  ASSERT_TRUE(in_russian);
  const Sheet sheet = workbook_sheet(*in_russian, scratch());
  // The whole sheet is compared, so a comma in a column width would show as well as one in a
  // value.
  EXPECT_EQ(sheet.xml, expected.xml);
  EXPECT_EQ(sheet.numbers.at("B2"), "22.7");
  EXPECT_EQ(cell, "22.70");
}

// The cells of LibreOffice's CSV of the first sheet, read as RFC 4180.
std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote inside quotes stands for one; the extra step keeps the second from closing
      // the cell.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(cell));
      // A moved-from string has no promised content, so it is emptied before the next cell.
      cell.clear();
    } else if (c == '\n' || c == '\r') {
      // A carriage return and line feed together end one row, not two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.back().push_back(std::move(cell));
      cell.clear();
      rows.emplace_back();
    } else {
      cell += c;
    }
  }
  // The last line end has already opened another row; with no cells in it, it is dropped.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

TEST_F(XlsxTest, LibreOfficeReadsTheSameValues) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  // The quotes and the comma make the CSV quote this cell, so the reading back is tested too.
  records::ReportRow r = row("Fix \"login\", page", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
  r.client = "ООО «Ромашка»";
  r.payment = 1500;
  r.billable = true;
  r.tags = {{"Alpha", std::nullopt}, {"Beta", std::nullopt}};
  // Crosses midnight, so its date is that of the day before its end. It has no payment, client or
  // tags, which gives empty cells to compare.
  records::ReportRow other = row("Plan", "2025-03-13T22:30:00Z", "2025-03-14T01:00:00Z");
  const std::vector<records::ReportRow> rows = {r, other};
  const std::vector<std::string> keys = {"client",     "task",       "billable", "payment",
                                         "start_date", "start_time", "duration", "tags"};
  auto bytes = workbook(rows, records::Zone(), keys);
  ASSERT_TRUE(bytes);
  const fs::path book = dir_ / "entries.xlsx";
  write_file(book, *bytes);

  // HOME and the profile both point into the test's folder, which keeps the run apart from the
  // user's own settings. 44 and 34 are the character codes of the comma and the double quote that
  // parse_csv expects.
  const std::string command = "cd '" + dir_.string() + "' && HOME='" + dir_.string() +
                              "' soffice -env:UserInstallation=file://" + (dir_ / "profile").string() +
                              " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" +
                              dir_.string() + "' '" + book.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto read_back = parse_csv(read_file(dir_ / "entries.csv"));

  std::vector<std::vector<std::string>> expected;
  std::vector<std::size_t> columns = resolve_export_columns(keys);
  expected.emplace_back();
  for (std::size_t c : columns) expected.back().emplace_back(kExportColumns[c].label);
  // The typed cells read as the texts the other exports write; an amount with its code.
  for (const records::ReportRow& each : rows) {
    expected.emplace_back();
    for (std::size_t c : columns) {
      std::string shown = export_cell(c, each, records::Zone());
      // The number format adds the code in the sheet, while export_cell gives the amount alone:
      // 1500 is compared as "1500.00 RUB". A row without a payment stays empty and gets no code.
      if (kExportColumns[c].key == "payment" && !shown.empty()) shown += " " + each.currency;
      expected.back().push_back(std::move(shown));
    }
  }
  EXPECT_EQ(read_back, expected);
}

}  // namespace
}  // namespace th::exchange::testing
