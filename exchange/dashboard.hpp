// The reports dashboard as files: the PDF with charts drawn by the program, and the XLSX with native charts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/pdf/pdf.hpp"
#include "exchange/report.hpp"
#include "records/base/error.hpp"

namespace th::exchange {

// True when the list is empty (every section) or names the section exactly.
bool section_selected(const std::vector<std::string>& sections, std::string_view name);

// The twelve colours donut slices and matrix series take in turn.
inline constexpr Rgb kChartPalette[12] = {
    {0.231f, 0.51f, 0.965f},  {0.133f, 0.773f, 0.369f}, {0.961f, 0.62f, 0.043f},  {0.937f, 0.267f, 0.267f},
    {0.545f, 0.361f, 0.965f}, {0.024f, 0.714f, 0.831f}, {0.925f, 0.282f, 0.6f},   {0.518f, 0.8f, 0.086f},
    {0.973f, 0.443f, 0.09f},  {0.235f, 0.635f, 0.706f}, {0.541f, 0.424f, 0.965f}, {0.4f, 0.455f, 0.549f},
};

// Axis ticks from 0 in steps of 1, 2 or 5 times a power of ten, about four of
// them, up to `top` (at least the maximum; 1 for a maximum of 0).
struct NiceTicks {
  std::vector<double> ticks;
  double top = 1;
};
NiceTicks nice_ticks(double max);
// "8" for whole numbers, else one decimal: "2.5", "3.0" for 2.96.
std::string format_axis_number(double value);

// Key figures, charts, calendar and tables of the selected sections, in a
// fixed order, on A4 landscape pages. Draws on `canvas` and answers its bytes.
Result<std::string> draw_dashboard_pdf(PdfCanvas& canvas, std::string_view title, const ReportData& data,
                                       std::string_view metric, const std::vector<std::string>& sections);
// The same on a new document titled `title`.
Result<std::string> render_dashboard_pdf(std::string_view title, const ReportData& data, std::string_view metric,
                                         const std::vector<std::string>& sections);

// One sheet per selected group of sections, numbers as numbers with "0.00",
// column and pie charts over the sheet's own cells, written straight into the
// file at `path` with its sheets' rows kept on disk as they come (inline
// texts), its detail lines taken from `details` (the data's own lines are not
// read), so a report of any length keeps none of them in memory; the XLSX
// writer's error otherwise. A text over a cell's 32,767 characters is cut to
// fit, ending in "…", and counted in `cells_cut`.
using DetailVisitor = std::function<Status(const ReportDetail&)>;
using DetailWalk = std::function<Status(const DetailVisitor&)>;
Status write_dashboard_xlsx(const std::filesystem::path& path, const ReportData& data, std::string_view metric,
                            const std::vector<std::string>& sections, const DetailWalk& details,
                            std::uint64_t* cells_cut = nullptr);

}  // namespace th::exchange
