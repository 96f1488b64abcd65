// The real PDF canvas: content streams written as each page fills, the faces subset and embedded at the end.
//
// The file is written in one pass: objects 1 to 4 (catalog, page tree, info,
// shared resources) are numbered first and written last, each page's content
// and page object go out when the next page is added, and the faces, which
// need every glyph the document used, go out at `save`. Text is set as one
// string of glyph numbers per run of one face (Identity-H), stepped by the
// widths the document declares, which are the ones the layout measured with.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "exchange/pdf/detail/pdf_faces.hpp"
#include "exchange/pdf/detail/pdf_objects.hpp"
#include "exchange/pdf/detail/text_layout.hpp"
#include "exchange/pdf/pdf.hpp"
#include "records/json/json.hpp"

namespace th::exchange {
namespace {

using detail::DocumentFace;
using detail::put_integer;
using detail::put_number;

constexpr int kCatalogObject = 1;
constexpr int kPagesObject = 2;
constexpr int kInfoObject = 3;
constexpr int kResourcesObject = 4;
constexpr int kFirstFreeObject = 5;

// Content streams are mostly glyph numbers and positions: a quick level
// packs them nearly as tight as the slow ones, at a fraction of the time.
constexpr int kContentLevel = 1;

class FileCanvas final : public PdfCanvas {
 public:
  FileCanvas(std::string_view title, PdfSink sink)
      : title_(json::valid_utf8(title)), file_(std::move(sink), kFirstFreeObject) {}

  Result<PdfFont> embed_font(std::string_view face_bytes) override {
    if (!detail::face_facts(face_bytes, 0)) {
      return fail(Error::of_kind(ErrorKind::export_font, "pdf font: the face could not be read"));
    }
    DocumentFace face;
    face.constant = face_bytes;
    face.resource = "F" + std::to_string(faces_.size());
    faces_.push_back(std::move(face));
    Embedded& own = embedded_.emplace_back(Embedded{faces_.size() - 1, &detail::FaceMetrics::of(face_bytes), {}});
    // Laid out at 1000 pt, a glyph's advance is its width in thousandths of an em.
    detail::LaidOutLine one;
    for (std::size_t code = 0; code < own.ascii.size(); ++code) {
      const char c = static_cast<char>(code);
      own.metrics->lay_out(std::string_view(&c, 1), 1000, one);
      AsciiGlyph& glyph = own.ascii[code];
      if (one.glyphs.empty()) {
        glyph.plain = true;
      } else if (one.glyphs.size() == 1 && !one.glyphs[0].missing && one.glyphs[0].fallback == 0) {
        glyph = {static_cast<unsigned>(one.glyphs[0].index), static_cast<int>(std::lround(one.glyphs[0].advance)), true,
                 true};
      }
    }
    return static_cast<PdfFont>(embedded_.size() - 1);
  }

  std::size_t add_page() override {
    finish_page();
    return ++page_;
  }

  void text(std::string_view text, PdfFont font, float size_pt, float x_mm, float y_mm) override {
    if (font < 0 || static_cast<std::size_t>(font) >= embedded_.size()) return;
    const Embedded& own = embedded_[static_cast<std::size_t>(font)];
    const double x = static_cast<double>(x_mm) * kPointsPerMm;
    const double baseline = static_cast<double>(y_mm) * kPointsPerMm;
    if (batch_.open && (batch_.face != own.face || batch_.size != size_pt || !(batch_.color == fill_))) flush_batch();
    if (show_ascii(own, text, size_pt, x, baseline)) return;
    own.metrics->lay_out(text, size_pt, line_);
    if (line_.glyphs.empty()) return;
    boxes_.clear();
    others_.clear();
    const std::vector<detail::PlacedGlyph>& glyphs = line_.glyphs;
    for (std::size_t at = 0; at < glyphs.size();) {
      const detail::PlacedGlyph& first = glyphs[at];
      if (first.missing) {
        boxes_.push_back({x + first.x, first.advance});
        ++at;
        continue;
      }
      std::size_t end = at + 1;
      while (end < glyphs.size() && !glyphs[end].missing && glyphs[end].fallback == first.fallback) ++end;
      if (first.fallback == 0) {
        append_run(own.face, size_pt, x + first.x, baseline, std::span(glyphs).subspan(at, end - at));
      } else {
        others_.push_back({first.fallback, at, end});
      }
      at = end;
    }
    if (!boxes_.empty()) draw_boxes(baseline, size_pt);
    if (others_.empty()) return;
    // The batch goes out in its own face before the installed faces' glyphs, one text object per face.
    flush_batch();
    std::stable_sort(others_.begin(), others_.end(),
                     [](const OtherRun& a, const OtherRun& b) { return a.fallback < b.fallback; });
    for (const OtherRun& run : others_) {
      // An installed face that cannot be opened leaves its characters out rather than the page.
      const std::optional<std::size_t> face = fallback_face(run.fallback);
      if (!face) continue;
      if (batch_.open && batch_.face != *face) flush_batch();
      append_run(*face, size_pt, x + glyphs[run.begin].x, baseline,
                 std::span(glyphs).subspan(run.begin, run.end - run.begin));
    }
    flush_batch();
  }

  void set_fill(Rgb color) override { fill_ = color; }
  void set_stroke(Rgb color) override { stroke_ = color; }
  void set_line_width(float points) override { width_ = points; }

  void line(PdfPoint from, PdfPoint to) override {
    flush_batch();
    use_stroke(stroke_);
    use_width(width_);
    put_point(from);
    content_ += "m ";
    put_point(to);
    content_ += "l S\n";
  }

  void rect(PdfPoint lower_left, PdfPoint upper_right) override {
    flush_batch();
    use_fill(fill_);
    put_point(lower_left);
    put_number(content_, upper_right.x - lower_left.x);
    content_ += ' ';
    put_number(content_, upper_right.y - lower_left.y);
    content_ += " re f\n";
  }

  void polygon(std::span<const PdfPoint> ring) override {
    if (ring.empty()) return;
    flush_batch();
    use_fill(fill_);
    put_point(ring.front());
    content_ += "m\n";
    for (const PdfPoint& p : ring.subspan(1)) {
      put_point(p);
      content_ += "l\n";
    }
    content_ += "h f\n";
  }

  Result<std::string> save() override {
    if (saved_) return fail(detail::pdf_save_error("the document was saved already"));
    saved_ = true;
    finish_page();
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      if (faces_[i].object != 0) TH_TRY(detail::put_face(file_, faces_[i], static_cast<int>(i)));
    }
    write_closing_objects();
    return file_.finish();
  }

 private:
  struct Box {
    double x;
    double advance;
  };
  struct AsciiGlyph {
    unsigned index = 0;
    int width = 0;       // thousandths of an em
    bool shown = false;  // false for control characters, which take no room
    bool plain = false;  // in the face itself: no box, no installed face
  };
  struct Embedded {
    std::size_t face;  // into faces_
    const detail::FaceMetrics* metrics;
    std::array<AsciiGlyph, 128> ascii{};
  };

  // --- the page being drawn ---

  void finish_page() {
    flush_batch();
    const int contents = file_.new_object();
    const int page = file_.new_object();
    if (auto packed = detail::deflated(content_, kContentLevel)) {
      file_.put_stream(contents, "", *packed);
    } else {
      file_.note_failure(std::move(packed).error());
      file_.put_stream(contents, "", "");
    }
    std::string body = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    put_number(body, kPageWidthPt);
    body += ' ';
    put_number(body, kPageHeightPt);
    body += "] /Resources 4 0 R /Contents ";
    put_integer(body, contents);
    body += " 0 R >>";
    file_.put_object(page, body);
    pages_.push_back(page);
    content_.clear();
    // A new content stream starts from the PDF's own state: black, width 1.
    shown_fill_ = shown_stroke_ = kBlack;
    shown_width_ = 1;
    fill_ = stroke_ = kBlack;
    width_ = 1;
    shown_face_.reset();
    shown_size_ = -1;
  }

  void put_point(PdfPoint p) {
    put_number(content_, p.x);
    content_ += ' ';
    put_number(content_, p.y);
    content_ += ' ';
  }

  void put_color(Rgb color, std::string_view op) {
    put_number(content_, color.r);
    content_ += ' ';
    put_number(content_, color.g);
    content_ += ' ';
    put_number(content_, color.b);
    content_ += op;
  }

  void use_fill(Rgb color) {
    if (shown_fill_ == color) return;
    put_color(color, " rg\n");
    shown_fill_ = color;
  }
  void use_stroke(Rgb color) {
    if (shown_stroke_ == color) return;
    put_color(color, " RG\n");
    shown_stroke_ = color;
  }
  void use_width(float points) {
    if (shown_width_ == points) return;
    put_number(content_, points);
    content_ += " w\n";
    shown_width_ = points;
  }

  // The document's face for an installed face the layout fell back to, read on first use.
  std::optional<std::size_t> fallback_face(int fallback) {
    if (auto found = fallback_faces_.find(fallback); found != fallback_faces_.end()) return found->second;
    std::optional<DocumentFace> face = detail::installed_face(fallback);
    std::optional<std::size_t> number;
    if (face) {
      face->resource = "F" + std::to_string(faces_.size());
      faces_.push_back(std::move(*face));
      number = faces_.size() - 1;
    }
    fallback_faces_.emplace(fallback, number);
    return number;
  }

  // Texts of one face, size and colour are gathered and go out as one
  // text object when another face, size or colour, a shape or a new page
  // comes: fewer objects, and the order every reader has been given so far.
  void open_batch(std::size_t face_number, float size_pt) {
    if (batch_.open) return;
    DocumentFace& face = faces_[face_number];
    if (face.object == 0) face.object = file_.new_object();
    batch_.open = true;
    batch_.face = face_number;
    batch_.size = size_pt;
    batch_.color = fill_;
    batch_.x = batch_.y = 0;
  }

  void flush_batch() {
    if (!batch_.open) return;
    batch_.open = false;
    if (batch_.body.empty()) return;
    use_fill(batch_.color);
    content_ += "BT\n";
    if (shown_face_ != batch_.face || shown_size_ != batch_.size) {
      content_ += '/';
      content_ += faces_[batch_.face].resource;
      content_ += ' ';
      put_number(content_, batch_.size);
      content_ += " Tf\n";
      shown_face_ = batch_.face;
      shown_size_ = batch_.size;
    }
    content_ += batch_.body;
    content_ += "ET\n";
    batch_.body.clear();
  }

  // A run's place in the batch; its glyphs follow, then `end_run`. Each run
  // moves from the last one's start, in whole thousandths of a point, so the
  // moves add up to exactly where the layout put the run.
  DocumentFace& start_run(std::size_t face_number, float size_pt, double x, double baseline) {
    open_batch(face_number, size_pt);
    const long long at_x = std::llround(x * 1000);
    const long long at_y = std::llround(baseline * 1000);
    detail::put_thousandths(batch_.body, at_x - batch_.x);
    batch_.body += ' ';
    detail::put_thousandths(batch_.body, at_y - batch_.y);
    batch_.body += " Td (";
    batch_.x = at_x;
    batch_.y = at_y;
    return faces_[face_number];
  }
  void end_run() { batch_.body += ") Tj\n"; }

  // Room in the batch for `count` glyphs; `close_glyphs` gives back what was not used.
  char* glyph_room(std::size_t count) {
    const std::size_t used = batch_.body.size();
    batch_.body.resize(used + 4 * count);
    return batch_.body.data() + used;
  }
  void close_glyphs(const char* end) { batch_.body.resize(static_cast<std::size_t>(end - batch_.body.data())); }

  void append_run(std::size_t face_number, float size_pt, double x, double baseline,
                  std::span<const detail::PlacedGlyph> glyphs) {
    DocumentFace& face = start_run(face_number, size_pt, x, baseline);
    char* out = glyph_room(glyphs.size());
    for (const detail::PlacedGlyph& glyph : glyphs) {
      const unsigned number = static_cast<unsigned>(glyph.index & 0xFFFF);
      out = detail::put_glyph(out, number);
      face.note_glyph(number, static_cast<int>(std::lround(glyph.advance * 1000 / size_pt)), glyph.character);
    }
    close_glyphs(out);
    end_run();
  }

  // Most texts are plain ASCII in a face that has every such character:
  // those are set straight from a table, without laying the line out.
  bool show_ascii(const Embedded& own, std::string_view text, float size_pt, double x, double baseline) {
    bool any = false;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80 || !own.ascii[byte].plain) return false;
      any = any || own.ascii[byte].shown;
    }
    if (!any) return true;
    DocumentFace& face = start_run(own.face, size_pt, x, baseline);
    char* out = glyph_room(text.size());
    for (const char c : text) {
      const AsciiGlyph& glyph = own.ascii[static_cast<unsigned char>(c)];
      if (!glyph.shown) continue;
      out = detail::put_glyph(out, glyph.index);
      face.note_glyph(glyph.index, glyph.width, static_cast<char32_t>(c));
    }
    close_glyphs(out);
    end_run();
    return true;
  }

  // A character no face has: an outlined box inside its advance, standing on the baseline, in the fill colour.
  // Drawn at once, outside any text object; the batch goes out later.
  void draw_boxes(double baseline, float size_pt) {
    const double size = size_pt;
    const double line = std::max(size * 0.06, 0.3);
    content_ += "q ";
    put_color(fill_, " RG ");
    put_number(content_, line);
    content_ += " w\n";
    for (const Box& box : boxes_) {
      put_number(content_, box.x + box.advance * 0.15 + line / 2);
      content_ += ' ';
      put_number(content_, baseline + line / 2);
      content_ += ' ';
      put_number(content_, std::max(box.advance * 0.7 - line, 0.0));
      content_ += ' ';
      put_number(content_, size * 0.7 - line);
      content_ += " re S\n";
    }
    content_ += "Q\n";
  }

  // --- the closing objects ---

  void write_closing_objects() {
    std::string body = "<< /Font <<";
    for (const DocumentFace& face : faces_) {
      if (face.object == 0) continue;
      body += " /" + face.resource + " ";
      put_integer(body, face.object);
      body += " 0 R";
    }
    body += " >> >>";
    file_.put_object(kResourcesObject, body);

    body = "<< /Type /Pages /Kids [";
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (i > 0) body += (i % 16 == 0) ? "\n" : " ";
      put_integer(body, pages_[i]);
      body += " 0 R";
    }
    body += "] /Count ";
    put_integer(body, static_cast<long long>(pages_.size()));
    body += " >>";
    file_.put_object(kPagesObject, body);

    file_.put_object(kCatalogObject, "<< /Type /Catalog /Pages 2 0 R >>");

    body = "<< /Title <FEFF";
    for (char32_t c : detail::decode_text(title_)) detail::put_utf16_hex(body, c);
    body += "> /Creator (Tallyhour) /Producer (Tallyhour) >>";
    file_.put_object(kInfoObject, body);

    file_.put_xref_and_trailer(kCatalogObject, kInfoObject);
  }

  std::string title_;
  detail::PdfObjects file_;
  bool saved_ = false;

  std::vector<int> pages_;
  std::size_t page_ = 0;

  std::vector<DocumentFace> faces_;
  std::vector<Embedded> embedded_;  // by PdfFont
  std::map<int, std::optional<std::size_t>> fallback_faces_;

  std::string content_;
  detail::LaidOutLine line_;
  std::vector<Box> boxes_;
  struct OtherRun {
    int fallback;
    std::size_t begin;
    std::size_t end;
  };
  std::vector<OtherRun> others_;
  struct Batch {
    bool open = false;
    std::size_t face = 0;
    float size = 0;
    Rgb color{};
    std::string body;
    long long x = 0;  // where the last run started, in thousandths of a point from the text object's origin
    long long y = 0;
  } batch_;
  Rgb fill_ = kBlack;
  Rgb stroke_ = kBlack;
  float width_ = 1;
  Rgb shown_fill_ = kBlack;
  Rgb shown_stroke_ = kBlack;
  float shown_width_ = 1;
  std::optional<std::size_t> shown_face_;
  float shown_size_ = -1;
};

}  // namespace

std::unique_ptr<PdfCanvas> new_pdf_document(std::string_view title) {
  return std::make_unique<FileCanvas>(title, nullptr);
}

std::unique_ptr<PdfCanvas> new_pdf_stream(std::string_view title, PdfSink sink) {
  return std::make_unique<FileCanvas>(title, std::move(sink));
}

}  // namespace th::exchange
