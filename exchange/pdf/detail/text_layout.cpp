// Line metrics over the embedded faces through FreeType, and right-to-left runs put in drawing order by FriBidi.
#include "exchange/pdf/detail/text_layout.hpp"

#include "records/text/text.hpp"
#include "records/text/utf8.hpp"
#include "store/chosen_file.hpp"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>


namespace th::exchange::detail {
namespace {

FT_Library freetype() {
  // Never closed: the faces made from it live as long as the process.
  static FT_Library library = [] {
    FT_Library made = nullptr;
    if (FT_Init_FreeType(&made) != 0) made = nullptr;
    return made;
  }();
  return library;
}

// The installed faces that stood in for characters the embedded ones lack,
// opened once each and kept for the process, numbered from 1.
class Fallbacks {
 public:
  struct Found {
    int fallback = 0;
    unsigned long index = 0;
    int advance = 0;  // thousandths of an em
  };

  // The first face already in use that has the character, else the one
  // fontconfig puts first for a sans-serif text with it; none when no
  // installed face has it.
  Found find(char32_t character) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      if (Found found = in(i, character); found.fallback != 0) return found;
    }
    if (std::optional<FallbackFile> file = ask_fontconfig(character)) {
      for (std::size_t i = 0; i < faces_.size(); ++i) {
        if (faces_[i].file.path == file->path && faces_[i].file.index == file->index) return in(i, character);
      }
      FT_Face face = nullptr;
      // FreeType opens the name itself, and would wait for ever on a pipe there.
      if (FT_Library library = freetype(); library != nullptr && store::ChosenFile::open(file->path).has_value() &&
                                           FT_New_Face(library, file->path.c_str(), file->index, &face) == 0 &&
                                           face->units_per_EM > 0) {
        faces_.push_back({std::move(*file), face});
        return in(faces_.size() - 1, character);
      }
      if (face != nullptr) FT_Done_Face(face);
    }
    return {};
  }

  FallbackFile file(int fallback) {
    std::lock_guard lock(mutex_);
    if (fallback < 1 || static_cast<std::size_t>(fallback) > faces_.size()) return {};
    return faces_[static_cast<std::size_t>(fallback) - 1].file;
  }

 private:
  struct Face {
    FallbackFile file;
    FT_Face face = nullptr;
  };

  Found in(std::size_t i, char32_t character) const {
    const FT_Face face = faces_[i].face;
    const FT_UInt index = FT_Get_Char_Index(face, character);
    FT_Fixed advance = 0;
    if (index == 0 || FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) != 0) return {};
    return {static_cast<int>(i) + 1, index,
            static_cast<int>(std::lround(static_cast<double>(advance) * 1000.0 / face->units_per_EM))};
  }

  static std::optional<FallbackFile> ask_fontconfig(char32_t character) {
    static FcConfig* config = FcInitLoadConfigAndFonts();  // never destroyed, like the faces
    if (config == nullptr) return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, character);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    std::optional<FallbackFile> chosen;
    for (int i = 0; sorted != nullptr && i < sorted->nfont && !chosen; ++i) {
      FcPattern* font = sorted->fonts[i];
      FcCharSet* has = nullptr;
      FcChar8* path = nullptr;
      FcBool scalable = FcFalse;
      int index = 0;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, character) ||
          FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch ||
          (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable)) {
        continue;
      }
      if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      chosen = FallbackFile{reinterpret_cast<const char*>(path), index};
    }
    if (sorted != nullptr) FcFontSetDestroy(sorted);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return chosen;
  }

  std::mutex mutex_;
  std::vector<Face> faces_;
};

Fallbacks& fallbacks() {
  // Never destroyed: an export still laying out text while the program ends
  // keeps using its faces, which belong to the never-closed library above.
  static auto* made = new Fallbacks;
  return *made;
}

// Characters that draw nothing and take no room: joiners, direction marks,
// variation selectors, tag characters, the byte order mark.
bool invisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0x00AD ||
         (c >= 0xE0000 && c <= 0xE01EF);
}

bool right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// The text in the order it is seen, by the Unicode bidirectional algorithm
// in a left-to-right line (the documents read left to right: a Hebrew name
// followed by figures keeps the figures after it). A text without
// right-to-left letters stays as it is.
std::u32string visual_order(std::u32string text) {
  if (std::none_of(text.begin(), text.end(), right_to_left)) return text;
  std::vector<FriBidiChar> logical(text.begin(), text.end());
  std::vector<FriBidiChar> visual(logical.size() + 1);
  FriBidiParType direction = FRIBIDI_PAR_LTR;
  if (fribidi_log2vis(logical.data(), static_cast<FriBidiStrIndex>(logical.size()), &direction, visual.data(), nullptr,
                      nullptr, nullptr) == 0) {
    return text;
  }
  return std::u32string(visual.begin(), visual.begin() + static_cast<std::ptrdiff_t>(logical.size()));
}

}  // namespace

std::u32string decode_text(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_scalar(text, [&](char32_t c) { out += c; });
  return out;
}

std::string encode_text(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) records::append_utf8(out, c);
  return out;
}

bool has_right_to_left(std::string_view text) {
  // Only multi-byte characters can be right-to-left.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return false;
  const std::u32string decoded = decode_text(text);
  return std::any_of(decoded.begin(), decoded.end(), right_to_left);
}

FallbackFile fallback_face_file(int fallback) { return fallbacks().file(fallback); }

bool continues_cluster(char32_t c) {
  return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x0300 && c <= 0x036F) || (c >= 0x0591 && c <= 0x05C7) ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0020 && c <= 0xE007F);
}

const FaceMetrics& FaceMetrics::of(std::string_view face_bytes) {
  static std::mutex mutex;
  static auto* faces = new std::map<const void*, std::unique_ptr<FaceMetrics>>;  // kept to the end, like the faces
  std::lock_guard lock(mutex);
  auto& slot = (*faces)[face_bytes.data()];
  if (!slot) slot.reset(new FaceMetrics(face_bytes));
  return *slot;
}

FaceMetrics::FaceMetrics(std::string_view face_bytes) {
  FT_Face face = nullptr;
  if (FT_Library library = freetype();
      library == nullptr || FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(face_bytes.data()),
                                               static_cast<FT_Long>(face_bytes.size()), 0, &face) != 0) {
    face = nullptr;
  }
  face_ = face;
  if (face != nullptr && face->units_per_EM > 0) units_per_em_ = face->units_per_EM;
  FT_Fixed advance = 0;
  if (face != nullptr && FT_Get_Advance(face, 0, FT_LOAD_NO_SCALE, &advance) == 0) {
    missing_advance_ = static_cast<int>(advance);
  }
  // A face that cannot be read (never the embedded ones) still measures: every character as a box of half an em.
  if (missing_advance_ <= 0) missing_advance_ = static_cast<int>(units_per_em_ / 2);
  direct_.reserve(kDirect);
  for (char32_t c = 0; c < kDirect; ++c) direct_.push_back(look_up(c, false));
}

FaceMetrics::Glyph FaceMetrics::glyph(char32_t character) const {
  // A character the face lacks asks for an installed face on first use only.
  if (character < direct_.size() && !direct_[character].missing) return direct_[character];
  std::lock_guard lock(mutex_);
  if (auto found = glyphs_.find(character); found != glyphs_.end()) return found->second;
  return glyphs_.emplace(character, look_up(character, true)).first->second;
}

// A PDF gives its glyph widths in thousandths of an em: advances are taken
// at that grain, so a viewer that steps from glyph to glyph by those widths
// puts every glyph where it was meant to go, however long the line.
int FaceMetrics::thousandths(int font_units) const {
  return static_cast<int>(std::lround(font_units * 1000.0 / units_per_em_));
}

FaceMetrics::Glyph FaceMetrics::look_up(char32_t character, bool ask_installed) const {
  Glyph glyph;
  if (character < 0x20 || (character >= 0x7F && character < 0xA0) || invisible(character)) {
    glyph.invisible = true;
  } else {
    auto* face = static_cast<FT_Face>(face_);
    glyph.index = face != nullptr ? FT_Get_Char_Index(face, character) : 0;
    FT_Fixed advance = 0;
    if (glyph.index == 0) {
      const Fallbacks::Found found = ask_installed ? fallbacks().find(character) : Fallbacks::Found{};
      if (found.fallback != 0) {
        glyph.index = found.index;
        glyph.advance = found.advance;
        glyph.fallback = found.fallback;
      } else {
        glyph.missing = true;
        glyph.advance = thousandths(missing_advance_);
      }
    } else if (FT_Get_Advance(face, static_cast<FT_UInt>(glyph.index), FT_LOAD_NO_SCALE, &advance) == 0) {
      glyph.advance = thousandths(static_cast<int>(advance));
    }
  }
  return glyph;
}

double FaceMetrics::width(char32_t character, double size_pt) const {
  return glyph(character).advance * size_pt / 1000;
}

double FaceMetrics::width(std::string_view text, double size_pt) const {
  double units = 0;
  for_each_scalar(text, [&](char32_t c) { units += glyph(c).advance; });
  return units * size_pt / 1000;
}

LaidOutLine FaceMetrics::lay_out(std::string_view text, double size_pt) const {
  LaidOutLine line;
  lay_out(text, size_pt, line);
  return line;
}

void FaceMetrics::lay_out(std::string_view text, double size_pt, LaidOutLine& line) const {
  line.glyphs.clear();
  line.glyphs.reserve(text.size());
  const double scale = size_pt / 1000;
  double x = 0;
  const auto place = [&](char32_t c) {
    const Glyph g = glyph(c);
    if (g.invisible) return;
    const double advance = g.advance * scale;
    line.glyphs.push_back({g.index, x, advance, g.missing, g.fallback, c});
    x += advance;
  };
  // Every character from U+0590 on starts with a byte of 0xD6 or more: a
  // text without one has no right-to-left letter and needs no reordering.
  if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xD6; })) {
    for_each_scalar(text, place);
  } else {
    for (char32_t c : visual_order(decode_text(text))) place(c);
  }
  line.width = x;
}

}  // namespace th::exchange::detail
