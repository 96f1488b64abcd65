// The entries PDF: the chosen columns, the rows grouped by local start day with day totals, and a grand total.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "exchange/detail/texts.hpp"
#include "exchange/export.hpp"
#include "exchange/pdf.hpp"
#include "exchange/report.hpp"
#include "records/periods.hpp"
#include "state/messages.hpp"

namespace th::exchange {
namespace {

// Layout in mm from the lower left; font sizes in points.
constexpr float kTableWidth = 277;
constexpr float kLeftEdge = 10;
constexpr float kTitleY = 195;
constexpr float kTitleSize = 15;
constexpr float kHeaderY = 186;
constexpr float kHeaderSize = 7;
// A heading too wide for its column wraps onto lines stacked upwards from the
// heading line, and a word too wide even alone is set smaller, down to this.
constexpr float kSmallestHeaderSize = 5;
constexpr float kHeaderLineStep = 1.15f;  // in heading heights
// Bold glyphs run wider than the regular ones the cell estimate assumes.
constexpr float kBoldWidthFactor = 0.62f / 0.52f;
constexpr float kFirstLineY = 181.4f;
constexpr float kPageTopY = 195;
constexpr float kBottomLimit = 12;
constexpr float kDayHeadingSize = 8;
constexpr float kDayTotalSize = 7;
constexpr float kDayStep = 5.1f;
constexpr float kDayHeadingSpace = 6.1f;
constexpr float kCellSize = 7;
constexpr float kCellLineStep = 3.1f;
constexpr float kRowPadding = 1.5f;
constexpr float kGapBeforeTotals = 3;
constexpr float kTotalsSize = 10;

std::string two_decimals(double amount) {
  if (amount == 0) amount = 0;
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, amount, std::chars_format::fixed, 2);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// One line of a cell: one run of text in one colour.
struct CellLine {
  std::string text;
  Rgb color = kBlack;
};

struct Column {
  std::size_t index;  // into kExportColumns
  float x;
  float width;
};

constexpr float kPointMm = 0.3528f;

// The heading's size: the usual one, or smaller where its longest word would
// not fit the column (1 mm kept free before the next column).
float heading_size(std::string_view label, float width_mm) {
  std::size_t longest = 0;
  std::size_t start = 0;
  while (start <= label.size()) {
    const std::size_t end = std::min(label.find(' ', start), label.size());
    longest = std::max(longest, character_count(label.substr(start, end - start)));
    start = end + 1;
  }
  const float fitting = (width_mm - 1) / (static_cast<float>(longest) * 0.52f * kBoldWidthFactor * kPointMm);
  return std::clamp(std::floor(fitting * 10) / 10, kSmallestHeaderSize, kHeaderSize);
}

class EntriesLayout {
 public:
  EntriesLayout(PdfCanvas& canvas, PdfFaces faces, std::vector<Column> columns, const records::Zone& zone)
      : canvas_(canvas), faces_(faces), columns_(std::move(columns)), zone_(zone) {}

  void header(std::string_view title) {
    canvas_.text(title, faces_.bold, kTitleSize, kLeftEdge, kTitleY);
    for (const Column& column : columns_) {
      const std::string_view label = kExportColumns[column.index].label;
      const float size = heading_size(label, column.width);
      const std::vector<std::string> lines = wrap_cell_text(label, column.width, size * kBoldWidthFactor);
      const float step = size * kPointMm * kHeaderLineStep;
      float y = kHeaderY + step * static_cast<float>(lines.size() - 1);
      for (const std::string& line : lines) {
        canvas_.text(line, faces_.bold, size, column.x, y);
        y -= step;
      }
    }
    y_ = kFirstLineY;
  }

  void add_row(const records::ReportRow& row) {
    if (!validate_export_row(row)) return;
    const std::chrono::year_month_day day = records::local_date(zone_, row.start);
    if (!open_day_ || *open_day_ != day) {
      close_day();
      if (y_ - kDayHeadingSpace < kBottomLimit) new_page();
      canvas_.set_fill(kBlack);
      canvas_.text(records::date_text(day), faces_.bold, kDayHeadingSize, kLeftEdge, y_);
      y_ -= kDayStep;
      open_day_ = day;
      day_seconds_ = 0;
    }

    std::vector<std::vector<CellLine>> cells;
    cells.reserve(columns_.size());
    std::size_t most_lines = 1;
    for (const Column& column : columns_) {
      std::vector<CellLine>& lines = cells.emplace_back();
      if (kExportColumns[column.index].key == "tags") {
        for (const records::NamedColor& tag : row.tags) {
          const std::optional<Rgb> color = tag.color ? parse_hex_color(*tag.color) : std::nullopt;
          lines.push_back({tag.name, color.value_or(kBlack)});
        }
      } else {
        for (std::string& text : wrap_cell_text(export_cell(column.index, row, zone_), column.width, kCellSize)) {
          lines.push_back({std::move(text), kBlack});
        }
      }
      most_lines = std::max(most_lines, lines.size());
    }

    const float height = static_cast<float>(most_lines) * kCellLineStep + kRowPadding;
    if (y_ - height < kBottomLimit) new_page();

    const std::int64_t seconds = detail::whole_seconds(row.start, row.end);
    total_seconds_ += seconds;
    day_seconds_ += seconds;
    if (row.payment) payment_sum_ += *row.payment;
    if (currency_.empty() && !row.currency.empty()) currency_ = row.currency;

    // Line by line across the cells, so a row taller than a whole page can go
    // on over the next pages instead of being drawn below the paper's edge.
    float top = y_;
    std::size_t first_on_page = 0;
    for (std::size_t k = 0; k < most_lines; ++k) {
      float baseline = top - kCellLineStep * static_cast<float>(k - first_on_page);
      if (k > first_on_page && baseline - kCellLineStep - kRowPadding < kBottomLimit) {
        new_page();
        top = y_;
        first_on_page = k;
        baseline = top;
      }
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (k >= cells[c].size()) continue;
        canvas_.set_fill(cells[c][k].color);
        canvas_.text(cells[c][k].text, faces_.regular, kCellSize, columns_[c].x, baseline);
      }
    }
    y_ = top - (static_cast<float>(most_lines - first_on_page) * kCellLineStep + kRowPadding);
  }

  void finish() {
    close_day();
    y_ -= kGapBeforeTotals;
    std::string totals = "Total: " + records::format_duration_hms(total_seconds_);
    if (payment_sum_ > 0) totals += "    Payment: " + two_decimals(payment_sum_) + " " + currency_;
    if (y_ < kBottomLimit) new_page();
    canvas_.set_fill(kBlack);
    canvas_.text(totals, faces_.bold, kTotalsSize, kLeftEdge, y_);
  }

 private:
  void new_page() {
    canvas_.add_page();
    y_ = kPageTopY;
  }

  void close_day() {
    if (!open_day_) return;
    if (y_ - kDayStep < kBottomLimit) new_page();
    canvas_.set_fill(kBlack);
    canvas_.text(state::tr_args("export.total_for_day", {{"date", records::date_text(*open_day_)},
                                                         {"dur", records::format_duration_hms(day_seconds_)}}),
                 faces_.bold, kDayTotalSize, kLeftEdge, y_);
    y_ -= kDayStep;
    open_day_.reset();
  }

  PdfCanvas& canvas_;
  PdfFaces faces_;
  std::vector<Column> columns_;
  const records::Zone& zone_;
  float y_ = kFirstLineY;
  std::optional<std::chrono::year_month_day> open_day_;
  std::int64_t day_seconds_ = 0;
  std::int64_t total_seconds_ = 0;
  double payment_sum_ = 0;
  std::string currency_;
};

std::vector<Column> column_geometry(const std::vector<std::string>& column_keys) {
  const std::vector<std::size_t> chosen = resolve_export_columns(column_keys);
  float sum = 0;
  for (std::size_t index : chosen) sum += kExportColumns[index].width;
  const float scale = kTableWidth / sum;
  std::vector<Column> columns;
  float x = kLeftEdge;
  for (std::size_t index : chosen) {
    const float width = kExportColumns[index].width * scale;
    columns.push_back({index, x, width});
    x += width;
  }
  return columns;
}

}  // namespace

std::vector<std::string> wrap_cell_text(std::string_view text, float width_mm, float size_pt) {
  const auto fitting = static_cast<long>(std::floor((width_mm - 1) / (size_pt * 0.52f * 0.3528f)));
  const std::size_t max = static_cast<std::size_t>(std::max(fitting, 4L));
  std::vector<std::string> lines;
  std::size_t piece_start = 0;
  while (true) {
    const std::size_t piece_end = std::min(text.find('\n', piece_start), text.size());
    const std::string_view piece = text.substr(piece_start, piece_end - piece_start);
    std::string current;
    std::size_t current_length = 0;
    std::size_t word_start = 0;
    while (true) {
      const std::size_t word_end = std::min(piece.find(' ', word_start), piece.size());
      std::string_view word = piece.substr(word_start, word_end - word_start);
      std::size_t word_length = character_count(word);
      while (word_length > max) {
        if (!current.empty()) {
          lines.push_back(std::move(current));
          current.clear();
          current_length = 0;
        }
        std::string head = detail::first_characters(word, max);
        word.remove_prefix(head.size());
        word_length -= max;
        lines.push_back(std::move(head));
      }
      if (current.empty()) {
        current.assign(word);
        current_length = word_length;
      } else if (current_length + word_length + 1 > max) {
        lines.push_back(std::move(current));
        current.assign(word);
        current_length = word_length;
      } else {
        current += ' ';
        current.append(word);
        current_length += word_length + 1;
      }
      if (word_end >= piece.size()) break;
      word_start = word_end + 1;
    }
    lines.push_back(std::move(current));
    if (piece_end >= text.size()) break;
    piece_start = piece_end + 1;
  }
  return lines;
}

Result<std::string> draw_entries_pdf(PdfCanvas& canvas, std::string_view title,
                                     const std::vector<records::ReportRow>& rows, const records::Zone& zone,
                                     const std::vector<std::string>& column_keys) {
  const PdfFaces faces = TH_TRY(embed_dejavu_faces(canvas));
  EntriesLayout layout(canvas, faces, column_geometry(column_keys), zone);
  layout.header(title);
  for (const records::ReportRow& row : rows) layout.add_row(row);
  layout.finish();
  return canvas.save();
}

Result<std::string> write_entries_pdf(std::string_view title, const std::vector<records::ReportRow>& rows,
                                      const records::Zone& zone, const std::vector<std::string>& column_keys) {
  std::unique_ptr<PdfCanvas> canvas = new_pdf_document(title);
  return draw_entries_pdf(*canvas, title, rows, zone, column_keys);
}

}  // namespace th::exchange
