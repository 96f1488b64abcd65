// Text measured with the embedded faces themselves: glyphs and advances of a line, in the order they are drawn.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "records/text/utf8.hpp"

namespace th::exchange::detail {

// One glyph of a line, at its place from the line's start, in points.
struct PlacedGlyph {
  unsigned long index = 0;  // the face's glyph; not drawn when `missing`
  double x = 0;
  double advance = 0;
  bool missing = false;    // no face has the character: drawn as a box as wide as `advance`
  int fallback = 0;        // 0: the line's own face; else the installed face `fallback_face_file` names
  char32_t character = 0;  // what the glyph stands for, so the text reads back from the PDF
};

// An installed face fontconfig found for characters the embedded faces lack.
struct FallbackFile {
  std::string path;
  int index = 0;  // the face within the file
};
// The file of a fallback face numbered by `PlacedGlyph::fallback` (1 and on).
FallbackFile fallback_face_file(int fallback);

// A line in drawing order: right-to-left runs already turned round.
struct LaidOutLine {
  std::vector<PlacedGlyph> glyphs;
  double width = 0;  // points
};

// The metrics of one TrueType face as the PDF draws it: the face's own
// advances, no kerning, no hinting, so a width measured here is the width
// the glyphs take on the page. Characters the face lacks take the width of
// its missing-glyph box each, unless an installed face has them (found
// through fontconfig): then they are measured, and drawn, in that face; joiners and other invisible format characters
// take none.
class FaceMetrics {
 public:
  // One per face, made on first use and kept for the process (the bytes are
  // the program's own constants).
  static const FaceMetrics& of(std::string_view face_bytes);

  // Widths in points at `size_pt`. Line breaks and other control characters
  // take no width; callers split lines before.
  double width(std::string_view text, double size_pt) const;
  double width(char32_t character, double size_pt) const;
  LaidOutLine lay_out(std::string_view text, double size_pt) const;
  // The same into `line`, whose room is kept from one line to the next.
  void lay_out(std::string_view text, double size_pt, LaidOutLine& line) const;

  FaceMetrics(const FaceMetrics&) = delete;
  FaceMetrics& operator=(const FaceMetrics&) = delete;

 private:
  struct Glyph {
    unsigned long index = 0;
    int advance = 0;  // thousandths of an em
    bool missing = false;
    bool invisible = false;
    int fallback = 0;
  };
  explicit FaceMetrics(std::string_view face_bytes);
  Glyph glyph(char32_t character) const;

  Glyph look_up(char32_t character, bool ask_installed) const;
  int thousandths(int font_units) const;

  // Latin and Cyrillic, the texts this program mostly draws, are read once
  // when the face is made and then found without a lock (those the face
  // lacks are looked for among the installed faces when first drawn).
  static constexpr char32_t kDirect = 0x500;

  void* face_ = nullptr;  // FT_Face, kept out of this header
  double units_per_em_ = 2048;
  int missing_advance_ = 0;
  mutable std::mutex mutex_;
  std::vector<Glyph> direct_;
  mutable std::map<char32_t, Glyph> glyphs_;
};

using records::for_each_scalar;

// The scalar values of a text (invalid UTF-8 replaced).
std::u32string decode_text(std::string_view text);
std::string encode_text(std::u32string_view text);

// True when the text holds a right-to-left letter (Hebrew, Arabic, ...).
bool has_right_to_left(std::string_view text);

// True for a character that belongs to the one before it (a joiner, a
// variation selector, a combining mark), so a word is never cut before it;
// nor after a zero-width joiner.
bool continues_cluster(char32_t character);

}  // namespace th::exchange::detail
