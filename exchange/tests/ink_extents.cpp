// Text drawn by cairo onto a recording surface, for measuring the ink the PDF's glyphs cover.
#include "exchange/tests/ink_extents.hpp"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "exchange/pdf/detail/text_layout.hpp"
#include "records/base/error.hpp"
#include "records/results.hpp"

namespace th::exchange::testing {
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

}  // namespace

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
  place_line(cr, detail::FaceMetrics::of(face_bytes).lay_out(text, size_pt), 0, 0, size_pt, glyphs, others);
  if (!glyphs.empty()) cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  if (!others.empty()) (void)show_fallback_glyphs(cr, others);
  context.reset();
  double x = 0, y = 0, width = 0, height = 0;
  cairo_recording_surface_ink_extents(surface.get(), &x, &y, &width, &height);
  if (width <= 0 || height <= 0) return ink;
  return {x / kScale, y / kScale, (x + width) / kScale, (y + height) / kScale, false};
}

}  // namespace th::exchange::testing
