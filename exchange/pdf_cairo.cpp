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

 private:
  using Key = std::pair<const void*, std::size_t>;
  std::mutex mutex_;
  FT_Library library_ = nullptr;
  std::map<Key, cairo_font_face_t*> faces_;
};

FaceCache& face_cache() {
  static FaceCache* cache = new FaceCache;  // never destroyed: cairo may still hold the faces at exit
  return *cache;
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
}

// The scalar value at `at` of a valid UTF-8 text; `at` moves past it.
char32_t decode_utf8(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  if (at + extra >= text.size()) extra = 0;  // cannot happen after valid_utf8; read the byte alone
  char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
  for (std::size_t i = 1; i <= extra; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
  at += extra + 1;
  return value;
}

// Characters to glyphs without kerning, as cairo's own text call maps them,
// but looked up once per character instead of once per drawing: a long
// export draws the same few hundred characters millions of times.
class GlyphTable {
 public:
  struct Glyph {
    unsigned long index = 0;
    double advance = 0;
  };

  explicit GlyphTable(cairo_scaled_font_t* font) : font_(cairo_scaled_font_reference(font)) {}
  ~GlyphTable() { cairo_scaled_font_destroy(font_); }
  GlyphTable(const GlyphTable&) = delete;
  GlyphTable& operator=(const GlyphTable&) = delete;

  Glyph glyph(char32_t character) {
    if (character < kDirect) {
      if (!known_[character]) {
        direct_[character] = look_up(character);
        known_[character] = true;
      }
      return direct_[character];
    }
    auto found = others_.find(character);
    if (found == others_.end()) found = others_.emplace(character, look_up(character)).first;
    return found->second;
  }

 private:
  // Latin and Cyrillic, the texts this program mostly draws.
  static constexpr char32_t kDirect = 0x500;

  Glyph look_up(char32_t character) {
    Glyph glyph;
    if (FT_Face face = cairo_ft_scaled_font_lock_face(font_)) {
      glyph.index = FT_Get_Char_Index(face, character);
      cairo_ft_scaled_font_unlock_face(font_);
    }
    cairo_glyph_t probe{glyph.index, 0, 0};
    cairo_text_extents_t extents{};
    cairo_scaled_font_glyph_extents(font_, &probe, 1, &extents);
    glyph.advance = extents.x_advance;
    return glyph;
  }

  cairo_scaled_font_t* font_;
  std::array<Glyph, kDirect> direct_{};
  std::array<bool, kDirect> known_{};
  std::map<char32_t, Glyph> others_;
};

class CairoCanvas final : public PdfCanvas {
 public:
  explicit CairoCanvas(std::string_view title) {
    bytes_ = std::make_unique<std::string>();
    surface_.reset(cairo_pdf_surface_create_for_stream(&append_bytes, bytes_.get(), kPageWidthPt, kPageHeightPt));
    const std::string valid_title = json::valid_utf8(title);
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, valid_title.c_str());
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "Tallyhour");
    context_.reset(cairo_create(surface_.get()));
    reset_page_state();
  }

  Result<PdfFont> embed_font(std::string_view face_bytes) override {
    cairo_font_face_t* face = TH_TRY(face_cache().face(face_bytes));
    faces_.push_back(face);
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
    // cairo refuses a text that is not UTF-8 and then stops drawing
    // altogether; a NUL would end the text early and is dropped.
    const bool plain =
        std::all_of(text.begin(), text.end(), [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; });
    std::string cleaned;
    if (!plain) {
      cleaned = json::valid_utf8(text);
      std::erase(cleaned, '\0');
      text = cleaned;
    }
    if (text.empty()) return;

    GlyphTable& table = glyph_table(font, size_pt);
    double x = x_mm * kPointsPerMm;
    const double y = (kPageHeightMm - y_mm) * kPointsPerMm;
    for (std::size_t at = 0; at < text.size();) {
      const GlyphTable::Glyph glyph = table.glyph(decode_utf8(text, at));
      batch_.glyphs.push_back({glyph.index, x, y});
      x += glyph.advance;
    }
    batch_.font = font;
    batch_.size = size_pt;
    batch_.color = fill_;
    batch_.open = true;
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
    if (cairo_status_t status = cairo_surface_status(surface_.get()); status != CAIRO_STATUS_SUCCESS) {
      return fail(Error::of_kind(ErrorKind::save_failed, std::string("pdf save: ") + cairo_status_to_string(status)));
    }
    return std::move(*bytes_);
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
  std::unique_ptr<std::string> bytes_;
  SurfacePtr surface_;
  ContextPtr context_;
  std::vector<cairo_font_face_t*> faces_;
  std::size_t page_ = 0;
  Rgb fill_ = kBlack;
  Rgb stroke_ = kBlack;
  std::optional<Rgb> source_;
  PdfFont current_font_ = -1;
  float current_size_ = -1;
  // The glyph and advance of each character of one font at one size.
  GlyphTable& glyph_table(PdfFont font, float size) {
    const std::pair<PdfFont, float> key{font, size};
    auto found = tables_.find(key);
    if (found == tables_.end()) {
      found = tables_.emplace(key, std::make_unique<GlyphTable>(cairo_get_scaled_font(context_.get()))).first;
    }
    return *found->second;
  }

  struct Batch {
    bool open = false;
    PdfFont font = -1;
    float size = 0;
    Rgb color{};
    std::vector<cairo_glyph_t> glyphs;
  } batch_;
  std::map<std::pair<PdfFont, float>, std::unique_ptr<GlyphTable>> tables_;
};

}  // namespace

std::unique_ptr<PdfCanvas> new_pdf_document(std::string_view title) { return std::make_unique<CairoCanvas>(title); }

}  // namespace th::exchange
