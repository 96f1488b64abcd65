// Texts of every kind measured where they are drawn: ink inside its column, no two cells overlapping, columns in line.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "exchange/dashboard.hpp"
#include "exchange/export.hpp"
#include "exchange/pdf/detail/fonts.hpp"
#include "exchange/pdf/detail/text_layout.hpp"
#include "exchange/pdf/pdf.hpp"
#include "exchange/tests/entries_pdf_support.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "exchange/tests/ink_extents.hpp"
#include "state/messages.hpp"

namespace th::exchange::testing {
namespace {

using Kind = PdfOp::Kind;

// The texts a year of real entries holds, one per kind of trouble.
const char* const kHard[] = {
    "ООО «Ромашка»",
    "Сайт 2.0",
    "Созвон с клиентом — 2788",
    "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 семья",    // a family emoji of four joined by ZWJ
    "漢字テスト",                                                          // CJK DejaVu lacks: an installed face's
    "设计报告和客户会议记录设计报告和客户会议记录设计报告和客户会议记录",  // CJK long enough to wrap
    "שלום עולם",                                                           // Hebrew
    "Первая строка\r\nSecond line\rThird line",                            // CR LF and a lone CR
    "Supercalifragilisticexpialidocious-Supercalifragilisticexpialidocious",
    "ШЩЖЮШЩЖЮШЩЖЮШЩЖЮШЩЖЮШЩЖЮШЩЖЮ",
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
    "Yes",
};

struct Box {
  float left, right, bottom, top;  // mm, y up
  std::size_t page;
  std::string text;
};

// The ink of a drawn text, as cairo draws it, placed where the op put it.
Box ink_of(const PdfOp& op) {
  const std::string_view face = op.font == 1 ? detail::kDejaVuSansBold : detail::kDejaVuSansBook;
  const InkExtents ink = text_ink_extents(face, op.text, op.size);
  if (ink.empty) return {op.x, op.x, op.y, op.y, op.page, op.text};
  return {op.x + static_cast<float>(ink.left) / kPointsPerMm,
          op.x + static_cast<float>(ink.right) / kPointsPerMm,
          op.y - static_cast<float>(ink.bottom) / kPointsPerMm,
          op.y - static_cast<float>(ink.top) / kPointsPerMm,
          op.page,
          op.text};
}

bool overlap(const Box& a, const Box& b) {
  return a.page == b.page && a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
}

class PdfLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { state::set_message_language(state::Language::english); }
  void TearDown() override { state::set_message_language(state::Language::russian); }
};

// Every hard text in every text column of the entries PDF, two columns of
// them side by side in each row: each cell's ink stays in its column and
// touches no other cell, and each row's cells start at its column's x.
TEST_F(PdfLayoutTest, EntriesCellsStayInsideTheirColumns) {
  const std::vector<std::string> keys = {"client", "project", "task", "description", "billable", "duration", "tags"};
  std::vector<records::ReportRow> rows;
  const std::size_t n = std::size(kHard);
  for (std::size_t i = 0; i < n; ++i) {
    records::ReportRow r = row(kHard[i], "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
    r.client = kHard[(i + 1) % n];
    r.project = kHard[(i + 2) % n];
    r.description = kHard[(i + 3) % n];
    r.billable = true;
    r.tags = {{kHard[(i + 4) % n], std::string("#ef4444")}, {kHard[(i + 5) % n], std::nullopt}};
    rows.push_back(std::move(r));
  }
  RecordingCanvas canvas;
  ASSERT_TRUE(draw_entries_pdf(canvas, "Tallyhour", rows, records::Zone(), keys));
  const std::vector<PdfOp> ops = canvas.of_kind(Kind::text);

  // The columns, from their headings.
  std::vector<float> xs;
  for (std::size_t i = 1; i <= keys.size(); ++i) xs.push_back(ops[i].x);
  ASSERT_TRUE(std::is_sorted(xs.begin(), xs.end()));
  const auto column_of = [&](float x) {
    for (std::size_t c = 0; c < xs.size(); ++c) {
      if (std::abs(xs[c] - x) < 1e-4) return static_cast<int>(c);
    }
    return -1;
  };

  std::vector<Box> cells;
  for (const PdfOp& op : ops) {
    if (op.font != 0 || op.size != 7) continue;  // the body's cells
    SCOPED_TRACE(op.text);
    const int c = column_of(op.x);
    ASSERT_GE(c, 0) << "a cell off its column's x: " << op.x;
    const float right = c + 1 < static_cast<int>(xs.size()) ? xs[static_cast<std::size_t>(c) + 1] : 287;
    const Box box = ink_of(op);
    EXPECT_GE(box.left, xs[static_cast<std::size_t>(c)] - 0.05f);
    EXPECT_LE(box.right, right - 0.2f);
    EXPECT_EQ(op.text.find_first_of("\r\n"), std::string::npos);
    cells.push_back(box);
  }
  ASSERT_GT(cells.size(), n * keys.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    for (std::size_t j = i + 1; j < cells.size(); ++j) {
      EXPECT_FALSE(overlap(cells[i], cells[j])) << cells[i].text << " | " << cells[j].text;
    }
  }
}

// The dashboard's tables cut what is too wide, in every column.
TEST_F(PdfLayoutTest, DashboardTableCellsStayInsideTheirColumns) {
  ReportData data;
  for (const char* text : kHard) {
    ReportGroup g;
    g.label = text;
    g.seconds = 3600;
    g.payments.add("RUB", 2975229.66);
    g.payments.add("USD", 114674.73);
    data.workload.push_back(g);
    data.totals.payments = g.payments;
  }
  RecordingCanvas canvas;
  ASSERT_TRUE(draw_dashboard_pdf(canvas, "Tallyhour report", data, "time", {"table_workload"}));
  const float column = 277 / 4.0f;
  std::vector<Box> cells;
  for (const PdfOp& op : canvas.of_kind(Kind::text)) {
    if (op.size != 8.5f) continue;
    SCOPED_TRACE(op.text);
    const float c = std::round((op.x - 10) / column);
    EXPECT_NEAR(op.x, 10 + c * column, 1e-3);
    const Box box = ink_of(op);
    EXPECT_LE(box.right, 10 + (c + 1) * column - 1);
    cells.push_back(box);
  }
  for (std::size_t i = 0; i < cells.size(); ++i) {
    for (std::size_t j = i + 1; j < cells.size(); ++j) {
      EXPECT_FALSE(overlap(cells[i], cells[j])) << cells[i].text << " | " << cells[j].text;
    }
  }
}

// What the face lacks is a box as wide as the face's own missing-glyph box,
// one per character; joiners take nothing; right-to-left runs are turned round.
// Whether fontconfig knows an installed face for the language's characters.
bool installed_font_for(const std::string& language) {
  FILE* pipe = ::popen(("fc-list :lang=" + language + " family 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  const bool any = std::fgetc(pipe) != EOF;
  ::pclose(pipe);
  return any;
}

TEST_F(PdfLayoutTest, MissingCharactersJoinersAndDirection) {
  const detail::FaceMetrics& face = detail::FaceMetrics::of(detail::kDejaVuSansBook);
  // A private-use character of the last plane: no installed face has it.
  const double box = face.width(U'\U0010FFFD', 10);
  ASSERT_GT(box, 3);
  EXPECT_TRUE(face.lay_out("\U0010FFFD", 10).glyphs.at(0).missing);
  const bool japanese = installed_font_for("ja");
  if (japanese) {
    const detail::PlacedGlyph kanji = face.lay_out("漢", 10).glyphs.at(0);
    EXPECT_FALSE(kanji.missing);
    EXPECT_NE(kanji.fallback, 0);
    EXPECT_NE(kanji.index, 0u);
    EXPECT_DOUBLE_EQ(face.width(U'漢', 10), kanji.advance);
  } else {
    EXPECT_DOUBLE_EQ(face.width(U'漢', 10), box);
  }
  EXPECT_EQ(face.width(U'\u200D', 10), 0);
  // A byte that is no UTF-8 is measured and drawn as the replacement character, and the text goes on.
  EXPECT_DOUBLE_EQ(face.width(std::string_view("a\xFF\xC3"
                                               "b"),
                              10),
                   face.width(std::string_view("a\uFFFD\uFFFDb"), 10));
  EXPECT_EQ(face.lay_out("a\xE2\x82", 10).glyphs.size(), 3u);
  const struct {
    const char* name;
    std::string text;
    std::size_t boxes;
  } missing[] = {
      {"a family of four joined emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 4},
      // Boxes only where no installed face has them.
      {"five CJK characters", "漢字テスト", japanese ? 0u : 5u},
      {"an emoji with a variation selector", "\u2764\uFE0F", 0},  // the face has the heart
  };
  for (const auto& m : missing) {
    SCOPED_TRACE(m.name);
    const detail::LaidOutLine line = face.lay_out(m.text, 10);
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count_if(line.glyphs.begin(), line.glyphs.end(), [](const auto& g) { return g.missing; })),
              m.boxes);
    // Each glyph starts where the one before it ends: nothing is drawn over another.
    for (std::size_t i = 1; i < line.glyphs.size(); ++i) {
      EXPECT_DOUBLE_EQ(line.glyphs[i].x, line.glyphs[i - 1].x + line.glyphs[i - 1].advance);
    }
    EXPECT_NEAR(static_cast<double>(text_width(m.text, PdfFace::regular, 10)), line.width / kPointsPerMm, 1e-4);
    const InkExtents ink = text_ink_extents(detail::kDejaVuSansBook, m.text, 10);
    EXPECT_FALSE(ink.empty);
    EXPECT_LE(ink.right, line.width + 0.01);
  }

  const auto glyphs_of = [&](std::string_view text) {
    std::vector<unsigned long> out;
    for (const auto& g : face.lay_out(text, 10).glyphs) out.push_back(g.index);
    return out;
  };
  // The glyphs of the characters one by one, in the order written.
  const auto each_glyph = [&](std::string_view text) {
    std::vector<unsigned long> out;
    for (char32_t c : detail::decode_text(text)) {
      for (unsigned long index : glyphs_of(detail::encode_text(std::u32string(1, c)))) out.push_back(index);
    }
    return out;
  };
  const struct {
    const char* name;
    std::string logical;
    std::string seen;  // the same characters in the order they are drawn
  } directions[] = {
      {"Hebrew alone", "שלום", "םולש"},
      {"Latin then Hebrew", "ab שלום", "ab םולש"},
      {"numbers inside Hebrew keep their order", "א 12 ב", "ב 12 א"},
      {"Latin alone", "Сайт 2.0", "Сайт 2.0"},
      {"figures after a Hebrew name join its run", "אב — 12 (20%)", "(20%) 12 — בא"},
      {"unless the name is an isolate", isolate_direction("אב") + " — 12 (20%)", "בא — 12 (20%)"},
  };
  for (const auto& d : directions) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(glyphs_of(d.logical), each_glyph(d.seen));
  }
}

struct ToolRun {
  int status = -1;
  std::string output;
};
ToolRun run_tool(const std::string& command) {
  ToolRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, got);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The real file read back: poppler finds every word of a row inside one
// column, whatever came before it on the row (a missing glyph once pulled
// the later columns left).
TEST_F(PdfLayoutTest, ThePdfsWordsLieInTheirColumnsWhenReadBack) {
  const std::vector<std::string> keys = {"client", "project", "task", "billable"};
  std::vector<records::ReportRow> rows;
  const std::size_t n = std::size(kHard);
  for (std::size_t i = 0; i < n; ++i) {
    records::ReportRow r = row(kHard[i], "2025-03-14T09:00:00Z", "2025-03-14T10:00:00Z");
    r.client = kHard[(i + 3) % n];
    r.project = "Сайт 2.0";
    r.billable = true;
    rows.push_back(std::move(r));
  }
  auto bytes = write_entries_pdf("Tallyhour", rows, records::Zone(), keys);
  ASSERT_TRUE(bytes);
  const fs::path dir = fs::temp_directory_path() / ("th_pdf_layout_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "entries.pdf";
  std::ofstream(file, std::ios::binary) << *bytes;
  const ToolRun words = run_tool("pdftotext -bbox '" + file.string() + "' -");
  if (std::getenv("TH_KEEP_PDF") == nullptr) fs::remove_all(dir);
  ASSERT_EQ(words.status, 0) << words.output;

  // Column edges as the writer places them.
  std::vector<float> edges{10};
  float sum = 0;
  for (std::size_t index : resolve_export_columns(keys)) sum += kExportColumns[index].width;
  for (std::size_t index : resolve_export_columns(keys))
    edges.push_back(edges.back() + kExportColumns[index].width * 277 / sum);
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  // The day totals and the grand total run across the columns: their lines are left out.
  std::set<std::string> total_lines;
  for (auto it = std::sregex_iterator(words.output.begin(), words.output.end(), word); it != std::sregex_iterator();
       ++it) {
    if ((*it)[5].str().starts_with("Total")) total_lines.insert((*it)[2].str());
  }
  std::size_t checked = 0;
  std::map<std::string, float> first_x;
  for (auto it = std::sregex_iterator(words.output.begin(), words.output.end(), word); it != std::sregex_iterator();
       ++it) {
    if (total_lines.contains((*it)[2].str())) continue;
    const float left = std::stof((*it)[1]) / kPointsPerMm;
    const float right = std::stof((*it)[3]) / kPointsPerMm;
    const float top = std::stof((*it)[2]) / kPointsPerMm;
    if (top < 210 - 183) continue;  // the title and the headings
    SCOPED_TRACE((*it)[5].str());
    // poppler's boxes reach a little past the glyphs' own; a shifted column would be millimetres off.
    constexpr float kSlack = 0.3f;
    const auto column = std::upper_bound(edges.begin(), edges.end(), left + kSlack) - edges.begin() - 1;
    ASSERT_GE(column, 0);
    ASSERT_LT(column + 1, static_cast<long>(edges.size()));
    EXPECT_LE(right, edges[static_cast<std::size_t>(column) + 1] + kSlack);
    // The same column's words start at the same x on every row. A viewer
    // steps along a run by the file's rounded glyph widths, which can leave a
    // word after a long one about a tenth of a millimetre off.
    if (const std::string text = (*it)[5].str(); text == "Сайт" || text == "Yes") {
      const std::string key = text + std::to_string(column);
      first_x.try_emplace(key, left);
      EXPECT_NEAR(left, first_x[key], 0.15);
    }
    ++checked;
  }
  EXPECT_GT(checked, n * 3);
}

}  // namespace
}  // namespace th::exchange::testing
