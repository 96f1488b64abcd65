// The entries PDF's layout on the recording canvas: header, day groups, totals, page breaks, wrapping and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "exchange/detail/texts.hpp"
#include "exchange/export.hpp"
#include "exchange/pdf/pdf.hpp"
#include "exchange/tests/entries_pdf_support.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "state/messages.hpp"

namespace th::exchange::testing {
namespace {

using Kind = PdfOp::Kind;

class EntriesPdfTest : public ::testing::Test {
 protected:
  void SetUp() override { state::set_message_language(state::Language::english); }
  void TearDown() override { state::set_message_language(state::Language::russian); }

  // Draws and answers the texts in drawing order.
  std::vector<PdfOp> texts(const std::vector<records::ReportRow>& rows, const std::vector<std::string>& keys = {},
                           const records::Zone& zone = records::Zone()) {
    canvas_ = RecordingCanvas("Tallyhour this_month_2025-03");
    auto bytes = draw_entries_pdf(canvas_, canvas_.title, rows, zone, keys);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text());
    return canvas_.of_kind(Kind::text);
  }

  static std::vector<std::string> strings(const std::vector<PdfOp>& ops) {
    std::vector<std::string> out;
    for (const PdfOp& op : ops) out.push_back(op.text);
    return out;
  }

  RecordingCanvas canvas_;
};

TEST_F(EntriesPdfTest, TheTotalsBlockIsNeverSplitOverTwoPages) {
  // Six currencies make a block of six lines; whatever the number of rows
  // before it, its lines share one page with the "Total:" line.
  std::vector<records::ReportRow> rows;
  for (int n = 0; n < 70; ++n) {
    auto r = row("Task " + std::to_string(n), "2025-03-14T09:00:00Z", "2025-03-14T09:30:00Z");
    r.payment = 10;
    r.currency = "C" + std::to_string(n % 6);
    rows.push_back(r);
    const auto ops = texts(rows, {"task", "payment"});
    const auto total =
        std::find_if(ops.begin(), ops.end(), [](const PdfOp& op) { return op.text.starts_with("Total: "); });
    ASSERT_NE(total, ops.end());
    for (auto op = total; op != ops.end(); ++op) EXPECT_EQ(op->page, total->page) << n << " rows: " << op->text;
  }
}

TEST_F(EntriesPdfTest, TitleHeaderDayGroupsAndTotals) {
  auto late = row("Late", "2025-03-14T15:00:00Z", "2025-03-14T16:30:00Z");
  late.payment = 100.25;
  auto early = row("Early", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
  early.payment = 50.25;
  auto before = row("Before", "2025-03-13T09:00:00Z", "2025-03-13T09:00:30Z");
  before.currency = "";
  const auto ops = texts({late, early, before}, {"task", "duration"});

  EXPECT_EQ(strings(ops), (std::vector<std::string>{
                              "Tallyhour this_month_2025-03",
                              "Task",
                              "Duration",
                              "2025-03-14",
                              "Late",
                              "01:30:00",
                              "Early",
                              "01:00:00",
                              "Total for 2025-03-14: 02:30:00",
                              "2025-03-13",
                              "Before",
                              "00:00:30",
                              "Total for 2025-03-13: 00:00:30",
                              "Total: 02:30:30    Payment: 150.50 RUB",
                          }));
  struct Where {
    std::size_t op;
    float x, y, size;
    bool bold;
  } expected[] = {
      {0, 10, 195, 15, true},  // title
      {1, 10, 186, 7, true},   // Task at the first column
      {2, 10 + 30 * 277.0f / 42, 186, 7, true},
      {3, 10, 181.4f, 8, true},   // day heading
      {4, 10, 176.3f, 7, false},  // first row, one line: 4.6 high
      {6, 10, 171.7f, 7, false},
      {8, 10, 167.1f, 7, true},  // day total
      {9, 10, 162.0f, 8, true},
      {12, 10, 152.3f, 7, true},
      {13, 10, 144.2f, 10, true},  // 3 lower than after the last day total
  };
  for (const Where& w : expected) {
    SCOPED_TRACE(ops[w.op].text);
    EXPECT_NEAR(ops[w.op].x, w.x, 1e-3);
    EXPECT_NEAR(ops[w.op].y, w.y, 1e-3);
    EXPECT_EQ(ops[w.op].size, w.size);
    EXPECT_EQ(ops[w.op].font, w.bold ? 1 : 0);
    EXPECT_EQ(ops[w.op].color, kBlack);
  }
  EXPECT_EQ(canvas_.page_count(), 1u);
  EXPECT_EQ(canvas_.ops.back().kind, Kind::save);
}

TEST_F(EntriesPdfTest, DaysFollowTheExportZoneAndTheRowOrder) {
  // 23:30 UTC is already the next day at UTC+3; day 1, day 2, day 1 gives three groups.
  const auto ops = texts({row("A", "2025-03-14T23:30:00Z", "2025-03-14T23:45:00Z"),
                          row("B", "2025-03-14T10:00:00Z", "2025-03-14T11:00:00Z"),
                          row("C", "2025-03-15T08:00:00Z", "2025-03-15T09:00:00Z")},
                         {"task"}, records::Zone::fixed_offset(3 * 3600).value());
  std::vector<std::string> headings;
  for (const PdfOp& op : ops) {
    if (op.size == 8) headings.push_back(op.text);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"2025-03-15", "2025-03-14", "2025-03-15"}));
}

TEST_F(EntriesPdfTest, TotalsWithoutPaymentOrCurrency) {
  auto free = row("Free", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
  EXPECT_EQ(texts({free}, {"task"}).back().text, "Total: 01:00:00");

  auto paid = free;
  paid.payment = 12.5;
  paid.currency = "";
  EXPECT_EQ(texts({paid}, {"task"}).back().text, "Total: 01:00:00    Payment: 12.50 ");

  // Rows that fail the row check leave the title, the header and the totals.
  auto blank = row("   ", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
  auto backwards = row("Back", "2025-03-14T10:00:00Z", "2025-03-14T09:00:00Z");
  const auto ops = texts({blank, backwards}, {"task"});
  EXPECT_EQ(strings(ops), (std::vector<std::string>{"Tallyhour this_month_2025-03", "Task", "Total: 00:00:00"}));
  EXPECT_NEAR(ops.back().y, 178.4, 1e-3);
}

// The header's texts up to the first day heading, a heading's lines joined,
// one per column in drawing order.
struct Heading {
  std::string text;
  float x = 0;
  std::vector<PdfOp> lines;
};
std::vector<Heading> headings_of(const std::vector<PdfOp>& ops) {
  std::vector<Heading> headings;
  for (std::size_t i = 1; i < ops.size() && ops[i].size < 8; ++i) {
    if (headings.empty() || std::abs(headings.back().x - ops[i].x) > 1e-3) {
      headings.push_back({ops[i].text, ops[i].x, {ops[i]}});
    } else {
      headings.back().text += " " + ops[i].text;
      headings.back().lines.push_back(ops[i]);
    }
  }
  return headings;
}

TEST_F(EntriesPdfTest, AllColumnsGeometry) {
  const auto ops = texts({row("x", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z")});
  const std::vector<Heading> header = headings_of(ops);
  ASSERT_EQ(header.size(), kExportColumns.size());
  for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(header[i].text, kExportColumns[i].label);
  EXPECT_NEAR(header[4].x, 104.34, 0.01);  // Task
  EXPECT_NEAR(header[13].x + 22 * 277.0 / 276, 287, 0.01);
}

// Every heading stays inside its column: a wide one wraps upwards from the
// heading line, a word too wide alone is set smaller; the rows below keep
// their place.
TEST_F(EntriesPdfTest, HeadingsFitTheirColumns) {
  // Both languages: the Russian headings are the longer words.
  for (const state::Language language : {state::Language::russian, state::Language::english}) {
    state::set_message_language(language);
    const auto ops = texts({row("x", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z")});
    const std::vector<Heading> header = headings_of(ops);
    ASSERT_EQ(header.size(), kExportColumns.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
      SCOPED_TRACE(header[i].text);
      // A long word may break where its message allows, showing a hyphen.
      std::string whole = header[i].text;
      for (std::size_t at = whole.find("- "); at != std::string::npos; at = whole.find("- ", at)) whole.erase(at, 2);
      EXPECT_EQ(whole, export_heading(i)) << "whole, word by word";
      const float right = i + 1 < header.size() ? header[i + 1].x : 287;
      for (const PdfOp& line : header[i].lines) {
        EXPECT_LE(line.x + text_width(line.text, PdfFace::bold, line.size), right - 1.5f + 1e-3f) << line.text;
        EXPECT_GE(line.y, 186 - 1e-3);
        EXPECT_LT(line.y + line.size * 0.3528f, 193) << "clear of the title";
        EXPECT_GE(line.size, 5);
        EXPECT_EQ(line.font, 1);
      }
      EXPECT_NEAR(header[i].lines.back().y, 186, 1e-3) << "the last line on the heading line";
    }
  }
  const auto ops = texts({row("x", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z")});
  const std::vector<Heading> header = headings_of(ops);
  const struct {
    std::size_t column;
    std::vector<std::string> lines;
  } wrapped[] = {{9, {"Start", "time"}}, {11, {"End", "time"}}, {12, {"Duration"}}};
  for (const auto& w : wrapped) {
    std::vector<std::string> lines;
    for (const PdfOp& line : header[w.column].lines) lines.push_back(line.text);
    EXPECT_EQ(lines, w.lines);
  }
  // The first day heading and the first row where they were.
  const auto day = std::find_if(ops.begin(), ops.end(), [](const PdfOp& op) { return op.size == 8; });
  ASSERT_NE(day, ops.end());
  EXPECT_NEAR(day->y, 181.4f, 1e-3);
  EXPECT_NEAR(std::next(day)->y, 176.3f, 1e-3);
}

// A one-line label keeps a space where the text broke its line: the words
// on either side never run together.
TEST_F(EntriesPdfTest, OneLineLabelsKeepASpaceForEveryBreak) {
  for (const char* text : {"one\ntwo", "one\u2028two", "one\u2029two", "one\u0085two"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fit_text(text, 100, PdfFace::regular, 7), "one two");
  }
}

// Lines are measured in the face: each fits the column less 1 mm, and each
// is as long as it may be (its next word or character would not fit).
TEST_F(EntriesPdfTest, WrappingCells) {
  const float task_width = 30 * 277.0f / 276;
  const float fill_width = text_width("aaaa bbbb cccc dddd", PdfFace::regular, 7) + kCellGapMm + 0.01f;
  struct Case {
    const char* name;
    std::string text;
    float width;
    std::vector<std::string> lines;
  } cases[] = {
      {"words fill a line", "aaaa bbbb cccc dddd eeee", fill_width, {"aaaa bbbb cccc dddd", "eeee"}},
      {"two line feeds keep an empty line", "one\n\ntwo", 50, {"one", "", "two"}},
      {"a final line feed gives an empty line", "one\n", 50, {"one", ""}},
      {"CR LF is one break", "one\r\ntwo", 50, {"one", "two"}},
      {"a lone CR is a break", "one\rtwo", 50, {"one", "two"}},
      {"line and paragraph separators are breaks", "one\u2028two\u2029three", 50, {"one", "two", "three"}},
      {"a next-line character is a break", "one\u0085two", 50, {"one", "two"}},
      {"CR LF twice keeps an empty line", "one\r\n\r\ntwo", 50, {"one", "", "two"}},
      {"empty text", "", 50, {""}},
      {"two spaces give an empty word", "a  b", 50, {"a  b"}},
      {"a character wider than the column stands alone", "abc", 1, {"a", "b", "c"}},
      {"a long hyphenated word parts after a hyphen",
       "Очень-длинное-слово-без-пробелов",
       25,
       {"Очень-длинное-", "слово-без-", "пробелов"}},
      {"an emoji family is never parted from its joiners",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
       1,
       {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrap_cell_text(c.text, c.width, 7), c.lines);
  }

  const struct {
    const char* name;
    std::string word;
  } long_words[] = {
      {"Latin", std::string(60, 'w')},
      {"Cyrillic, wider than Latin", "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ"},
      {"CJK the face lacks", "漢字テスト漢字テスト漢字テスト漢字テスト"},
  };
  for (const auto& w : long_words) {
    SCOPED_TRACE(w.name);
    const std::vector<std::string> lines = wrap_cell_text(w.word, task_width, 7);
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(text_width(lines[i], PdfFace::regular, 7), task_width - kCellGapMm + 1e-3) << lines[i];
      if (i + 1 < lines.size()) {
        // One more character would not have fitted.
        EXPECT_GT(text_width(lines[i] + detail::first_characters(lines[i + 1], 1), PdfFace::regular, 7),
                  task_width - kCellGapMm)
            << lines[i];
      }
      joined += lines[i];
    }
    EXPECT_EQ(joined, w.word);
  }
}

TEST_F(EntriesPdfTest, TagsAreLinesInTheirColours) {
  auto tagged = row("Tagged", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
  tagged.tags = {{"short", std::string("#abc")}, {"named", std::string("blue")}, {"plain", std::nullopt}};
  const auto ops = texts({tagged}, {"task", "tags"});
  auto find = [&](std::string_view text) {
    return *std::find_if(ops.begin(), ops.end(), [&](const PdfOp& op) { return op.text == text; });
  };
  EXPECT_EQ(find("short").color, (Rgb{170 / 255.0f, 187 / 255.0f, 204 / 255.0f}));
  EXPECT_EQ(find("named").color, kBlack);
  EXPECT_EQ(find("plain").color, kBlack);
  EXPECT_NEAR(find("short").y - find("named").y, 3.1, 1e-3);
  // Three lines make the row 3 × 3.1 + 1.5 high: the day total follows that far below.
  EXPECT_NEAR(find("short").y - find("Total for 2025-03-14: 01:00:00").y, 10.8, 1e-3);
  // The text after the coloured tags is black again.
  EXPECT_EQ(find("Total for 2025-03-14: 01:00:00").color, kBlack);
}

// Every new page starts with the column headings again, the rows under them.
TEST_F(EntriesPdfTest, PagesBreakRepeatingTheHeader) {
  std::vector<records::ReportRow> rows;
  for (int i = 0; i < 60; ++i)
    rows.push_back(row("Row " + std::to_string(i), "2025-03-14T09:00:00Z", "2025-03-14T09:01:00Z"));
  const auto ops = texts(rows, {"task", "duration"});
  ASSERT_EQ(canvas_.page_count(), 2u);
  std::vector<PdfOp> second;
  for (const PdfOp& op : ops) {
    if (op.page == 1) second.push_back(op);
  }
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(second[0].text, "Task");
  EXPECT_EQ(second[1].text, "Duration");
  EXPECT_EQ(second[0].font, 1);
  EXPECT_NEAR(second[0].x, ops[1].x, 1e-4);
  EXPECT_NEAR(second[1].x, ops[2].x, 1e-4);
  EXPECT_NEAR(second[0].y, second[1].y, 1e-4);
  EXPECT_TRUE(second[2].text.starts_with("Row ")) << second[2].text;
  EXPECT_LT(second[2].y, second[0].y - 4);
  EXPECT_GT(second[2].y, 180);
  for (const PdfOp& op : ops) EXPECT_GE(op.y, 12 - 1e-3) << op.text;
  // Every row is on some page exactly once.
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const PdfOp& op) { return op.text.rfind("Row ", 0) == 0; }), 60);
}

TEST_F(EntriesPdfTest, ATaskOfTenThousandCharactersGoesOnOverPages) {
  std::string task;
  for (int i = 0; i < 1000; ++i) task += "word" + std::to_string(i % 10) + "xyz ";
  task.resize(10000, 'q');
  // All fourteen columns: the Task column holds 22 characters a line, so the row runs over several pages.
  const auto ops = texts({row(task, "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z")});
  EXPECT_GT(canvas_.page_count(), 6u);
  std::string drawn;
  for (const PdfOp& op : ops) {
    EXPECT_GE(op.y, 12 - 1e-3) << op.text;
    EXPECT_LE(op.y, 195 + 1e-3);
    if (op.font == 0 && std::abs(op.x - 104.34) < 0.01) drawn += op.text + " ";
  }
  // Nothing of the task is lost: the words come back in order.
  std::string expected = task;
  std::erase(expected, ' ');
  std::erase(drawn, ' ');
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(ops.back().text, "Total: 01:00:00");
}

// Headings, the billable flag and the totals in the exporting user's
// language; amounts in their currency's own unit (the yen has none).
TEST_F(EntriesPdfTest, HeadingsFlagsAndTotalsInTheUsersLanguage) {
  struct Case {
    const char* name;
    state::Language language;
    std::vector<std::string> texts;
  } cases[] = {
      {"English",
       state::Language::english,
       {"Task", "Billable", "Payment", "2025-03-14", "Задача", "Yes", "1235", "Total for 2025-03-14: 01:00:00",
        "Total: 01:00:00    Payment: 1235 JPY"}},
      {"Russian",
       state::Language::russian,
       {"Задача", "Оплачиваемая", "Оплата", "2025-03-14", "Задача", "Да", "1235", "Итого за 2025-03-14: 01:00:00",
        "Итого: 01:00:00    Оплата: 1235 JPY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state::set_message_language(c.language);
    auto paid = row("Задача", "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
    paid.billable = true;
    paid.payment = 1234.6;
    paid.currency = "JPY";
    const std::vector<PdfOp> ops = texts({paid}, {"task", "billable", "payment"});
    std::vector<std::string> drawn = strings(ops);
    drawn.erase(drawn.begin());  // the title, the caller's
    EXPECT_EQ(drawn, c.texts);
  }
}

TEST_F(EntriesPdfTest, FontAndSaveFailuresEndTheWriter) {
  RecordingCanvas no_font;
  no_font.fail_font = true;
  auto refused = draw_entries_pdf(no_font, "t", {}, records::Zone(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("pdf font: ", 0), 0u);
  EXPECT_TRUE(no_font.of_kind(Kind::text).empty());

  RecordingCanvas no_save;
  no_save.fail_save = true;
  auto unsaved = draw_entries_pdf(no_save, "t", {}, records::Zone(), {});
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(state::error_text(unsaved.error()), state::tr("error.file_not_saved"));
}

}  // namespace
}  // namespace th::exchange::testing
