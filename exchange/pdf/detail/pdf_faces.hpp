// The faces of a PDF: what their dictionaries say, each cut down to the glyphs the document used, with
// the widths and the map back to the characters those glyphs stand for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/pdf/detail/pdf_objects.hpp"
#include "exchange/pdf/detail/text_layout.hpp"
#include "records/results.hpp"

namespace th::exchange::detail {

// What the font dictionaries say about a face, from its own tables.
struct FaceFacts {
  std::string postscript_name = "Font";  // only the characters a PDF name holds as they are
  double units_per_em = 1000;
  long bbox[4] = {0, 0, 1000, 1000};  // thousandths of an em, as are the three below
  long ascent = 800;
  long descent = -200;
  long cap_height = 700;
  bool has_cff = false;
};
// Nothing when FreeType cannot read the face.
std::optional<FaceFacts> face_facts(std::string_view bytes, int index);

// The face cut down to the glyphs used, their numbers kept (so the content
// streams' numbers still name them); the whole face if it cannot be cut.
std::string subset_face(std::string_view bytes, int index, const std::vector<unsigned>& glyphs);

// The six capital letters before a subset's name, the same for the same glyphs and salt.
std::string subset_tag(const std::vector<unsigned>& glyphs, int salt);

// One face as this document uses it.
struct DocumentFace {
  std::string_view constant;         // the program's faces: their constant bytes
  std::optional<std::string> owned;  // an installed face: read from its file
  FallbackFile file;
  std::string resource;     // the name the content streams use
  int object = 0;           // its Type0 font; 0 until a glyph of it is drawn
  std::vector<int> widths;  // per glyph number, thousandths of an em; -1 when unused
  std::vector<char32_t> characters;

  std::string_view bytes() const { return owned ? std::string_view(*owned) : constant; }

  // A glyph drawn, noted with its width and character for the dictionaries; the first one noted holds.
  void note_glyph(unsigned number, int width, char32_t character) {
    if (number >= widths.size()) {
      widths.resize(number + 1, -1);
      characters.resize(number + 1, 0);
    }
    if (widths[number] < 0) {
      widths[number] = width;
      characters[number] = character;
    }
  }
};

// The installed face the layout's `fallback` names, read from its file;
// nothing when it cannot be read or is no face. Its resource is left to the caller.
std::optional<DocumentFace> installed_face(int fallback);

// Runs of consecutive glyph numbers with their widths: "first [w w w] ".
void put_widths(std::string& out, const std::vector<int>& widths);
// The ToUnicode CMap of the glyphs used that stand for a character.
std::string to_unicode(const DocumentFace& face);

// The face's Type0 font at `face.object`, with its descendant font, descriptor,
// subset face file and ToUnicode map; `salt` tells the subset tags of faces apart.
Status put_face(PdfObjects& file, const DocumentFace& face, int salt);

}  // namespace th::exchange::detail
