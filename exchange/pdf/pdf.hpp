// PDF documents of the program: A4 landscape in millimetres, the drawing interface, and the entries PDF.
//
// Writers draw through PdfCanvas: the real one (the PDF file written as
// pages fill, the DejaVu faces embedded and subset) or a recording one that
// keeps every operation, so layout is tested without reading PDF bytes back.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/results.hpp"
#include "records/time/time.hpp"

namespace th::exchange {

struct ReportData;

// A4 landscape.
inline constexpr float kPageWidthMm = 297;
inline constexpr float kPageHeightMm = 210;
inline constexpr float kPageWidthPt = 841.8898f;
inline constexpr float kPageHeightPt = 595.2756f;
inline constexpr float kPointsPerMm = 2.834646f;

// Components 0 to 1, no colour profile.
struct Rgb {
  float r = 0;
  float g = 0;
  float b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb kBlack{0, 0, 0};

// A point of a shape in PDF points, origin at the lower left, y up. Every
// shape here is made of straight segments, so `curve` stays false.
struct PdfPoint {
  float x = 0;
  float y = 0;
  bool curve = false;
};

// A point given in mm from the top-left corner, as the layouts keep their cursor.
inline PdfPoint point_from_top(float x_mm, float y_mm, float page_height_mm = kPageHeightMm) {
  return {x_mm * kPointsPerMm, (page_height_mm - y_mm) * kPointsPerMm, false};
}

// A font embedded in one document.
using PdfFont = int;

// One document being drawn; the current page is the last one added. Colours
// and width stay in force until set again; a new page starts with black.
class PdfCanvas {
 public:
  virtual ~PdfCanvas() = default;
  // The face's TrueType bytes, which must outlive the document. A face the
  // writer rejects fails with "pdf font: " and the writer's own text.
  virtual Result<PdfFont> embed_font(std::string_view face_bytes) = 0;
  // A new A4 landscape page; answers its index (page 1 is 0).
  virtual std::size_t add_page() = 0;
  // Baseline starts at (x, y) in mm from the lower left, in the fill colour.
  virtual void text(std::string_view text, PdfFont font, float size_pt, float x_mm, float y_mm) = 0;
  virtual void set_fill(Rgb color) = 0;
  virtual void set_stroke(Rgb color) = 0;
  virtual void set_line_width(float points) = 0;
  // An open line between two points, in the outline colour and width.
  virtual void line(PdfPoint from, PdfPoint to) = 0;
  // Filled (non-zero winding), no outline.
  virtual void rect(PdfPoint lower_left, PdfPoint upper_right) = 0;
  virtual void polygon(std::span<const PdfPoint> ring) = 0;
  // The whole file, or "pdf save: " and the writer's text.
  virtual Result<std::string> save() = 0;

  // A line given in mm from the top-left corner of a page `page_height` high.
  void line_from_top(float page_height, float x1, float y1, float x2, float y2) {
    line(point_from_top(x1, y1, page_height), point_from_top(x2, y2, page_height));
  }
};

// A PDF file made in memory; the title is the document's metadata.
std::unique_ptr<PdfCanvas> new_pdf_document(std::string_view title);
// The same handing its bytes to `sink` as they are made (each page when
// the next is added, the fonts at the end), so a document of any length
// keeps one page in memory. The first failure of the sink ends the document:
// `save` answers that error. A saved stream answers an empty text.
using PdfSink = std::function<Status(std::string_view bytes)>;
std::unique_ptr<PdfCanvas> new_pdf_stream(std::string_view title, PdfSink sink);

// One operation as the recording canvas kept it.
struct PdfOp {
  enum class Kind { embed_font, add_page, text, set_fill, set_stroke, set_line_width, line, rect, polygon, save };
  Kind kind{};
  std::size_t page = 0;  // the page it was drawn on, 0 for the first
  std::string text{};
  PdfFont font = -1;
  float size = 0;
  float x = 0;  // text: mm from the lower left
  float y = 0;
  Rgb color{};                     // text and shapes: the fill colour in force; lines: the outline colour
  float width = 0;                 // lines and set_line_width: the width in force
  std::vector<PdfPoint> points{};  // line: two, rect: lower left and upper right, polygon: the ring
};

// Keeps every operation and produces no PDF; `save` answers an empty text.
// Fault switches make the font or the save fail as the real writer would.
class RecordingCanvas final : public PdfCanvas {
 public:
  explicit RecordingCanvas(std::string title = {}) : title(std::move(title)) {}
  Result<PdfFont> embed_font(std::string_view face_bytes) override;
  std::size_t add_page() override;
  void text(std::string_view text, PdfFont font, float size_pt, float x_mm, float y_mm) override;
  void set_fill(Rgb color) override;
  void set_stroke(Rgb color) override;
  void set_line_width(float points) override;
  void line(PdfPoint from, PdfPoint to) override;
  void rect(PdfPoint lower_left, PdfPoint upper_right) override;
  void polygon(std::span<const PdfPoint> ring) override;
  Result<std::string> save() override;

  // The operations of one kind, in order.
  std::vector<PdfOp> of_kind(PdfOp::Kind kind) const;
  std::size_t page_count() const { return pages_; }

  std::string title;
  std::vector<PdfOp> ops;
  std::vector<std::size_t> font_sizes;  // bytes of each embedded face, in order
  bool fail_font = false;
  bool fail_save = false;

 private:
  std::size_t pages_ = 1;
  Rgb fill_ = kBlack;
  Rgb stroke_ = kBlack;
  float width_ = 1;
};

// --- shared helpers ---

// The two faces every PDF embeds, regular first.
enum class PdfFace { regular, bold };

// The width in mm the text takes when drawn in the embedded DejaVu face:
// its glyphs' own advances, a box's width for each character the face lacks,
// nothing for joiners and line breaks.
float text_width(std::string_view text, PdfFace face, float size_pt);
// The text as one line no wider than `width_mm`: line breaks become spaces,
// and a text too wide is cut, with "…" at its end.
std::string fit_text(std::string_view text, float width_mm, PdfFace face, float size_pt);
// "#rgb" or "#rrggbb" (any number of leading #, surrounding blanks ignored).
std::optional<Rgb> parse_hex_color(std::string_view text);
// "#rrggbb", each component rounded and clamped to 0..255.
std::string color_to_hex(Rgb color);

// The regular face, then the bold one, embedded into the document.
struct PdfFaces {
  PdfFont regular = -1;
  PdfFont bold = -1;
};
Result<PdfFaces> embed_dejavu_faces(PdfCanvas& canvas);

// --- the entries PDF ---

// A label to be set among other words: a right-to-left one is marked as an
// isolate, so the words after it ("Name — 01:00:00 (20%)") keep their place
// after it instead of joining its run. Other texts are answered unchanged.
std::string isolate_direction(std::string_view label);

// What a cell keeps free before the next column, in mm: measured widths are
// exact, so a hair suffices (a time "13:00:00" fits the narrowest column).
inline constexpr float kCellGapMm = 0.6f;

// The text in lines that each fit a column `width_mm` wide less kCellGapMm,
// measured in the face: at line breaks (CR LF, LF or CR), then between
// words; a word wider than a line is cut after its last hyphen that fits,
// else between characters. Never empty.
std::vector<std::string> wrap_cell_text(std::string_view text, float width_mm, float size_pt,
                                        PdfFace face = PdfFace::regular);

// The entries PDF (the rows grouped by local start day with day totals and a
// grand total, in the chosen columns) drawn as rows come: the title and headings at `start`, each row
// as it is added, the totals and the saving at `finish`. It keeps only the
// running sums of the rows.
class EntriesPdf {
 public:
  // `payment_codes`: each amount with its currency code (rows in several currencies).
  static Result<EntriesPdf> start(PdfCanvas& canvas, std::string_view title, const records::Zone& zone,
                                  const std::vector<std::string>& column_keys, bool payment_codes);
  void add(const records::ReportRow& row);
  Result<std::string> finish();

  EntriesPdf(EntriesPdf&&) noexcept;
  EntriesPdf& operator=(EntriesPdf&&) noexcept;
  ~EntriesPdf();

 private:
  class Layout;
  explicit EntriesPdf(std::unique_ptr<Layout> layout);
  std::unique_ptr<Layout> layout_;
};

}  // namespace th::exchange
