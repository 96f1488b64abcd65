// The PDF conventions both writers share: text-width estimate, colour texts, the two faces, and the recording canvas.
#include <algorithm>
#include <cmath>

#include "exchange/pdf/detail/fonts.hpp"
#include "exchange/pdf/pdf.hpp"

namespace th::exchange {
namespace {

// Answers -1 for anything that is not a hex digit, which parse_hex_color tests for before it
// combines two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Blanks go before the # signs, so a blank after a # stays and spoils the text: "# abc" leaves
// four characters and answers nullopt. Only three or six remaining characters are accepted.
std::optional<Rgb> parse_hex_color(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::string digits;
  if (text.size() == 3) {
    // The short form doubles each digit, so both forms share the loop below: "f80" becomes
    // "ff8800", giving 1, 136/255 (about 0.533) and 0.
    for (char c : text) digits.append(2, c);
  } else if (text.size() == 6) {
    digits = text;
  } else {
    return std::nullopt;
  }
  float parts[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hex_digit(digits[2 * i]);
    const int low = hex_digit(digits[2 * i + 1]);
    // Both digits are checked before the sum is used, since a -1 would otherwise blend into a
    // plausible number.
    if (high < 0 || low < 0) return std::nullopt;
    parts[i] = static_cast<float>(high * 16 + low) / 255.0f;
  }
  return Rgb{parts[0], parts[1], parts[2]};
}

// The inverse of parse_hex_color for colours it produced. A component of 0.5 gives 127.5, rounded
// to 128 and written "80"; 1.2 gives 306, clamped to 255 and written "ff".
std::string color_to_hex(Rgb color) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (float component : {color.r, color.g, color.b}) {
    // std::round rounds halves away from zero.
    const long value = std::clamp(std::lround(std::round(component * 255.0f)), 0L, 255L);
    out += kDigits[value / 16];
    out += kDigits[value % 16];
  }
  return out;
}

// The order matters to recordings: on a fresh RecordingCanvas the regular face gets handle 0 and
// the bold one 1.
Result<PdfFaces> embed_dejavu_faces(PdfCanvas& canvas) {
  PdfFaces faces;
  faces.regular = TH_TRY(canvas.embed_font(detail::kDejaVuSansBook));
  faces.bold = TH_TRY(canvas.embed_font(detail::kDejaVuSansBold));
  return faces;
}

// --- the recording canvas ---

Result<PdfFont> RecordingCanvas::embed_font(std::string_view face_bytes) {
  // A refused face leaves no trace: neither `font_sizes` nor `ops` grows, and no handle is used
  // up.
  if (fail_font) return fail(Error::of_kind(ErrorKind::export_font, "pdf font: the face was refused"));
  font_sizes.push_back(face_bytes.size());
  ops.push_back(
      {.kind = PdfOp::Kind::embed_font, .page = pages_ - 1, .font = static_cast<PdfFont>(font_sizes.size() - 1)});
  // The handle is the face's index in `font_sizes`.
  return static_cast<PdfFont>(font_sizes.size() - 1);
}

// A page exists from construction (`pages_` starts at 1), so the first call answers 1, and its
// operation carries the new page's index.
std::size_t RecordingCanvas::add_page() {
  ++pages_;
  // The reset adds no operations of its own; it shows only in the colours and width of later
  // shapes.
  fill_ = stroke_ = kBlack;
  width_ = 1;
  ops.push_back({.kind = PdfOp::Kind::add_page, .page = pages_ - 1});
  return pages_ - 1;
}

// Text and colour are copied into the operation, so neither the caller's buffer nor a later
// set_fill changes it.
void RecordingCanvas::text(std::string_view text, PdfFont font, float size_pt, float x_mm, float y_mm) {
  ops.push_back({.kind = PdfOp::Kind::text,
                 .page = pages_ - 1,
                 .text = std::string(text),
                 .font = font,
                 .size = size_pt,
                 .x = x_mm,
                 .y = y_mm,
                 .color = fill_});
}

void RecordingCanvas::set_fill(Rgb color) {
  fill_ = color;
  ops.push_back({.kind = PdfOp::Kind::set_fill, .page = pages_ - 1, .color = color});
}

void RecordingCanvas::set_stroke(Rgb color) {
  stroke_ = color;
  ops.push_back({.kind = PdfOp::Kind::set_stroke, .page = pages_ - 1, .color = color});
}

void RecordingCanvas::set_line_width(float points) {
  width_ = points;
  ops.push_back({.kind = PdfOp::Kind::set_line_width, .page = pages_ - 1, .width = points});
}

void RecordingCanvas::line(PdfPoint from, PdfPoint to) {
  ops.push_back(
      {.kind = PdfOp::Kind::line, .page = pages_ - 1, .color = stroke_, .width = width_, .points = {from, to}});
}

void RecordingCanvas::rect(PdfPoint lower_left, PdfPoint upper_right) {
  ops.push_back({.kind = PdfOp::Kind::rect, .page = pages_ - 1, .color = fill_, .points = {lower_left, upper_right}});
}

// The span does not own its points, so the ring is copied.
void RecordingCanvas::polygon(std::span<const PdfPoint> ring) {
  ops.push_back({.kind = PdfOp::Kind::polygon,
                 .page = pages_ - 1,
                 .color = fill_,
                 .points = std::vector<PdfPoint>(ring.begin(), ring.end())});
}

// A failing save is not recorded. A successful one does not close the canvas: later calls still
// append.
Result<std::string> RecordingCanvas::save() {
  if (fail_save) return fail(Error::of_kind(ErrorKind::save_failed, "pdf save: the document could not be written"));
  ops.push_back({.kind = PdfOp::Kind::save, .page = pages_ - 1});
  return std::string();
}

// Answers copies, which stay valid while `ops` goes on growing.
std::vector<PdfOp> RecordingCanvas::of_kind(PdfOp::Kind kind) const {
  std::vector<PdfOp> out;
  for (const PdfOp& op : ops) {
    if (op.kind == kind) out.push_back(op);
  }
  return out;
}

}  // namespace th::exchange
