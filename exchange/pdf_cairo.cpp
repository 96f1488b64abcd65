// The real PDF canvas: cairo's PDF surface writing into memory, faces loaded from bytes through FreeType.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "exchange/detail/c_locale.hpp"
#include "exchange/detail/text_layout.hpp"
#include "exchange/pdf.hpp"
#include "records/json.hpp"

namespace th::exchange {
namespace {

struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using ContextPtr = std::unique_ptr<cairo_t, ContextFree>;

std::string freetype_text(FT_Error error) {
  if (const char* text = FT_Error_String(error)) return text;
  return "FreeType error " + std::to_string(error);
}

// cairo keeps font faces alive in its own caches after a document is done
// with them, so a face may not die with its document. The faces (two in
// practice, over static bytes) are therefore made once and kept for the
// process, with the FreeType library they came from.
class FaceCache {
 public:
  Result<cairo_font_face_t*> face(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    const Key key{bytes.data(), bytes.size()};
    if (auto found = faces_.find(key); found != faces_.end()) return found->second;
    if (library_ == nullptr) {
      if (FT_Error error = FT_Init_FreeType(&library_)) {
        library_ = nullptr;
        return fail(Error::of_kind(ErrorKind::export_font, "pdf font: " + freetype_text(error)));
      }
    }
    FT_Face ft_face = nullptr;
    if (FT_Error error = FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                            static_cast<FT_Long>(bytes.size()), 0, &ft_face)) {
      return fail(Error::of_kind(ErrorKind::export_font, "pdf font: " + freetype_text(error)));
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
    if (cairo_status_t status = cairo_font_face_status(face); status != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(face);
      FT_Done_Face(ft_face);
      return fail(Error::of_kind(ErrorKind::export_font, std::string("pdf font: ") + cairo_status_to_string(status)));
    }
    faces_.emplace(key, face);
    return face;
  }

  // The installed face that stands in for characters the embedded ones lack.
  Result<cairo_font_face_t*> fallback(int number) {
    const detail::FallbackFile file = detail::fallback_face_file(number);
    std::lock_guard lock(mutex_);
    if (auto found = fallbacks_.find(number); found != fallbacks_.end()) return found->second;
    if (library_ == nullptr) {
      if (FT_Error error = FT_Init_FreeType(&library_)) {
        library_ = nullptr;
        return fail(Error::of_kind(ErrorKind::export_font, "pdf font: " + freetype_text(error)));
      }
    }
    FT_Face ft_face = nullptr;
    if (FT_Error error = FT_New_Face(library_, file.path.c_str(), file.index, &ft_face)) {
      return fail(Error::of_kind(ErrorKind::export_font, "pdf font: " + file.path + ": " + freetype_text(error)));
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
    if (cairo_status_t status = cairo_font_face_status(face); status != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(face);
      FT_Done_Face(ft_face);
      return fail(Error::of_kind(ErrorKind::export_font, std::string("pdf font: ") + cairo_status_to_string(status)));
    }
    fallbacks_.emplace(number, face);
    return face;
  }

 private:
  using Key = std::pair<const void*, std::size_t>;
  std::mutex mutex_;
  FT_Library library_ = nullptr;
  std::map<Key, cairo_font_face_t*> faces_;
  std::map<int, cairo_font_face_t*> fallbacks_;
};

FaceCache& face_cache() {
  static FaceCache* cache = new FaceCache;  // never destroyed: cairo may still hold the faces at exit
  return *cache;
}

// Where cairo's bytes go: the text kept in memory, or the sink with the first failure it gave.
struct Output {
  std::string bytes;
  PdfSink sink;
  std::optional<Error> failure;
};

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* output = static_cast<Output*>(closure);
  try {
    const std::string_view piece(reinterpret_cast<const char*>(data), length);
    if (!output->sink) {
      output->bytes.append(piece);
      return CAIRO_STATUS_SUCCESS;
    }
    if (output->failure) return CAIRO_STATUS_WRITE_ERROR;
    if (Status written = output->sink(piece); !written) {
      output->failure = std::move(written).error();
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
}

// Glyph advances as the face gives them, not rounded to whole points: the
// PDF's own widths are the face's, and cairo steps from glyph to glyph by its
// own advances, so rounded ones would drift from where the layout put them.
void unhinted(cairo_t* cr) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

// A character the face lacks: an outlined box inside its advance, standing
// on the baseline, in the current source colour. Coordinates in points, y down.
void draw_missing_box(cairo_t* cr, double x, double baseline, double advance, double size) {
  const double line = std::max(size * 0.06, 0.3);
  cairo_save(cr);
  cairo_set_line_width(cr, line);
  cairo_rectangle(cr, x + advance * 0.15 + line / 2, baseline - size * 0.7 + line / 2,
                  std::max(advance * 0.7 - line, 0.0), size * 0.7 - line);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Glyphs of installed faces, each with the number of its face.
using FallbackGlyphs = std::vector<std::pair<int, cairo_glyph_t>>;

// The glyphs of a laid out line into `glyphs` (the line's own face) and
// `others` (installed faces), boxes drawn at once.
void place_line(cairo_t* cr, const detail::LaidOutLine& line, double x, double baseline, double size,
                std::vector<cairo_glyph_t>& glyphs, FallbackGlyphs& others) {
  for (const detail::PlacedGlyph& glyph : line.glyphs) {
    if (glyph.missing) {
      draw_missing_box(cr, x + glyph.x, baseline, glyph.advance, size);
    } else if (glyph.fallback != 0) {
      others.push_back({glyph.fallback, {glyph.index, x + glyph.x, baseline}});
    } else {
      glyphs.push_back({glyph.index, x + glyph.x, baseline});
    }
  }
}

// Draws the glyphs of installed faces, one call per face, at the current
// size and source; leaves the last of their faces set.
Status show_fallback_glyphs(cairo_t* cr, FallbackGlyphs& others) {
  std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<cairo_glyph_t> run;
  for (std::size_t at = 0; at < others.size();) {
    const int number = others[at].first;
    run.clear();
    for (; at < others.size() && others[at].first == number; ++at) run.push_back(others[at].second);
    cairo_font_face_t* face = TH_TRY(face_cache().fallback(number));
    cairo_set_font_face(cr, face);
    cairo_show_glyphs(cr, run.data(), static_cast<int>(run.size()));
  }
  others.clear();
  return {};
}

class CairoCanvas final : public PdfCanvas {
 public:
  CairoCanvas(std::string_view title, PdfSink sink) {
    output_ = std::make_unique<Output>();
    output_->sink = std::move(sink);
    surface_.reset(cairo_pdf_surface_create_for_stream(&append_bytes, output_.get(), kPageWidthPt, kPageHeightPt));
    const std::string valid_title = json::valid_utf8(title);
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, valid_title.c_str());
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "Tallyhour");
    context_.reset(cairo_create(surface_.get()));
    unhinted(context_.get());
    reset_page_state();
  }

  Result<PdfFont> embed_font(std::string_view face_bytes) override {
    cairo_font_face_t* face = TH_TRY(face_cache().face(face_bytes));
    faces_.push_back(face);
    face_bytes_.push_back(face_bytes);
    return static_cast<PdfFont>(faces_.size() - 1);
  }

  std::size_t add_page() override {
    flush();
    cairo_show_page(context_.get());
    reset_page_state();
    return ++page_;
  }

  void text(std::string_view text, PdfFont font, float size_pt, float x_mm, float y_mm) override {
    if (font < 0 || static_cast<std::size_t>(font) >= faces_.size()) return;
    if (batch_.open && (font != batch_.font || size_pt != batch_.size || !(fill_ == batch_.color))) flush();
    cairo_t* cr = context_.get();
    if (font != current_font_) {
      cairo_set_font_face(cr, faces_[static_cast<std::size_t>(font)]);
      current_font_ = font;
      current_size_ = -1;
    }
    if (size_pt != current_size_) {
      cairo_set_font_size(cr, size_pt);
      current_size_ = size_pt;
    }
    const detail::LaidOutLine line =
        detail::FaceMetrics::of(face_bytes_[static_cast<std::size_t>(font)]).lay_out(text, size_pt);
    if (line.glyphs.empty()) return;
    if (std::any_of(line.glyphs.begin(), line.glyphs.end(), [](const auto& g) { return g.missing; })) use_source(fill_);
    place_line(cr, line, x_mm * kPointsPerMm, (kPageHeightMm - y_mm) * kPointsPerMm, size_pt, batch_.glyphs, others_);
    batch_.font = font;
    batch_.size = size_pt;
    batch_.color = fill_;
    batch_.open = true;
    if (others_.empty()) return;
    // The batch goes out in its own face before the installed faces take the context.
    flush();
    use_source(fill_);
    // A face that cannot be opened leaves those characters out rather than the page.
    if (!show_fallback_glyphs(cr, others_)) others_.clear();
    cairo_set_font_face(cr, faces_[static_cast<std::size_t>(font)]);
  }

  void set_fill(Rgb color) override { fill_ = color; }
  void set_stroke(Rgb color) override { stroke_ = color; }
  void set_line_width(float points) override { cairo_set_line_width(context_.get(), points); }

  void line(PdfPoint from, PdfPoint to) override {
    flush();
    cairo_t* cr = context_.get();
    use_source(stroke_);
    cairo_move_to(cr, from.x, kPageHeightPt - from.y);
    cairo_line_to(cr, to.x, kPageHeightPt - to.y);
    cairo_stroke(cr);
  }

  void rect(PdfPoint lower_left, PdfPoint upper_right) override {
    flush();
    cairo_t* cr = context_.get();
    use_source(fill_);
    cairo_rectangle(cr, lower_left.x, kPageHeightPt - upper_right.y, upper_right.x - lower_left.x,
                    upper_right.y - lower_left.y);
    cairo_fill(cr);
  }

  void polygon(std::span<const PdfPoint> ring) override {
    if (ring.empty()) return;
    flush();
    cairo_t* cr = context_.get();
    use_source(fill_);
    cairo_move_to(cr, ring.front().x, kPageHeightPt - ring.front().y);
    for (const PdfPoint& p : ring.subspan(1)) cairo_line_to(cr, p.x, kPageHeightPt - p.y);
    cairo_close_path(cr);
    cairo_fill(cr);
  }

  Result<std::string> save() override {
    flush();
    if (cairo_status_t status = cairo_status(context_.get()); status != CAIRO_STATUS_SUCCESS) {
      return fail(Error::of_kind(ErrorKind::save_failed, std::string("pdf save: ") + cairo_status_to_string(status)));
    }
    context_.reset();
    cairo_surface_finish(surface_.get());
    // A file that could not be written says why, as any other file would.
    if (output_->failure) return fail(std::move(*output_->failure));
    if (cairo_status_t status = cairo_surface_status(surface_.get()); status != CAIRO_STATUS_SUCCESS) {
      return fail(Error::of_kind(ErrorKind::save_failed, std::string("pdf save: ") + cairo_status_to_string(status)));
    }
    return std::move(output_->bytes);
  }

 private:
  void reset_page_state() {
    fill_ = stroke_ = kBlack;
    source_.reset();
    cairo_set_line_width(context_.get(), 1);
    cairo_set_fill_rule(context_.get(), CAIRO_FILL_RULE_WINDING);
  }

  // Texts of one font, size and colour go out as one run of positioned
  // glyphs: cairo's cost is per call far more than per glyph, and a row's
  // cells are drawn with one call instead of one each.
  void flush() {
    if (!batch_.open) return;
    batch_.open = false;
    if (batch_.glyphs.empty()) return;
    use_source(batch_.color);
    // The text's Unicode goes into the PDF from the face's own character map.
    cairo_show_glyphs(context_.get(), batch_.glyphs.data(), static_cast<int>(batch_.glyphs.size()));
    batch_.glyphs.clear();
  }

  // cairo has one source for fills, lines and text; it is changed only when needed.
  void use_source(Rgb color) {
    if (source_ && *source_ == color) return;
    cairo_set_source_rgb(context_.get(), color.r, color.g, color.b);
    source_ = color;
  }

  // The numbers of the PDF are printed by cairo with printf-like code.
  detail::ScopedCLocale c_numbers_;
  std::unique_ptr<Output> output_;
  SurfacePtr surface_;
  ContextPtr context_;
  std::vector<cairo_font_face_t*> faces_;
  std::vector<std::string_view> face_bytes_;
  FallbackGlyphs others_;
  std::size_t page_ = 0;
  Rgb fill_ = kBlack;
  Rgb stroke_ = kBlack;
  std::optional<Rgb> source_;
  PdfFont current_font_ = -1;
  float current_size_ = -1;
  struct Batch {
    bool open = false;
    PdfFont font = -1;
    float size = 0;
    Rgb color{};
    std::vector<cairo_glyph_t> glyphs;
  } batch_;
};

}  // namespace

std::unique_ptr<PdfCanvas> new_pdf_document(std::string_view title) {
  return std::make_unique<CairoCanvas>(title, nullptr);
}

std::unique_ptr<PdfCanvas> new_pdf_stream(std::string_view title, PdfSink sink) {
  return std::make_unique<CairoCanvas>(title, std::move(sink));
}

namespace detail {

InkExtents text_ink_extents(std::string_view face_bytes, std::string_view text, double size_pt) {
  InkExtents ink;
  auto face = face_cache().face(face_bytes);
  if (!face) return ink;
  SurfacePtr surface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
  ContextPtr context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  // The surface gives its extents in whole device units: drawn 64 times
  // larger, they are exact to a 64th of a point.
  constexpr double kScale = 64;
  cairo_scale(cr, kScale, kScale);
  unhinted(cr);
  cairo_set_font_face(cr, *face);
  cairo_set_font_size(cr, size_pt);
  cairo_set_source_rgb(cr, 0, 0, 0);
  std::vector<cairo_glyph_t> glyphs;
  FallbackGlyphs others;
  place_line(cr, FaceMetrics::of(face_bytes).lay_out(text, size_pt), 0, 0, size_pt, glyphs, others);
  if (!glyphs.empty()) cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  if (!others.empty()) (void)show_fallback_glyphs(cr, others);
  context.reset();
  double x = 0, y = 0, width = 0, height = 0;
  cairo_recording_surface_ink_extents(surface.get(), &x, &y, &width, &height);
  if (width <= 0 || height <= 0) return ink;
  return {x / kScale, y / kScale, (x + width) / kScale, (y + height) / kScale, false};
}

}  // namespace detail

}  // namespace th::exchange
