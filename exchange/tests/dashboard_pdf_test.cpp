// The dashboard PDF on the recording canvas: section order, bars, donut slices, trend, calendar cells and tables.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "exchange/dashboard.hpp"
#include "state/messages.hpp"

namespace th::exchange {
namespace {

using Kind = PdfOp::Kind;

// A shape's point back in mm from the top-left corner.
std::pair<double, double> mm(const PdfPoint& p) { return {p.x / kPointsPerMm, kPageHeightMm - p.y / kPointsPerMm}; }

ReportSlice slice(std::string label, std::int64_t seconds, std::optional<std::string> color = std::nullopt) {
  return {std::move(label), seconds, 0, 1, 0, std::move(color), {}};
}

ReportGroup group(std::string label, double hours, double payment = 0) {
  return {std::move(label), static_cast<std::int64_t>(hours * 3600), payment, 1, {}, std::nullopt};
}

class DashboardPdfTest : public ::testing::Test {
 protected:
  void SetUp() override { state::set_message_language(state::Language::english); }
  void TearDown() override { state::set_message_language(state::Language::russian); }

  void draw(const std::vector<std::string>& sections, std::string_view metric = "hours") {
    canvas_ = RecordingCanvas("Tallyhour report");
    auto bytes = draw_dashboard_pdf(canvas_, "Tallyhour report", data_, metric, sections);
    ASSERT_TRUE(bytes) << bytes.error().text();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const PdfOp& op : canvas_.of_kind(Kind::text)) out.push_back(op.text);
    return out;
  }
  const PdfOp* text_op(std::string_view text) const {
    for (const PdfOp& op : canvas_.ops) {
      if (op.kind == Kind::text && op.text == text) return &op;
    }
    return nullptr;
  }

  ReportData data_;
  RecordingCanvas canvas_;
};

TEST(DashboardHelpers, NiceTicksAndAxisNumbers) {
  const NiceTicks seven = nice_ticks(7.3);
  EXPECT_EQ(seven.ticks, (std::vector<double>{0, 2, 4, 6, 8}));
  EXPECT_EQ(seven.top, 8);
  const NiceTicks zero = nice_ticks(0);
  EXPECT_EQ(zero.ticks, (std::vector<double>{0, 0.5, 1}));
  EXPECT_EQ(zero.top, 1);
  EXPECT_EQ(format_axis_number(8), "8");
  EXPECT_EQ(format_axis_number(2.5), "2.5");
  EXPECT_EQ(format_axis_number(2.96), "3.0");
  EXPECT_TRUE(section_selected({}, "kpi"));
  EXPECT_FALSE(section_selected({"KPI"}, "kpi"));
}

TEST_F(DashboardPdfTest, OnlyTheXlsxSectionsGiveTheTitleAlone) {
  draw({"table_tasks", "table_detail"});
  EXPECT_EQ(texts(), std::vector<std::string>{"Tallyhour report"});
  EXPECT_EQ(canvas_.page_count(), 1u);
  const PdfOp* title = text_op("Tallyhour report");
  EXPECT_FLOAT_EQ(title->x, 12);
  EXPECT_FLOAT_EQ(title->y, 198);
  EXPECT_EQ(title->size, 16);
}

TEST_F(DashboardPdfTest, KeyFiguresThenTablesUnderThem) {
  data_.currency = "RUB";
  data_.totals = {5400, 1234.5, 3, 3600, {}};
  data_.by_client = {slice("Acme", 5400)};
  data_.by_client[0].share = 1;
  data_.by_client[0].payment = 1234.5;
  draw({"table_clients", "kpi"});
  EXPECT_EQ(texts(), (std::vector<std::string>{"Tallyhour report", "Total time: 01:30:00", "Payment: 1234.50 RUB",
                                               "Entries: 3", "Billable time: 01:00:00", "Clients", "Client", "Time",
                                               "Payment", "Share", "Acme", "01:30:00", "1234.50", "100%"}));
  EXPECT_FLOAT_EQ(text_op("Entries: 3")->y, 210 - 31);
  EXPECT_FLOAT_EQ(text_op("Clients")->y, 210 - 44);
  EXPECT_NEAR(text_op("Client")->y, 210 - 50.5, 1e-4);
  EXPECT_NEAR(text_op("Time")->x, 10 + 277 / 4.0, 1e-4);

  // Without the key figures the table starts at 21 under the title.
  draw({"table_clients"});
  EXPECT_FLOAT_EQ(text_op("Clients")->y, 210 - 21);
}

TEST_F(DashboardPdfTest, PeriodBarsStandOnTheAxisInProportion) {
  data_.by_period = {group("2025-01", 2, 100), group("2025-02", 4, 50), group("2025-03", 0, 0)};
  draw({"chart_periods"});
  // Hours: ticks 0..4 of step 1, the tallest bar the whole plot height.
  const auto rects = canvas_.of_kind(Kind::rect);
  ASSERT_EQ(rects.size(), 2u);  // no bar for 0
  const double base = 21 + 11.5 + 58;
  const double slot = 259 / 3.0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    SCOPED_TRACE(i);
    auto [left, bottom] = mm(rects[i].points[0]);
    auto [right, top] = mm(rects[i].points[1]);
    EXPECT_NEAR(left, 26 + i * slot + 0.15 * slot, 1e-3);
    EXPECT_NEAR(right - left, 0.7 * slot, 1e-3);
    EXPECT_NEAR(bottom, base, 1e-3);
    EXPECT_NEAR(base - top, (i == 0 ? 2 : 4) / 4.0 * 58, 1e-3);
    EXPECT_EQ(rects[i].color, (Rgb{0.145f, 0.388f, 0.921f}));
  }
  // Five grid lines, then the axis; labels under their slots and values above the bars, in black.
  const auto lines = canvas_.of_kind(Kind::line);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NEAR(mm(lines[0].points[0]).second, base, 1e-3);
  EXPECT_NEAR(mm(lines[4].points[0]).second, base - 58, 1e-3);
  EXPECT_FLOAT_EQ(lines[0].width, 0.2f);
  EXPECT_FLOAT_EQ(lines[5].width, 0.35f);
  EXPECT_NEAR(210 - text_op("2025-02")->y, base + 5.5, 1e-3);
  ASSERT_NE(text_op("4"), nullptr);
  EXPECT_EQ(text_op("2025-01")->color, kBlack);
  EXPECT_NE(text_op("Time (h)"), nullptr);

  // The payment metric draws the payments.
  draw({"chart_periods"}, "payment");
  const auto paid = canvas_.of_kind(Kind::rect);
  ASSERT_EQ(paid.size(), 2u);
  EXPECT_GT(mm(paid[0].points[0]).second - mm(paid[0].points[1]).second,
            mm(paid[1].points[0]).second - mm(paid[1].points[1]).second);
  EXPECT_NE(text_op("100"), nullptr);
}

TEST_F(DashboardPdfTest, AllZeroBarsStillDrawGridAndLabels) {
  data_.by_period = {group("2025-03-14", 0)};
  draw({"chart_periods"});
  EXPECT_TRUE(canvas_.of_kind(Kind::rect).empty());
  for (const char* label : {"0", "0.5", "1", "2025-03-14"}) EXPECT_NE(text_op(label), nullptr) << label;
  EXPECT_EQ(canvas_.of_kind(Kind::line).size(), 4u);
}

TEST_F(DashboardPdfTest, DonutSlicesSumToTheWholeCircle) {
  // Nine clients: eight slices and Other for the ninth.
  for (int i = 0; i < 9; ++i) data_.by_client.push_back(slice("C" + std::to_string(i), (9 - i) * 600));
  data_.by_client[2].color = "not a colour";
  draw({"chart_pie_clients"});
  const auto rings = canvas_.of_kind(Kind::polygon);
  ASSERT_EQ(rings.size(), 9u);
  const double cx = 40;
  const double cy = 21 + 37;
  double swept = 0;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    SCOPED_TRACE(i);
    const std::size_t outer_points = rings[i].points.size() / 2;
    double sweep = 0;
    for (std::size_t k = 1; k < outer_points; ++k) {
      auto [x0, y0] = mm(rings[i].points[k - 1]);
      auto [x1, y1] = mm(rings[i].points[k]);
      EXPECT_NEAR(std::hypot(x1 - cx, y1 - cy), 28, 1e-3);
      double d = std::atan2(y1 - cy, x1 - cx) - std::atan2(y0 - cy, x0 - cx);
      if (d < -std::numbers::pi) d += 2 * std::numbers::pi;
      sweep += d;
    }
    auto [ix, iy] = mm(rings[i].points[outer_points]);
    EXPECT_NEAR(std::hypot(ix - cx, iy - cy), 16, 1e-3);
    // Seconds in proportion: slice i has (9 - i) × 600 of 27,000.
    EXPECT_NEAR(sweep, 2 * std::numbers::pi * (9 - static_cast<double>(i)) * 600 / 27000, 1e-4);
    swept += sweep;
  }
  EXPECT_NEAR(swept, 2 * std::numbers::pi, 1e-4);
  // The first slice starts at 12 o'clock; an unreadable colour takes its palette colour.
  auto [sx, sy] = mm(rings[0].points[0]);
  EXPECT_NEAR(sx, cx, 1e-3);
  EXPECT_NEAR(sy, cy - 28, 1e-3);
  EXPECT_EQ(rings[2].color, kChartPalette[2]);
  EXPECT_EQ(rings[8].color, parse_hex_color("#66748c"));  // the Other colour, through its text
  EXPECT_NE(text_op("Other — 00:10:00 (2%)"), nullptr);
  EXPECT_NE(text_op("C0 — 01:30:00 (20%)"), nullptr);
  EXPECT_NE(text_op("07:30:00"), nullptr);  // the total in the centre

  // A ninth client of no time adds no Other slice.
  data_.by_client[8].seconds = 0;
  draw({"chart_pie_clients"});
  EXPECT_EQ(canvas_.of_kind(Kind::polygon).size(), 8u);
}

TEST_F(DashboardPdfTest, TrendOfOneDayHasNoLine) {
  data_.workload = {group("2025-03-14", 2)};
  draw({"chart_trend"});
  const auto polygons = canvas_.of_kind(Kind::polygon);
  ASSERT_EQ(polygons.size(), 3u);  // area, outer dot, inner dot
  EXPECT_EQ(polygons[0].color, (Rgb{0.85f, 0.9f, 0.99f}));
  EXPECT_EQ(polygons[1].points.size(), 13u);
  EXPECT_EQ(canvas_.of_kind(Kind::line).size(), 5u + 1);  // grid 0, 0.5 … 2 and the axis, no trend line
  EXPECT_NE(text_op("2"), nullptr);

  // Fifteen days: a line of fourteen segments and no value labels.
  data_.workload.clear();
  for (int d = 1; d <= 15; ++d)
    data_.workload.push_back(group("2025-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d), d % 3 + 0.5));
  draw({"chart_trend"});
  int trend_segments = 0;
  for (const PdfOp& line : canvas_.of_kind(Kind::line)) trend_segments += line.width == 0.7f;
  EXPECT_EQ(trend_segments, 14);
  EXPECT_EQ(text_op("1.5"), nullptr);
}

TEST_F(DashboardPdfTest, CalendarCellsByWeekAndWeekday) {
  // Monday 3, Wednesday 5 and Sunday 16 March 2025; a label that is no date is left out.
  data_.workload = {group("2025-03-03", 1), group("2025-03-05", 4), group("not a date", 9), group("2025-03-16", 2)};
  draw({"chart_calendar"});
  const auto cells = canvas_.of_kind(Kind::rect);
  ASSERT_EQ(cells.size(), 5u);  // three days and the two squares of the colour key
  const double grid_top = 21 + 8 + 3;
  // Two weeks take the largest squares: a 9 mm step, squares of 86% of it.
  const double step = 9;
  const double side = step * 0.86;
  struct Expected {
    double x, y;
    float t;
  } expected[] = {{20, grid_top, 0.25f}, {20, grid_top + 2 * step, 1}, {20 + step, grid_top + 6 * step, 0.5f}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto [left, bottom] = mm(cells[i].points[0]);
    auto [right, top] = mm(cells[i].points[1]);
    EXPECT_NEAR(left, expected[i].x, 1e-3);
    EXPECT_NEAR(top, expected[i].y, 1e-3);
    EXPECT_NEAR(right - left, side, 1e-3);
    EXPECT_NEAR(bottom - top, side, 1e-3);
    const float t = expected[i].t;
    EXPECT_NEAR(cells[i].color.r, 0.878f - 0.666f * t, 1e-5);
    EXPECT_NEAR(cells[i].color.b, 0.996f - 0.157f * t, 1e-5);
  }
  EXPECT_NE(text_op("2025-03-03 — 2025-03-16"), nullptr);
  EXPECT_NE(text_op("0 … 4 h"), nullptr);
  for (const char* day : {"Mon", "Wed", "Fri"}) EXPECT_NE(text_op(day), nullptr) << day;
}

TEST_F(DashboardPdfTest, ALongCalendarShrinksToFitThePage) {
  // Two years of Mondays: over a hundred weeks, every square inside the plot.
  const auto first = std::chrono::sys_days{std::chrono::year{2023} / 1 / 2};
  for (int week = 0; week < 105; ++week) {
    data_.workload.push_back(
        group(records::date_text(std::chrono::year_month_day{first + std::chrono::weeks{week}}), 1));
  }
  draw({"chart_calendar"});
  const auto cells = canvas_.of_kind(Kind::rect);
  ASSERT_EQ(cells.size(), 105u + 2);
  auto [left, bottom] = mm(cells[104].points[0]);
  auto [right, top] = mm(cells[104].points[1]);
  EXPECT_LE(right, 285 + 1e-3);
  EXPECT_GT(right - left, 2.0);  // still a square one can see
  (void)bottom;
  (void)top;
}

// A table going on over a page repeats its header row there; a label too
// wide for its column is cut with "…" inside it.
TEST_F(DashboardPdfTest, ALongTableGoesOnUnderItsHeaderRepeated) {
  for (int i = 0; i < 60; ++i) data_.workload.push_back(group("day " + std::to_string(i), 1));
  data_.workload[0].label = std::string(80, 'x');
  draw({"table_workload"});
  EXPECT_EQ(canvas_.page_count(), 2u);
  const auto ops = canvas_.of_kind(Kind::text);
  const auto cut = std::find_if(ops.begin(), ops.end(), [](const PdfOp& op) { return op.text.starts_with("xxx"); });
  ASSERT_NE(cut, ops.end());
  EXPECT_TRUE(cut->text.ends_with("…")) << cut->text;
  EXPECT_LE(cut->x + text_width(cut->text, PdfFace::regular, cut->size), 10 + 277 / 4.0f);
  std::vector<PdfOp> second;
  for (const PdfOp& op : ops) {
    if (op.page == 1) second.push_back(op);
  }
  ASSERT_GE(second.size(), 5u);
  std::vector<std::string> header;
  for (std::size_t i = 0; i < 4; ++i) {
    header.push_back(second[i].text);
    EXPECT_NEAR(second[i].y, 210 - 14, 1e-4);
    EXPECT_EQ(second[i].font, 1);
  }
  EXPECT_EQ(header, (std::vector<std::string>{"Period", "Time", "Payment", "Entries"}));
  EXPECT_EQ(second[4].text.rfind("day ", 0), 0u);
  EXPECT_NEAR(second[4].y, 210 - 14 - 5.5, 1e-4);
  for (const PdfOp& op : ops) EXPECT_GE(op.y, 10 - 1e-3) << op.text;
}

// A title low on a page goes over to the next one with its table rather than stay alone at the foot.
TEST_F(DashboardPdfTest, ATableTitleKeepsItsHeaderAndFirstRow) {
  for (int i = 0; i < 27; ++i) data_.by_period.push_back(group("p " + std::to_string(i), 1));
  data_.workload = {group("2025-03-14", 1)};
  draw({"table_periods", "table_workload"});
  const PdfOp* title = text_op("Workload");
  ASSERT_NE(title, nullptr);
  const auto ops = canvas_.of_kind(Kind::text);
  const auto first_row = std::find_if(ops.begin(), ops.end(), [](const PdfOp& op) { return op.text == "2025-03-14"; });
  ASSERT_NE(first_row, ops.end());
  EXPECT_EQ(title->page, first_row->page);
  EXPECT_EQ(title->page, 1u);
  EXPECT_NEAR(title->y, 210 - 14, 1e-4);
}

TEST_F(DashboardPdfTest, AllSectionsInTheirOrder) {
  data_.by_period = {group("2025-03", 3)};
  data_.workload = {group("2025-03-14", 3)};
  data_.by_client = {slice("Acme", 10800)};
  data_.matrix_rows = {"2025-03"};
  data_.matrix_series = {"Acme"};
  data_.matrix_values = {{3}};
  draw({});
  std::vector<std::string> titles;
  for (const PdfOp& op : canvas_.of_kind(Kind::text)) {
    if (op.size == 12) titles.push_back(op.text);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"By period", "Period × client (h)", "Daily dynamics", "By client",
                                              "By project", "By user", "By task", "Activity calendar", "Periods",
                                              "Clients", "Projects", "Users", "By tag", "Workload"}));
}

}  // namespace
}  // namespace th::exchange
