// The dashboard PDF's drawing: page geometry, colours, and each section's figures, charts and tables as vector shapes.
#include "exchange/detail/dashboard_layout.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>

#include "exchange/detail/texts.hpp"
#include "records/time/periods.hpp"
#include "state/messages.hpp"

namespace th::exchange::detail {
namespace {

// Geometry in mm from the top-left corner of the page.
constexpr float kPlotLeft = 26;
constexpr float kPlotRight = 285;
// The difference of the two edges, 285 - 26. The three have to change together, or bars and grid
// lines no longer end at the same place.
constexpr float kPlotWidth = 259;
constexpr float kPlotHeight = 58;
// Checked for whole blocks such as charts before they are drawn. Tables break row by row and
// measure against the page's height instead.
constexpr float kPageBreakAt = 202;
constexpr float kNewPageY = 14;

constexpr Rgb kTrendArea{0.85f, 0.9f, 0.99f};
constexpr Rgb kInnerDot{0.99f, 0.99f, 1.0f};
constexpr Rgb kGridColor{0.85f, 0.87f, 0.9f};
constexpr float kGridWidth = 0.2f;
constexpr Rgb kAxisColor{0.35f, 0.4f, 0.45f};
constexpr float kAxisWidth = 0.35f;
constexpr Rgb kSeparatorColor{0.98f, 0.98f, 0.98f};
constexpr float kSeparatorWidth = 0.5f;
constexpr Rgb kOtherSlice{0.4f, 0.455f, 0.549f};

// The activity calendar: a column of seven squares per week from this x to the
// plot's right edge, each square this share of its step.
constexpr float kCalendarLeft = 20;
constexpr float kCalendarSmallestStep = 1.2f;
constexpr float kCalendarLargestStep = 9;
constexpr float kCalendarCellShare = 0.86f;
// The title, the gaps and the line under the grid, with room before what follows.
constexpr float kCalendarFrame = 22;

// Blends in a straight line from a pale blue at t = 0 to a strong one, (0.212, 0.4, 0.839), at t =
// 1. Callers keep t between 0 and 1.
Rgb calendar_color(float t) { return {0.878f - 0.666f * t, 0.949f - 0.549f * t, 0.996f - 0.157f * t}; }

// A table cell's further lines, each this far under the one before.
constexpr float kTableLineStep = 4.2f;
constexpr float kCellGap = 2;  // kept free before the next column

// The total's amounts, one per currency; the one amount in the report's
// currency when the totals were not kept per currency (none was paid).
std::vector<std::string> payment_lines(const CurrencyTotals& payments, double payment, const std::string& currency) {
  std::vector<std::string> lines;
  for (const CurrencyAmount& a : payments.amounts()) lines.push_back(payment_text(a));
  // The result therefore has at least one line, which key_figures needs when it takes the first.
  if (lines.empty()) lines.push_back(payment_text({currency, payment}));
  return lines;
}

// One ring segment with its legend line. The colour is kept as hex text, the form in which a slice
// brings its own, and palette colours are turned into that form too.
struct DonutItem {
  std::string label;
  std::int64_t seconds = 0;
  std::string color;
};

}  // namespace

void DashboardLayout::text(std::string_view text, PdfFont font, float size, float x, float y_from_top) {
  // Text shares the fill colour with the shapes, so without this line it would take the colour of
  // the last bar or segment drawn.
  canvas_.set_fill(kBlack);
  // The canvas counts y from the bottom edge and the layout from the top, so the height is turned
  // round here.
  canvas_.text(text, font, size, x, kPageHeightMm - y_from_top);
}

void DashboardLayout::regular(std::string_view s, float size, float x, float at) {
  text(s, faces_.regular, size, x, at);
}

void DashboardLayout::bold(std::string_view s, float size, float x, float at) { text(s, faces_.bold, size, x, at); }

// Stands at a fixed place and leaves y alone; the key figures start at a fixed height below it.
void DashboardLayout::title(std::string_view title) { bold(title, 16, 12, 12); }

// Starts from a fixed height and then sets y for the first section, so it has to run before the
// sections. With one currency and no remark the lines stand at 21, 26, 31 and 36 and y becomes 44;
// each further currency adds 5 and the remark 4.
void DashboardLayout::key_figures(const ReportData& data) {
  float at = 21;
  regular(state::tr("kpi.total_time") + ": " + records::format_duration_hms(data.totals.seconds), 9, 12, at);
  at += 5;
  const std::vector<std::string> amounts = payment_lines(data.totals.payments, data.totals.payment, data.currency);
  const std::string label = state::tr("col.payment") + ": ";
  regular(label + amounts.front(), 9, 12, at);
  // Further amounts start where the first one does, after the label, so they line up under it.
  const float amounts_x = 12 + text_width(label, PdfFace::regular, 9);
  for (std::size_t i = 1; i < amounts.size(); ++i) {
    at += 5;
    regular(amounts[i], 9, amounts_x, at);
  }
  // Beside the amount: a total that depends on who exports it says so.
  if (data.totals.viewer_rate_entries > 0) {
    at += 4;
    regular(state::tr_count("report.viewer_rate", static_cast<std::uint64_t>(data.totals.viewer_rate_entries)), 7,
            amounts_x, at);
  }
  at += 5;
  regular(state::tr("kpi.entries") + ": " + std::to_string(data.totals.entries), 9, 12, at);
  at += 5;
  regular(state::tr("kpi.billable_time") + ": " + records::format_duration_hms(data.totals.billable_seconds), 9, 12,
          at);
  y = at + 8;
}

void DashboardLayout::bar_chart(std::string_view title, std::string_view subtitle,
                                const std::vector<std::string>& categories, const std::vector<ChartSeries>& series) {
  ensure_space(94);
  bold(title, 12, 12, y);
  regular(subtitle, 8, 12, y + 7);
  // The height of the axis from the top of the page. Everything in the plot is placed by
  // subtracting from it.
  const float base = y + 11.5f + kPlotHeight;
  double max = 0;
  for (const ChartSeries& s : series) {
    for (double v : s.values) {
      if (!std::isnan(v)) max = std::max(max, v);
    }
  }
  const NiceTicks ticks = nice_ticks(max);
  grid(ticks, base);

  // At least 1, so a chart without categories does not divide by zero.
  const std::size_t n = std::max<std::size_t>(categories.size(), 1);
  const float group = kPlotWidth / static_cast<float>(n);
  // The bars of a group share 70 percent of its width, which leaves 15 percent on either side. Ten
  // categories give groups of 25.9 mm, and two series then give bars of about 9.07 mm. The lower
  // bound keeps bars visible when there are very many.
  const float bar = std::max(0.7f * group / static_cast<float>(std::max<std::size_t>(series.size(), 1)), 0.3f);
  for (std::size_t k = 0; k < series.size(); ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      // A series with fewer values than there are categories counts as 0 for the rest.
      const double v = i < series[k].values.size() ? series[k].values[i] : 0;
      const float h = static_cast<float>(v / ticks.top * kPlotHeight);
      // Written as a negation so that a value that is not a number is skipped as well; h <= 0.05f
      // would let it through.
      if (!(h > 0.05f)) continue;
      const float x = kPlotLeft + static_cast<float>(i) * group + 0.15f * group + static_cast<float>(k) * bar;
      filled_rect(series[k].color, x, base - h, x + bar, base);
      // Figures stand above the bars only for a single series, where neighbours leave room, and
      // only on bars tall enough to carry one.
      if (series.size() == 1 && h > 3.5f) {
        const std::string label = format_axis_number(v);
        regular(label, 7, x + bar / 2 - text_width(label, PdfFace::regular, 7) / 2, base - h - 3);
      }
    }
  }
  axis_baseline(base);
  category_labels(categories, base);

  y = base + 10;
  if (series.size() > 1) {
    y += 2;
    float x = 12;
    for (const ChartSeries& s : series) {
      // The name is cut to 265 mm, so even the longest fits a line of its own: 12 + 265 + 8 is
      // exactly the right edge.
      const std::string name = fit_text(s.name, kPlotRight - 12 - 8, PdfFace::regular, 8);
      const float width = text_width(name, PdfFace::regular, 8);
      if (x + width + 8 > kPlotRight) {
        y += 5.5f;
        x = 12;
      }
      filled_rect(s.color, x, y - 3.2f, x + 3.2f, y);
      regular(name, 8, x + 5, y);
      // Five of the 11 mm are the colour square and its gap, the other six separate this name from
      // the next square.
      x += width + 11;
    }
    y += 4;
  }
  y += 6;
}

// Draws back to front: grid, filled area, line, dots with their figures, then the axis. Changing
// this order would hide the line or the dots under the area.
void DashboardLayout::trend(const std::vector<ReportGroup>& workload) {
  ensure_space(86);
  bold(state::tr("report.trend_title"), 12, 12, y);
  regular(state::tr("metric.time_hours"), 8, 12, y + 7);
  const float base = y + 11.5f + kPlotHeight;
  std::vector<std::string> categories;
  std::vector<double> values;
  double max = 0;
  for (const ReportGroup& day : workload) {
    categories.push_back(day.label);
    values.push_back(static_cast<double>(day.seconds) / 3600.0);
    max = std::max(max, values.back());
  }
  const NiceTicks ticks = nice_ticks(max);
  grid(ticks, base);
  // Without days only the title and the grid remain. Leaving here also avoids the division by the
  // number of days and the at.back() below.
  if (values.empty()) {
    y = base + 4 + 6;
    return;
  }
  const float slot = kPlotWidth / static_cast<float>(values.size());
  std::vector<std::pair<float, float>> at;
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Each day stands in the middle of its slot, by the same formula as in category_labels, so a
    // label lies under its dot.
    const float x = (static_cast<float>(k) + 0.5f) * slot + kPlotLeft;
    const float v = base - static_cast<float>(values[k] / ticks.top * kPlotHeight);
    at.emplace_back(x, v);
  }
  // The outline starts on the axis at the plot's left edge, follows the days and comes back down
  // to the axis under the last one.
  std::vector<PdfPoint> area{point_from_top(kPlotLeft, base)};
  for (auto [x, v] : at) area.push_back(point_from_top(x, v));
  area.push_back(point_from_top(at.back().first, base));
  canvas_.set_fill(kTrendArea);
  canvas_.polygon(area);
  if (at.size() > 1) {
    canvas_.set_stroke(kBarColor);
    canvas_.set_line_width(0.7f);
    for (std::size_t k = 1; k < at.size(); ++k) {
      canvas_.line_from_top(kPageHeightMm, at[k - 1].first, at[k - 1].second, at[k].first, at[k].second);
    }
  }
  for (std::size_t k = 0; k < at.size(); ++k) {
    // A larger disc with a smaller light one on top reads as a ring, so the line does not show
    // through the middle.
    dot(kBarColor, at[k].first, at[k].second, 1.1f);
    dot(kInnerDot, at[k].first, at[k].second, 0.6f);
    // From 15 days on the figures would crowd each other, so only the dots remain.
    if (at.size() < 15) {
      const std::string label = format_axis_number(values[k]);
      regular(label, 7, at[k].first - text_width(label, PdfFace::regular, 7) / 2, at[k].second - 4.5f);
    }
  }
  axis_baseline(base);
  category_labels(categories, base);
  y = base + 10 + 6;
}

void DashboardLayout::donut(std::string_view title, const std::vector<ReportSlice>& slices) {
  std::vector<const ReportSlice*> sorted;
  for (const ReportSlice& slice : slices) sorted.push_back(&slice);
  // Stable, so slices of equal time keep the report's order. Only pointers are sorted and the
  // caller's list stays as it is.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ReportSlice* a, const ReportSlice* b) { return a->seconds > b->seconds; });
  std::vector<DonutItem> items;
  std::int64_t rest = 0;
  std::int64_t all = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    all += sorted[i]->seconds;
    // The eight largest slices keep their names and the others are summed up: ten slices give
    // eight segments and one for the last two together. If those hold no time, no such segment is
    // added.
    if (i < 8) {
      items.push_back({sorted[i]->label, sorted[i]->seconds,
                       sorted[i]->color ? *sorted[i]->color : color_to_hex(kChartPalette[i % 12])});
    } else {
      rest += sorted[i]->seconds;
    }
  }
  if (sorted.size() > 8 && rest > 0) items.push_back({state::tr("report.other"), rest, color_to_hex(kOtherSlice)});

  ensure_space(72);
  bold(title, 12, 12, y);
  const float cx = 40;
  const float cy = y + 37;
  constexpr float outer = 28;
  constexpr float inner = 16;
  std::int64_t total = 0;
  for (const DonutItem& item : items) total += item.seconds;
  // Radians per second of time. The lower bound of 1 avoids a division by zero, and without any
  // time every sweep is simply 0.
  const double unit = 2 * std::numbers::pi / static_cast<double>(std::max<std::int64_t>(total, 1));
  // The top of the ring. Since y grows downwards here, rising angles run clockwise from there.
  double start = -std::numbers::pi / 2;
  auto color_of = [&](std::size_t index) {
    // A colour text that cannot be read falls back to the palette colour of the same position.
    return parse_hex_color(items[index].color).value_or(kChartPalette[index % 12]);
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const double sweep = static_cast<double>(items[i].seconds) * unit;
    // The step is 2.5 degrees in radians, fine enough to look round: a quarter of the ring gets 36
    // pieces. Tiny segments still get 3.
    const int segments = std::max(static_cast<int>(std::ceil(std::abs(sweep) / 0.043633234)), 3);
    std::vector<PdfPoint> ring;
    for (int s = 0; s <= segments; ++s) {
      const double a = start + sweep * s / segments;
      ring.push_back(
          point_from_top(cx + outer * static_cast<float>(std::cos(a)), cy + outer * static_cast<float>(std::sin(a))));
    }
    // The inner arc runs backwards, so the two arcs join into one closed outline instead of
    // crossing.
    for (int s = segments; s >= 0; --s) {
      const double a = start + sweep * s / segments;
      ring.push_back(
          point_from_top(cx + inner * static_cast<float>(std::cos(a)), cy + inner * static_cast<float>(std::sin(a))));
    }
    canvas_.set_fill(color_of(i));
    canvas_.polygon(ring);
    canvas_.set_stroke(kSeparatorColor);
    canvas_.set_line_width(kSeparatorWidth);
    const auto c = static_cast<float>(std::cos(start));
    const auto s = static_cast<float>(std::sin(start));
    canvas_.line_from_top(kPageHeightMm, cx + inner * c, cy + inner * s, cx + outer * c, cy + outer * s);
    start += sweep;
  }
  const std::string centre = records::format_duration_hms(total);
  bold(centre, 10, cx - text_width(centre, PdfFace::bold, 10) / 2, cy + 1.5f);

  float legend_y = y + 12;
  for (std::size_t i = 0; i < items.size(); ++i) {
    filled_rect(color_of(i), 78, legend_y - 3.2f, 81.2f, legend_y);
    const double share =
        static_cast<double>(items[i].seconds) / static_cast<double>(std::max<std::int64_t>(all, 1)) * 100;
    // The figures always show; a long label gives way to them.
    // One dash between the label and its figures, also after a label that ends in one ("— no client —").
    const bool dashed = items[i].label.ends_with("—");
    const std::string figures =
        (dashed ? " " : " — ") + records::format_duration_hms(items[i].seconds) + " (" + fixed(share, 0) + "%)";
    // What is left of the line after the figures, measured first so that the label is cut and not
    // the numbers.
    const float room = kPlotRight - 83 - text_width(figures, PdfFace::regular, 8);
    regular(isolate_direction(fit_text(items[i].label, room, PdfFace::regular, 8)) + figures, 8, 83, legend_y);
    legend_y += 5.4f;
  }
  // The larger of the ring's height and the legend's end. Nine legend lines reach 12 + 9 * 5.4 =
  // 60.6 mm, less than the ring's 65, so the block takes 71 of the 72 mm reserved.
  y = std::max(y + 65, legend_y) + 6;
}

void DashboardLayout::calendar(const std::vector<ReportGroup>& workload) {
  std::vector<std::pair<std::chrono::year_month_day, double>> days;
  for (const ReportGroup& day : workload) {
    // Groups whose label is not a plain date are left out. If none is left, nothing is drawn, not
    // even the title.
    if (auto date = records::parse_plain_date(day.label)) {
      days.emplace_back(*date, static_cast<double>(day.seconds) / 3600.0);
    }
  }
  if (days.empty()) return;
  // Takes the ends of the list as the first and last day, so the workload has to come in order of
  // days.
  const std::chrono::sys_days first{days.front().first};
  const std::chrono::sys_days last{days.back().first};
  // The weeks share the width of the plot: large squares for a few weeks,
  // smaller ones for a long period, which then still fits the page.
  const std::chrono::sys_days first_week = first - (std::chrono::weekday{first} - std::chrono::Monday);
  // Counted from the Monday of the first week. If the first day is Wednesday the 3rd and the last
  // the 17th, that Monday is the 1st, and 16 / 7 + 1 gives 3 columns.
  const auto weeks = static_cast<float>((last - first_week).count() / 7 + 1);
  // The width to share is 285 - 20 = 265 mm. Five weeks would get 53 mm each and are held to 9; 53
  // weeks get 5 mm.
  const float step = std::clamp((kPlotRight - kCalendarLeft) / weeks, kCalendarSmallestStep, kCalendarLargestStep);
  const float cell = step * kCalendarCellShare;
  const float grid_height = 7 * step;
  // The fixed part is the sum of the steps of y below, 8 + 3 + 3 + 8 = 22; a changed step has to
  // change kCalendarFrame too.
  ensure_space(kCalendarFrame + grid_height);
  bold(state::tr("report.calendar_title"), 12, 12, y);
  y += 8;
  // Slightly above zero, so that a calendar of days without time can still be divided by it and
  // gets the palest colour.
  double max = 1e-9;
  std::map<std::chrono::sys_days, double> hours;
  for (const auto& [date, h] : days) {
    max = std::max(max, h);
    hours[std::chrono::sys_days{date}] = h;
  }
  y += 3;
  const float grid_top = y;
  const std::pair<int, const char*> labels[] = {{0, "weekday.mon"}, {2, "weekday.wed"}, {4, "weekday.fri"}};
  for (const auto& [row, key] : labels)
    regular(state::tr(key), 7, 12, grid_top + static_cast<float>(row) * step + cell / 2 + 1.2f);

  std::chrono::sys_days week = first_week;
  float x = kCalendarLeft;
  while (week <= last) {
    for (int j = 0; j < 7; ++j) {
      const auto found = hours.find(week + std::chrono::days{j});
      // A day missing from the workload leaves a gap, while a day present with zero hours gets a
      // pale square.
      if (found == hours.end()) continue;
      const float top = grid_top + static_cast<float>(j) * step;
      filled_rect(calendar_color(static_cast<float>(found->second / max)), x, top, x + cell, top + cell);
    }
    x += step;
    week += std::chrono::days{7};
  }

  y = grid_top + grid_height + 3;
  regular(records::date_text(std::chrono::year_month_day{first}) + " — " +
              records::date_text(std::chrono::year_month_day{last}),
          7, 12, y);
  // Two sample squares, for zero and for the busiest day, explain the colours beside the text that
  // names both ends.
  filled_rect(calendar_color(0), 150, y - 2.5f, 156, y);
  filled_rect(calendar_color(1), 156, y - 2.5f, 162, y);
  regular(state::tr_args("calendar.range", {{"min", "0"}, {"max", format_axis_number(max)}}), 7, 165, y);
  y += 8;
}

void DashboardLayout::table(std::string_view title, const std::vector<std::string>& headers,
                            const std::vector<TableRow>& rows) {
  // All columns are equally wide and share the 277 mm from x = 10 on: eight headings give about
  // 34.6 mm each.
  const float column = 277.0f / static_cast<float>(std::max<std::size_t>(headers.size(), 1));
  // The cell with the most lines sets the height of its row: three lines take 5.5 + 2 * 4.2 = 13.9
  // mm.
  const auto row_height = [](const TableRow& row) {
    std::size_t lines = 1;
    for (const auto& cell : row) lines = std::max(lines, cell.size());
    return 5.5f + static_cast<float>(lines - 1) * kTableLineStep;
  };
  const float first = rows.empty() ? 0 : row_height(rows.front());
  // Title, headings and the first row have to fit together, so a title never stands alone at the
  // foot of a page.
  if (y + 6.5f + 5.5f + first > kPageHeightMm - 10) new_page();
  bold(fit_text(title, 277, PdfFace::bold, 12), 12, 10, y);
  y += 6.5f;
  const auto header_row = [&] {
    for (std::size_t i = 0; i < headers.size(); ++i) {
      bold(fit_text(headers[i], column - kCellGap, PdfFace::bold, 9), 9, 10 + static_cast<float>(i) * column, y);
    }
    y += 5.5f;
  };
  ensure_row_space(5.5f, kPageHeightMm);
  header_row();
  for (const TableRow& row : rows) {
    const float height = row_height(row);
    // A row moves to the next page as a whole, and the headings are repeated there so that its
    // columns stay readable.
    if (y + height > kPageHeightMm - 10) {
      new_page();
      header_row();
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
      for (std::size_t k = 0; k < row[i].size(); ++k) {
        regular(fit_text(row[i][k], column - kCellGap, PdfFace::regular, 8.5f), 8.5f,
                10 + static_cast<float>(i) * column, y + static_cast<float>(k) * kTableLineStep);
      }
    }
    y += height;
  }
  y += 4;
}

void DashboardLayout::new_page() {
  canvas_.add_page();
  y = kNewPageY;
}

// To be called before a block is drawn, with the height of the whole block: what is already on the
// page cannot be moved any more.
void DashboardLayout::ensure_space(float needed) {
  if (y + needed > kPageBreakAt) new_page();
}

void DashboardLayout::ensure_row_space(float row_height, float page_height) {
  if (y + row_height > page_height - 10) new_page();
}

void DashboardLayout::filled_rect(Rgb color, float left, float top, float right, float bottom) {
  canvas_.set_fill(color);
  // The edges come in measured from the top, while the canvas takes the lower left and upper right
  // corners. That is why left goes with bottom and right with top.
  canvas_.rect(point_from_top(left, bottom), point_from_top(right, top));
}

// Called before bars or lines are drawn, so that the grid lies behind them.
void DashboardLayout::grid(const NiceTicks& ticks, float base) {
  for (double t : ticks.ticks) {
    const float at = base - static_cast<float>(t / ticks.top * kPlotHeight);
    canvas_.set_stroke(kGridColor);
    canvas_.set_line_width(kGridWidth);
    canvas_.line_from_top(kPageHeightMm, kPlotLeft, at, kPlotRight, at);
    const std::string label = format_axis_number(t);
    // Figures end at x = 24, two millimetres left of the plot; a very wide one starts at 2 rather
    // than run off the page.
    regular(label, 7, std::max(24 - text_width(label, PdfFace::regular, 7), 2.0f), at + 1.8f);
  }
}

// Drawn after the bars or the trend, so the axis covers their lower edges.
void DashboardLayout::axis_baseline(float base) {
  canvas_.set_stroke(kAxisColor);
  canvas_.set_line_width(kAxisWidth);
  canvas_.line_from_top(kPageHeightMm, kPlotLeft, base, kPlotRight, base);
}

void DashboardLayout::category_labels(const std::vector<std::string>& labels, float base) {
  const std::size_t n = std::max<std::size_t>(labels.size(), 1);
  // Rounds n / 12 up, so at most twelve labels are drawn: 31 days give (31 + 11) / 12 = 3, hence
  // every third day and 11 labels.
  const std::size_t step = std::max<std::size_t>((n + 11) / 12, 1);
  // Each label has the room of the slots it stands for, less a gap.
  const float room = kPlotWidth / static_cast<float>(n) * static_cast<float>(step) - 1;
  for (std::size_t i = 0; i < labels.size(); i += step) {
    // Cut first to 11 characters and then to the room there is, so neighbouring labels do not run
    // into each other.
    const std::string label = fit_text(detail::first_characters(labels[i], 11), room, PdfFace::regular, 7);
    const float centre = (static_cast<float>(i) + 0.5f) * kPlotWidth / static_cast<float>(n) + kPlotLeft;
    regular(label, 7, std::max(centre - text_width(label, PdfFace::regular, 7) / 2, 2.0f), base + 5.5f);
  }
}

// A polygon of twelve sides, round enough at about a millimetre. The thirteenth point repeats the
// first and closes it.
void DashboardLayout::dot(Rgb color, float cx, float cy, float r) {
  std::vector<PdfPoint> ring;
  for (int i = 0; i <= 12; ++i) {
    const double a = i / 12.0 * 2 * std::numbers::pi;
    ring.push_back(point_from_top(cx + r * static_cast<float>(std::cos(a)), cy + r * static_cast<float>(std::sin(a))));
  }
  canvas_.set_fill(color);
  canvas_.polygon(ring);
}

}  // namespace th::exchange::detail
