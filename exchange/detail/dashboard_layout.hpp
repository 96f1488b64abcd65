// The dashboard PDF's drawing: the layout that puts key figures, charts and tables on pages, one section after another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange/dashboard.hpp"

namespace th::exchange::detail {

// The bars of a single series and the trend's line.
inline constexpr Rgb kBarColor{0.145f, 0.388f, 0.921f};

struct ChartSeries {
  std::string name;
  Rgb color;
  std::vector<double> values;
};

// A table row: each cell one or more lines.
using TableRow = std::vector<std::vector<std::string>>;

class DashboardLayout {
 public:
  DashboardLayout(PdfCanvas& canvas, PdfFaces faces) : canvas_(canvas), faces_(faces) {}

  // Where the next section starts, in mm from the top.
  float y = 21;

  // Text at a cursor height, always black.
  void text(std::string_view text, PdfFont font, float size, float x, float y_from_top);
  void regular(std::string_view s, float size, float x, float at);
  void bold(std::string_view s, float size, float x, float at);

  void title(std::string_view title);

  // The payment takes one line per currency, the amounts one under another.
  void key_figures(const ReportData& data);

  void bar_chart(std::string_view title, std::string_view subtitle, const std::vector<std::string>& categories,
                 const std::vector<ChartSeries>& series);

  void trend(const std::vector<ReportGroup>& workload);

  void donut(std::string_view title, const std::vector<ReportSlice>& slices);

  void calendar(const std::vector<ReportGroup>& workload);

  // A title never stands alone at a page's foot: it keeps its header row and
  // first row with it. A table going on over a page repeats its header row.
  // Cells are cut with "…" to their column; a cell of several lines (a
  // payment in several currencies) makes its row taller.
  void table(std::string_view title, const std::vector<std::string>& headers, const std::vector<TableRow>& rows);

 private:
  void new_page();
  void ensure_space(float needed);
  void ensure_row_space(float row_height, float page_height);

  // A filled rectangle between two corners given in mm from the top.
  void filled_rect(Rgb color, float left, float top, float right, float bottom);

  void grid(const NiceTicks& ticks, float base);

  void axis_baseline(float base);

  void category_labels(const std::vector<std::string>& labels, float base);

  void dot(Rgb color, float cx, float cy, float r);

  PdfCanvas& canvas_;
  PdfFaces faces_;
};

}  // namespace th::exchange::detail
