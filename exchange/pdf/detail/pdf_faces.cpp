// The PDF's faces: facts read through FreeType, subsets cut by HarfBuzz, the font dictionaries and ToUnicode maps.
#include "exchange/pdf/detail/pdf_faces.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "store/chosen_file.hpp"

namespace th::exchange::detail {
namespace {

// The largest installed faces (whole CJK collections) are a few tens of
// megabytes; a file far past that is no face to embed.
constexpr std::uint64_t kMaxFontFileBytes = 256ull * 1024 * 1024;

// Faces are written once per document and gain from the effort.
constexpr int kFaceLevel = 9;

struct HbBlobFree {
  void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct HbFaceFree {
  void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
using HbBlobPtr = std::unique_ptr<hb_blob_t, HbBlobFree>;
using HbFacePtr = std::unique_ptr<hb_face_t, HbFaceFree>;

}  // namespace

std::optional<FaceFacts> face_facts(std::string_view bytes, int index) {
  // FreeType asks that making and closing faces on one library be kept to one thread at a time, so
  // the lock is held for the whole call. It also covers the first use, which makes the library.
  static std::mutex mutex;
  static FT_Library library = nullptr;  // kept for the process, as the layout's own
  std::lock_guard lock(mutex);
  if (library == nullptr && FT_Init_FreeType(&library) != 0) {
    // Left null so that the next call tries again.
    library = nullptr;
    return std::nullopt;
  }
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                         index, &face) != 0) {
    return std::nullopt;
  }
  FaceFacts facts;
  if (const char* name = FT_Get_Postscript_Name(face)) {
    // The default "Font" goes first, or the face's own name would be appended to it. It comes back
    // below when no character of the name passes.
    facts.postscript_name.clear();
    // A PDF name holds only regular characters.
    for (const char* p = name; *p != '\0'; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      // Spaces, control and non-ASCII bytes, the PDF delimiters and '#' are dropped, so "My
      // Font(1)" becomes "MyFont1".
      if (c > 0x20 && c < 0x7F && std::string_view("()<>[]{}/%#").find(*p) == std::string_view::npos) {
        facts.postscript_name += *p;
      }
    }
    if (facts.postscript_name.empty()) facts.postscript_name = "Font";
  }
  // A face that reports no em size keeps the default of 1000, so the division below never meets a
  // zero.
  if (face->units_per_EM > 0) facts.units_per_em = face->units_per_EM;
  // Font units to thousandths of an em: with 2048 units to the em, 1901 becomes 928.
  const auto thousandths = [&](long units) { return std::lround(units * 1000.0 / facts.units_per_em); };
  facts.bbox[0] = thousandths(face->bbox.xMin);
  facts.bbox[1] = thousandths(face->bbox.yMin);
  facts.bbox[2] = thousandths(face->bbox.xMax);
  facts.bbox[3] = thousandths(face->bbox.yMax);
  facts.ascent = thousandths(face->ascender);
  facts.descent = thousandths(face->descender);
  // The ascent stands in for the capitals' height, which is not read from the face.
  facts.cap_height = facts.ascent;
  FT_ULong length = 0;
  // Without a buffer and with a length of 0, FreeType only reports how long the table is. A face
  // with a "CFF " table is embedded under other dictionary keys in put_face.
  facts.has_cff = FT_Load_Sfnt_Table(face, FT_MAKE_TAG('C', 'F', 'F', ' '), 0, nullptr, &length) == 0 && length > 0;
  FT_Done_Face(face);
  return facts;
}

std::string subset_face(std::string_view bytes, int index, const std::vector<unsigned>& glyphs) {
  // The blob points at the caller's bytes without copying them, so they must stay in place until
  // this function returns.
  HbBlobPtr blob(
      hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  HbFacePtr face(hb_face_create(blob.get(), static_cast<unsigned>(index)));
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (input == nullptr) return std::string(bytes);
  hb_set_t* keep = hb_subset_input_glyph_set(input);
  for (unsigned glyph : glyphs) hb_set_add(keep, glyph);
  // Without this flag HarfBuzz would number the kept glyphs afresh from 0. The widths, the
  // ToUnicode map and the identity mapping in put_face all rely on glyph 900 still being 900.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
  HbFacePtr cut(hb_subset_or_fail(face.get(), input));
  hb_subset_input_destroy(input);
  if (!cut) return std::string(bytes);
  // This takes a reference of its own, given back by the pointer. The data belongs to the blob,
  // which is why the result is copied into a string.
  HbBlobPtr cut_bytes(hb_face_reference_blob(cut.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(cut_bytes.get(), &length);
  if (data == nullptr || length == 0) return std::string(bytes);
  return std::string(data, length);
}

std::string subset_tag(const std::vector<unsigned>& glyphs, int salt) {
  std::uint64_t hash = 14695981039346656037ull ^ static_cast<std::uint64_t>(salt);
  // The order of the glyphs counts as well as their numbers; put_face passes them ascending, so
  // equal sets give equal tags.
  for (unsigned glyph : glyphs) hash = (hash ^ glyph) * 1099511628211ull;
  std::string tag;
  // Six digits in base 26, the lowest first: a hash of 27 gives "BBAAAA".
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + hash % 26);
    hash /= 26;
  }
  return tag;
}

std::optional<DocumentFace> installed_face(int fallback) {
  DocumentFace face;
  face.file = fallback_face_file(fallback);
  // A name fontconfig found may stand for a pipe by now; such a face is left out, never waited on.
  Result<store::ChosenFile> file = store::ChosenFile::open(face.file.path);
  if (!file) return std::nullopt;
  Result<std::string> bytes = file->read_all(kMaxFontFileBytes);
  // The facts are read here only to prove that FreeType accepts the bytes; put_face reads them
  // again when it writes the face.
  if (!bytes || !face_facts(*bytes, face.file.index)) return std::nullopt;
  face.owned = std::move(*bytes);
  return face;
}

// Widths of {-1, 600, 610, -1, 500} come out as "1 [600 610] 4 [500] ". The outer loop has no step
// of its own: either the skip or the inner loop moves `g` on.
void put_widths(std::string& out, const std::vector<int>& widths) {
  for (std::size_t g = 0; g < widths.size();) {
    if (widths[g] < 0) {
      ++g;
      continue;
    }
    put_integer(out, static_cast<long long>(g));
    out += " [";
    for (bool first = true; g < widths.size() && widths[g] >= 0; ++g, first = false) {
      if (!first) out += ' ';
      put_integer(out, widths[g]);
    }
    out += "] ";
  }
}

std::string to_unicode(const DocumentFace& face) {
  std::vector<unsigned> mapped;
  for (std::size_t g = 0; g < face.characters.size(); ++g) {
    // A glyph noted with character 0 stands for no text and gets no entry. Both vectors are the
    // same length, as note_glyph grows them together.
    if (face.widths[g] >= 0 && face.characters[g] != 0) mapped.push_back(static_cast<unsigned>(g));
  }
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // A block holds at most a hundred entries.
  for (std::size_t at = 0; at < mapped.size(); at += 100) {
    // With 250 mapped glyphs the blocks hold 100, 100 and 50 entries, each block announcing its
    // own count.
    const std::size_t count = std::min<std::size_t>(100, mapped.size() - at);
    put_integer(out, static_cast<long long>(count));
    out += " beginbfchar\n";
    for (std::size_t k = at; k < at + count; ++k) {
      out += '<';
      // The code on the left is the glyph number itself, since the content streams write glyph
      // numbers under Identity-H.
      put_hex4(out, mapped[k]);
      out += "> <";
      put_utf16_hex(out, face.characters[mapped[k]]);
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

// The objects are written from the inside out, so that each one can name the numbers of those
// before it: face file, descriptor, descendant font, ToUnicode map, then the Type0 font. That last
// one goes to `face.object`, which must already have been numbered in `file`, because the pages
// refer to it by that number.
Status put_face(PdfObjects& file, const DocumentFace& face, int salt) {
  const std::optional<FaceFacts> facts = face_facts(face.bytes(), face.file.index);
  if (!facts) return fail(pdf_save_error("a face could not be read"));
  std::vector<unsigned> used;
  for (std::size_t g = 0; g < face.widths.size(); ++g) {
    if (face.widths[g] >= 0) used.push_back(static_cast<unsigned>(g));
  }
  // The same tagged name goes into the descriptor and both font dictionaries, which have to agree
  // on it.
  const std::string name = subset_tag(used, salt) + "+" + facts->postscript_name;
  const std::string cut = subset_face(face.bytes(), face.file.index, used);
  const std::string packed = TH_TRY(deflated(cut, kFaceLevel));

  const int face_file = file.new_object();
  std::string extra;
  if (facts->has_cff) {
    extra = " /Subtype /OpenType";
  } else {
    extra = " /Length1 ";
    // Length1 is the size of the font program before packing, so it comes from `cut`; put_stream
    // adds the packed size as Length.
    put_integer(extra, static_cast<long long>(cut.size()));
  }
  file.put_stream(face_file, extra, packed);

  const int descriptor = file.new_object();
  std::string body = "<< /Type /FontDescriptor /FontName /" + name + " /Flags 4 /FontBBox [";
  for (int k = 0; k < 4; ++k) {
    put_integer(body, facts->bbox[k]);
    body += k < 3 ? " " : "]";
  }
  body += " /ItalicAngle 0 /Ascent ";
  put_integer(body, facts->ascent);
  body += " /Descent ";
  put_integer(body, facts->descent);
  body += " /CapHeight ";
  put_integer(body, facts->cap_height);
  body += " /StemV 80 ";
  // The key has to match the stream written above: FontFile3 goes with the OpenType subtype,
  // FontFile2 with a TrueType program and its Length1.
  body += facts->has_cff ? "/FontFile3 " : "/FontFile2 ";
  put_integer(body, face_file);
  body += " 0 R >>";
  file.put_object(descriptor, body);

  const int cid_font = file.new_object();
  body = "<< /Type /Font /Subtype /";
  body += facts->has_cff ? "CIDFontType0" : "CIDFontType2";
  body += " /BaseFont /" + name +
          " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ";
  put_integer(body, descriptor);
  body += " 0 R /W [";
  put_widths(body, face.widths);
  body += "]";
  // This key belongs to CIDFontType2 alone. It makes each CID the glyph number in the embedded
  // face, which holds because the subset kept its numbers.
  if (!facts->has_cff) body += " /CIDToGIDMap /Identity";
  body += " >>";
  file.put_object(cid_font, body);

  const int unicode = file.new_object();
  file.put_stream(unicode, "", TH_TRY(deflated(to_unicode(face), kFaceLevel)));

  // Identity-H reads each two bytes of a string as one CID, the form in which put_glyph writes a
  // glyph number.
  body = "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H /DescendantFonts [";
  put_integer(body, cid_font);
  body += " 0 R] /ToUnicode ";
  put_integer(body, unicode);
  body += " 0 R >>";
  file.put_object(face.object, body);
  return {};
}

}  // namespace th::exchange::detail
