// The entries PDF: the chosen columns, the rows grouped by local start day with day totals, and a grand total.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "exchange/detail/texts.hpp"
#include "exchange/export.hpp"
#include "exchange/pdf/pdf.hpp"
#include "exchange/report.hpp"
#include "records/time/periods.hpp"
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
// The headings' lines stay below this, clear of the title.
constexpr float kHeadingsTopY = 192.5f;
// Kept free after each heading: bold headings side by side must read as
// separate words, also to a program that takes the text out of the file.
constexpr float kHeadingGapMm = 1.5f;
constexpr float kFirstLineY = 181.4f;
constexpr float kPageTopY = 195;
// Later pages repeat the column headings at their top; the body goes on below.
constexpr float kRepeatedHeaderY = 191;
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
constexpr float kTotalsLineStep = 4.6f;
constexpr Rgb kContinuedColor{0.4f, 0.4f, 0.4f};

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

// A heading's message may mark with soft hyphens where a word too long for a
// narrow column may break ("Оплачи\u00ADваемая"); they are never drawn.
constexpr std::string_view kSoftHyphen = "\xC2\xAD";

std::vector<std::string> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + separator.size();
  }
}

// The parts of a heading that never break: its words, or the pieces between
// a word's soft hyphens, each but a word's last with the hyphen it then shows.
std::vector<std::string> unbreakable_parts(std::string_view label) {
  std::vector<std::string> units;
  for (const std::string& word : split_at(label, " ")) {
    std::vector<std::string> pieces = split_at(word, kSoftHyphen);
    for (std::size_t i = 0; i < pieces.size(); ++i) units.push_back(pieces[i] + (i + 1 < pieces.size() ? "-" : ""));
  }
  return units;
}

// The heading's size: the usual one, or smaller where its widest part would
// not fit the column (kHeadingGapMm kept free before the next column), measured in bold.
float heading_size(std::string_view label, float width_mm) {
  float widest = 0;
  for (const std::string& unit : unbreakable_parts(label)) {
    widest = std::max(widest, text_width(unit, PdfFace::bold, kHeaderSize));
  }
  if (widest <= width_mm - kHeadingGapMm) return kHeaderSize;
  const float fitting = kHeaderSize * (width_mm - kHeadingGapMm) / widest;
  return std::clamp(std::floor(fitting * 10) / 10, kSmallestHeaderSize, kHeaderSize);
}

// The heading's lines at `size` in a room `room_mm` wide less kCellGapMm:
// words wrapped, a word too wide alone broken at its soft hyphens (each part
// but the last ending in "-"), one without them broken as a cell's word is.
std::vector<std::string> heading_lines(std::string_view label, float room_mm, float size) {
  const auto fits = [&](const std::string& text) {
    return text_width(text, PdfFace::bold, size) <= room_mm - kCellGapMm + 1e-4f;
  };
  std::vector<std::string> lines;
  std::string current;
  for (const std::string& word : split_at(label, " ")) {
    const std::vector<std::string> pieces = split_at(word, kSoftHyphen);
    std::string plain;
    for (const std::string& piece : pieces) plain += piece;
    if (fits(current.empty() ? plain : current + " " + plain)) {
      current = current.empty() ? plain : current + " " + plain;
      continue;
    }
    if (!current.empty()) lines.push_back(std::exchange(current, std::string()));
    if (fits(plain) || pieces.size() == 1) {
      std::vector<std::string> wrapped = wrap_cell_text(plain, room_mm, size, PdfFace::bold);
      current = std::move(wrapped.back());
      wrapped.pop_back();
      lines.insert(lines.end(), wrapped.begin(), wrapped.end());
      continue;
    }
    for (std::size_t i = 0; i < pieces.size();) {
      std::string line = pieces[i++];
      while (i < pieces.size() && fits(line + pieces[i] + (i + 1 < pieces.size() ? "-" : ""))) line += pieces[i++];
      if (i < pieces.size()) {
        lines.push_back(line + "-");
      } else {
        current = std::move(line);
      }
    }
  }
  if (!current.empty() || lines.empty()) lines.push_back(std::move(current));
  return lines;
}

}  // namespace

class EntriesPdf::Layout {
 public:
  Layout(PdfCanvas& canvas, PdfFaces faces, std::vector<Column> columns, const records::Zone& zone, bool payment_codes)
      : canvas_(canvas), faces_(faces), columns_(std::move(columns)), zone_(zone), payment_codes_(payment_codes) {}

  void header(std::string_view title) {
    canvas_.text(title, faces_.bold, kTitleSize, kLeftEdge, kTitleY);
    column_headings(kHeaderY);
    y_ = kFirstLineY;
  }

  void add_row(const records::ReportRow& row) {
    if (!validate_export_row(row)) return;
    // The cells' room is kept from row to row.
    std::vector<std::vector<CellLine>>& cells = cells_;
    cells.resize(columns_.size());
    std::size_t most_lines = 1;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const Column& column = columns_[c];
      std::vector<CellLine>& lines = cells[c];
      lines.clear();
      if (kExportColumns[column.index].key == "tags") {
        for (const records::NamedColor& tag : row.tags) {
          const std::optional<Rgb> color = tag.color ? parse_hex_color(*tag.color) : std::nullopt;
          lines.push_back(
              {fit_text(tag.name, column.width - kCellGapMm, PdfFace::regular, kCellSize), color.value_or(kBlack)});
        }
      } else {
        for (std::string& text :
             wrap_cell_text(shown_cell(column.index, row, zone_, payment_codes_), column.width, kCellSize)) {
          lines.push_back({std::move(text), kBlack});
        }
      }
      most_lines = std::max(most_lines, lines.size());
    }
    const float height = static_cast<float>(most_lines) * kCellLineStep + kRowPadding;
    // A row is kept whole on one page; one taller than a page starts at the top of one and goes on over the next.
    const float first_part = std::min(height, kPageTopY - kBottomLimit - kDayHeadingSpace);

    const std::chrono::year_month_day day = records::local_date(zone_, row.start);
    if (!open_day_ || *open_day_ != day) {
      close_day();
      // The day's heading never stays alone at the foot of a page.
      if (y_ - kDayHeadingSpace - first_part < kBottomLimit) new_page();
      canvas_.set_fill(kBlack);
      canvas_.text(records::date_text(day), faces_.bold, kDayHeadingSize, kLeftEdge, y_);
      y_ -= kDayStep;
      open_day_ = day;
      day_seconds_ = 0;
    }
    if (y_ - first_part < kBottomLimit) new_page();

    const std::int64_t seconds = detail::whole_seconds(row.start, row.end);
    total_seconds_ += seconds;
    day_seconds_ += seconds;
    if (row.payment) payments_.add(row.currency, *row.payment);

    // Line by line across the cells, so a row taller than a whole page can go
    // on over the next pages instead of being drawn below the paper's edge;
    // each page it goes on to says whose lines they are.
    float top = y_;
    std::size_t first_on_page = 0;
    for (std::size_t k = 0; k < most_lines; ++k) {
      float baseline = top - kCellLineStep * static_cast<float>(k - first_on_page);
      if (k > first_on_page && baseline - kCellLineStep - kRowPadding < kBottomLimit) {
        new_page();
        continued(row, day);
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

  Result<std::string> save() { return canvas_.save(); }

  void finish() {
    close_day();
    y_ -= kGapBeforeTotals;
    const std::string total = state::tr_args("export.total", {{"dur", records::format_duration_hms(total_seconds_)}});
    // One payment line per currency, never a sum across currencies.
    std::vector<CurrencyAmount> paid;
    for (const CurrencyAmount& amount : payments_.amounts()) {
      if (amount.amount > 0) paid.push_back(amount);
    }
    // The block stays together: its amounts never go on to a page without their label.
    const float below_first = kTotalsLineStep * static_cast<float>(paid.empty() ? 0 : paid.size() - 1);
    if (y_ - below_first < kBottomLimit) new_page();
    canvas_.set_fill(kBlack);
    if (paid.empty()) {
      canvas_.text(total, faces_.bold, kTotalsSize, kLeftEdge, y_);
      return;
    }
    const std::string lead = total + "    " + state::tr("export.payment") + " ";
    canvas_.text(lead + payment_text(paid.front()), faces_.bold, kTotalsSize, kLeftEdge, y_);
    const float amounts_x = kLeftEdge + text_width(lead, PdfFace::bold, kTotalsSize);
    for (std::size_t i = 1; i < paid.size(); ++i) {
      y_ -= kTotalsLineStep;
      canvas_.text(payment_text(paid[i]), faces_.bold, kTotalsSize, amounts_x, y_);
    }
  }

 private:
  // The column labels with their last line at `baseline`; fitted once, drawn on every page.
  void column_headings(float baseline) {
    if (headings_.empty()) {
      for (const Column& column : columns_) {
        // The message itself, its soft hyphens kept as the places a word may break.
        const std::string label = state::tr(kExportColumns[column.index].heading_key);
        Heading& heading = headings_.emplace_back();
        // Wrapped to leave the wider heading gap (the wrap itself keeps kCellGapMm);
        // set smaller while its lines would reach up to the title.
        const float room = column.width - (kHeadingGapMm - kCellGapMm);
        std::vector<std::string> lines;
        for (float size = heading_size(label, column.width);; size -= 0.1f) {
          heading.size = std::max(size, kSmallestHeaderSize);
          lines = heading_lines(label, room, heading.size);
          const float top =
              kHeaderY + heading.size * 0.3528f * (kHeaderLineStep * static_cast<float>(lines.size() - 1) + 1);
          if (top < kHeadingsTopY || heading.size <= kSmallestHeaderSize) break;
        }
        for (const std::string& line : lines) {
          heading.lines.push_back(fit_text(line, room - kCellGapMm, PdfFace::bold, heading.size));
        }
      }
    }
    canvas_.set_fill(kBlack);
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const Heading& heading = headings_[c];
      const float step = heading.size * 0.3528f * kHeaderLineStep;
      float y = baseline + step * static_cast<float>(heading.lines.size() - 1);
      for (const std::string& line : heading.lines) {
        canvas_.text(line, faces_.bold, heading.size, columns_[c].x, y);
        y -= step;
      }
    }
  }

  void new_page() {
    canvas_.add_page();
    column_headings(kRepeatedHeaderY);
    y_ = kRepeatedHeaderY - (kHeaderY - kFirstLineY);
  }

  // The first line of a page that a row goes on to: the row's day and task.
  void continued(const records::ReportRow& row, std::chrono::year_month_day day) {
    const std::string entry = records::date_text(day) + "  " +
                              isolate_direction(fit_text(row.task, kTableWidth / 2, PdfFace::regular, kCellSize));
    canvas_.set_fill(kContinuedColor);
    canvas_.text(state::tr_args("export.row_continued", {{"value", entry}}), faces_.regular, kCellSize, kLeftEdge, y_);
    y_ -= kCellLineStep + kRowPadding;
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

  struct Heading {
    float size = kHeaderSize;
    std::vector<std::string> lines;
  };

  PdfCanvas& canvas_;
  PdfFaces faces_;
  std::vector<Column> columns_;
  std::vector<Heading> headings_;  // one per column
  std::vector<std::vector<CellLine>> cells_;
  const records::Zone& zone_;
  bool payment_codes_;
  float y_ = kFirstLineY;
  std::optional<std::chrono::year_month_day> open_day_;
  std::int64_t day_seconds_ = 0;
  std::int64_t total_seconds_ = 0;
  CurrencyTotals payments_;
};

namespace {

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

EntriesPdf::EntriesPdf(std::unique_ptr<Layout> layout) : layout_(std::move(layout)) {}
EntriesPdf::EntriesPdf(EntriesPdf&&) noexcept = default;
EntriesPdf& EntriesPdf::operator=(EntriesPdf&&) noexcept = default;
EntriesPdf::~EntriesPdf() = default;

Result<EntriesPdf> EntriesPdf::start(PdfCanvas& canvas, std::string_view title, const records::Zone& zone,
                                     const std::vector<std::string>& column_keys, bool payment_codes) {
  const PdfFaces faces = TH_TRY(embed_dejavu_faces(canvas));
  auto layout = std::make_unique<Layout>(canvas, faces, column_geometry(column_keys), zone, payment_codes);
  layout->header(title);
  return EntriesPdf(std::move(layout));
}

void EntriesPdf::add(const records::ReportRow& row) { layout_->add_row(row); }

Result<std::string> EntriesPdf::finish() {
  layout_->finish();
  return layout_->save();
}

}  // namespace th::exchange
