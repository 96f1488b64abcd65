// The real PDF canvas: content streams written as each page fills, the faces subset and embedded at the end.
//
// The file is written in one pass: objects 1 to 4 (catalog, page tree, info,
// shared resources) are numbered first and written last, each page's content
// and page object go out when the next page is added, and the faces, which
// need every glyph the document used, go out at `save`. Text is set as one
// string of glyph numbers per run of one face (Identity-H), stepped by the
// widths the document declares, which are the ones the layout measured with.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-subset.h>
#include <hb.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "exchange/detail/text_layout.hpp"
#include "exchange/pdf.hpp"
#include "records/json.hpp"

namespace th::exchange {
namespace {

constexpr int kCatalogObject = 1;
constexpr int kPagesObject = 2;
constexpr int kInfoObject = 3;
constexpr int kResourcesObject = 4;
constexpr int kFirstFreeObject = 5;

// Content streams are mostly glyph numbers and positions: a quick level
// packs them nearly as tight as the slow ones, at a fraction of the time.
constexpr int kContentLevel = 1;
// Faces are written once per document and gain from the effort.
constexpr int kFaceLevel = 9;
// Bytes gathered before they are handed to the sink.
constexpr std::size_t kSinkChunk = 1 << 16;

Error save_error(std::string detail) { return Error::of_kind(ErrorKind::save_failed, "pdf save: " + detail); }

// A number as content streams take it: at most three decimals, no trailing zeros.
void put_number(std::string& out, double value) {
  double rounded = std::round(value * 1000) / 1000;
  if (rounded == 0) rounded = 0;  // no "-0"
  char buffer[48];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, 3);
  if (error != std::errc{}) {
    out += '0';
    return;
  }
  while (end[-1] == '0') --end;
  if (end[-1] == '.') --end;
  out.append(buffer, end);
}

void put_integer(std::string& out, long long value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, error == std::errc{} ? end : buffer);
}

// Thousandths as a decimal number: 12345 is "12.345", -500 is "-0.5".
void put_thousandths(std::string& out, long long value) {
  char buffer[32];
  char* const end = buffer + sizeof buffer;
  char* p = end;
  const bool negative = value < 0;
  unsigned long long rest = negative ? 0ull - static_cast<unsigned long long>(value) : value;
  if (const unsigned fraction = static_cast<unsigned>(rest % 1000); fraction != 0) {
    const char digits[3] = {static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                            static_cast<char>('0' + fraction % 10)};
    int length = 3;
    while (digits[length - 1] == '0') --length;
    p -= length;
    std::copy(digits, digits + length, p);
    *--p = '.';
  }
  rest /= 1000;
  do {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) *--p = '-';
  out.append(p, end);
}

void put_hex4(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// A character as UTF-16BE hex digits, a pair of surrogates past the BMP.
void put_utf16_hex(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x10000) {
    put_hex4(out, static_cast<unsigned>(c));
    return;
  }
  const char32_t v = c - 0x10000;
  put_hex4(out, static_cast<unsigned>(0xD800 + (v >> 10)));
  put_hex4(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
}

// A glyph number as the two bytes of an Identity-H string, at most four
// written at `out`; the bytes a literal string cannot hold as they are get
// their escapes (a bare CR would be read as a line end).
char* put_glyph(char* out, unsigned glyph) {
  for (const char byte : {static_cast<char>(glyph >> 8), static_cast<char>(glyph & 0xFF)}) {
    if (byte == '(' || byte == ')' || byte == '\\') {
      *out++ = '\\';
      *out++ = byte;
    } else if (byte == '\r') {
      *out++ = '\\';
      *out++ = 'r';
    } else {
      *out++ = byte;
    }
  }
  return out;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using CompressorPtr = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// The bytes as a FlateDecode stream holds them (zlib's wrapping).
Result<std::string> deflated(std::string_view bytes, int level) {
  CompressorPtr compressor(libdeflate_alloc_compressor(level));
  if (!compressor) return fail(save_error("deflate: out of memory"));
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), bytes.size()), '\0');
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size());
  if (size == 0) return fail(save_error("deflate: the output did not fit"));
  out.resize(size);
  return out;
}

struct HbBlobFree {
  void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct HbFaceFree {
  void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
using HbBlobPtr = std::unique_ptr<hb_blob_t, HbBlobFree>;
using HbFacePtr = std::unique_ptr<hb_face_t, HbFaceFree>;

// What the font dictionaries say about a face, from its own tables.
struct FaceFacts {
  std::string postscript_name = "Font";
  double units_per_em = 1000;
  long bbox[4] = {0, 0, 1000, 1000};
  long ascent = 800;
  long descent = -200;
  long cap_height = 700;
  bool has_cff = false;
};

std::optional<FaceFacts> face_facts(std::string_view bytes, int index) {
  static std::mutex mutex;
  static FT_Library library = nullptr;  // kept for the process, as the layout's own
  std::lock_guard lock(mutex);
  if (library == nullptr && FT_Init_FreeType(&library) != 0) {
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
    facts.postscript_name.clear();
    // A PDF name holds only regular characters.
    for (const char* p = name; *p != '\0'; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c > 0x20 && c < 0x7F && std::string_view("()<>[]{}/%#").find(*p) == std::string_view::npos) {
        facts.postscript_name += *p;
      }
    }
    if (facts.postscript_name.empty()) facts.postscript_name = "Font";
  }
  if (face->units_per_EM > 0) facts.units_per_em = face->units_per_EM;
  const auto thousandths = [&](long units) { return std::lround(units * 1000.0 / facts.units_per_em); };
  facts.bbox[0] = thousandths(face->bbox.xMin);
  facts.bbox[1] = thousandths(face->bbox.yMin);
  facts.bbox[2] = thousandths(face->bbox.xMax);
  facts.bbox[3] = thousandths(face->bbox.yMax);
  facts.ascent = thousandths(face->ascender);
  facts.descent = thousandths(face->descender);
  facts.cap_height = facts.ascent;
  FT_ULong length = 0;
  facts.has_cff = FT_Load_Sfnt_Table(face, FT_MAKE_TAG('C', 'F', 'F', ' '), 0, nullptr, &length) == 0 && length > 0;
  FT_Done_Face(face);
  return facts;
}

// The face cut down to the glyphs used, their numbers kept (so the content
// streams' numbers still name them); the whole face if it cannot be cut.
std::string subset_face(std::string_view bytes, int index, const std::vector<unsigned>& glyphs) {
  HbBlobPtr blob(
      hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  HbFacePtr face(hb_face_create(blob.get(), static_cast<unsigned>(index)));
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (input == nullptr) return std::string(bytes);
  hb_set_t* keep = hb_subset_input_glyph_set(input);
  for (unsigned glyph : glyphs) hb_set_add(keep, glyph);
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
  HbFacePtr cut(hb_subset_or_fail(face.get(), input));
  hb_subset_input_destroy(input);
  if (!cut) return std::string(bytes);
  HbBlobPtr cut_bytes(hb_face_reference_blob(cut.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(cut_bytes.get(), &length);
  if (data == nullptr || length == 0) return std::string(bytes);
  return std::string(data, length);
}

// The six capital letters before a subset's name, the same for the same glyphs.
std::string subset_tag(const std::vector<unsigned>& glyphs, int salt) {
  std::uint64_t hash = 14695981039346656037ull ^ static_cast<std::uint64_t>(salt);
  for (unsigned glyph : glyphs) hash = (hash ^ glyph) * 1099511628211ull;
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + hash % 26);
    hash /= 26;
  }
  return tag;
}

// One face as this document uses it.
struct DocumentFace {
  std::string_view constant;         // the program's faces: their constant bytes
  std::optional<std::string> owned;  // an installed face: read from its file
  detail::FallbackFile file;
  std::string resource;     // the name the content streams use
  int object = 0;           // its Type0 font; 0 until a glyph of it is drawn
  std::vector<int> widths;  // per glyph number, thousandths of an em; -1 when unused
  std::vector<char32_t> characters;

  std::string_view bytes() const { return owned ? std::string_view(*owned) : constant; }
};

class FileCanvas final : public PdfCanvas {
 public:
  FileCanvas(std::string_view title, PdfSink sink) : title_(json::valid_utf8(title)), sink_(std::move(sink)) {
    offsets_.resize(kFirstFreeObject, 0);
    // The second line's high bytes mark the file as binary for tools that guess.
    put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  }

  Result<PdfFont> embed_font(std::string_view face_bytes) override {
    if (!face_facts(face_bytes, 0)) {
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
    if (saved_) return fail(save_error("the document was saved already"));
    saved_ = true;
    finish_page();
    TH_TRY(write_faces());
    write_closing_objects();
    flush_to_sink();
    if (failure_) return fail(std::move(*failure_));
    if (!sink_) return std::move(memory_);
    return std::string();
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

  // --- output ---

  void put(std::string_view bytes) {
    written_ += bytes.size();
    if (!sink_) {
      memory_.append(bytes);
      return;
    }
    pending_.append(bytes);
    if (pending_.size() >= kSinkChunk) flush_to_sink();
  }

  void flush_to_sink() {
    if (!sink_ || pending_.empty()) return;
    // After the first failure nothing more is handed over: `save` answers that failure.
    if (!failure_) {
      if (Status written = sink_(pending_); !written) failure_ = std::move(written).error();
    }
    pending_.clear();
  }

  int new_object() {
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size() - 1);
  }

  void begin_object(int number) {
    offsets_[static_cast<std::size_t>(number)] = written_;
    std::string head;
    put_integer(head, number);
    head += " 0 obj\n";
    put(head);
  }

  void put_object(int number, std::string_view body) {
    begin_object(number);
    put(body);
    put("\nendobj\n");
  }

  void put_stream(int number, std::string_view dictionary_extra, std::string_view deflated_bytes) {
    begin_object(number);
    std::string head = "<< /Length ";
    put_integer(head, static_cast<long long>(deflated_bytes.size()));
    head += " /Filter /FlateDecode";
    head += dictionary_extra;
    head += " >>\nstream\n";
    put(head);
    put(deflated_bytes);
    put("\nendstream\nendobj\n");
  }

  // --- the page being drawn ---

  void finish_page() {
    flush_batch();
    const int contents = new_object();
    const int page = new_object();
    if (auto packed = deflated(content_, kContentLevel)) {
      put_stream(contents, "", *packed);
    } else {
      if (!failure_) failure_ = std::move(packed).error();
      put_stream(contents, "", "");
    }
    std::string body = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    put_number(body, kPageWidthPt);
    body += ' ';
    put_number(body, kPageHeightPt);
    body += "] /Resources 4 0 R /Contents ";
    put_integer(body, contents);
    body += " 0 R >>";
    put_object(page, body);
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
    DocumentFace face;
    face.file = detail::fallback_face_file(fallback);
    std::ifstream in(face.file.path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<std::size_t> number;
    if (in.good() || in.eof()) {
      if (face_facts(bytes, face.file.index)) {
        face.owned = std::move(bytes);
        face.resource = "F" + std::to_string(faces_.size());
        faces_.push_back(std::move(face));
        number = faces_.size() - 1;
      }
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
    if (face.object == 0) face.object = new_object();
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
    put_thousandths(batch_.body, at_x - batch_.x);
    batch_.body += ' ';
    put_thousandths(batch_.body, at_y - batch_.y);
    batch_.body += " Td (";
    batch_.x = at_x;
    batch_.y = at_y;
    return faces_[face_number];
  }
  void end_run() { batch_.body += ") Tj\n"; }

  // A glyph of a run noted with its width and character, for the face's dictionaries.
  static void note_glyph(DocumentFace& face, unsigned number, int width, char32_t character) {
    if (number >= face.widths.size()) {
      face.widths.resize(number + 1, -1);
      face.characters.resize(number + 1, 0);
    }
    if (face.widths[number] < 0) {
      face.widths[number] = width;
      face.characters[number] = character;
    }
  }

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
      out = put_glyph(out, number);
      note_glyph(face, number, static_cast<int>(std::lround(glyph.advance * 1000 / size_pt)), glyph.character);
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
      out = put_glyph(out, glyph.index);
      note_glyph(face, glyph.index, glyph.width, static_cast<char32_t>(c));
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

  // --- the faces and the closing objects ---

  Status write_faces() {
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      DocumentFace& face = faces_[i];
      if (face.object == 0) continue;
      const std::optional<FaceFacts> facts = face_facts(face.bytes(), face.file.index);
      if (!facts) return fail(save_error("a face could not be read"));
      std::vector<unsigned> used;
      for (std::size_t g = 0; g < face.widths.size(); ++g) {
        if (face.widths[g] >= 0) used.push_back(static_cast<unsigned>(g));
      }
      const std::string name = subset_tag(used, static_cast<int>(i)) + "+" + facts->postscript_name;
      const std::string cut = subset_face(face.bytes(), face.file.index, used);
      const std::string packed = TH_TRY(deflated(cut, kFaceLevel));

      const int file = new_object();
      std::string extra;
      if (facts->has_cff) {
        extra = " /Subtype /OpenType";
      } else {
        extra = " /Length1 ";
        put_integer(extra, static_cast<long long>(cut.size()));
      }
      put_stream(file, extra, packed);

      const int descriptor = new_object();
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
      body += facts->has_cff ? "/FontFile3 " : "/FontFile2 ";
      put_integer(body, file);
      body += " 0 R >>";
      put_object(descriptor, body);

      const int cid_font = new_object();
      body = "<< /Type /Font /Subtype /";
      body += facts->has_cff ? "CIDFontType0" : "CIDFontType2";
      body += " /BaseFont /" + name +
              " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ";
      put_integer(body, descriptor);
      body += " 0 R /W [";
      put_widths(body, face.widths);
      body += "]";
      if (!facts->has_cff) body += " /CIDToGIDMap /Identity";
      body += " >>";
      put_object(cid_font, body);

      const int unicode = new_object();
      put_stream(unicode, "", TH_TRY(deflated(to_unicode(face), kFaceLevel)));

      body = "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding /Identity-H /DescendantFonts [";
      put_integer(body, cid_font);
      body += " 0 R] /ToUnicode ";
      put_integer(body, unicode);
      body += " 0 R >>";
      put_object(face.object, body);
    }
    return {};
  }

  // Runs of consecutive glyph numbers with their widths: "first [w w w]".
  static void put_widths(std::string& out, const std::vector<int>& widths) {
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

  static std::string to_unicode(const DocumentFace& face) {
    std::vector<unsigned> mapped;
    for (std::size_t g = 0; g < face.characters.size(); ++g) {
      if (face.widths[g] >= 0 && face.characters[g] != 0) mapped.push_back(static_cast<unsigned>(g));
    }
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A block holds at most a hundred entries.
    for (std::size_t at = 0; at < mapped.size(); at += 100) {
      const std::size_t count = std::min<std::size_t>(100, mapped.size() - at);
      put_integer(out, static_cast<long long>(count));
      out += " beginbfchar\n";
      for (std::size_t k = at; k < at + count; ++k) {
        out += '<';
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

  void write_closing_objects() {
    std::string body = "<< /Font <<";
    for (const DocumentFace& face : faces_) {
      if (face.object == 0) continue;
      body += " /" + face.resource + " ";
      put_integer(body, face.object);
      body += " 0 R";
    }
    body += " >> >>";
    put_object(kResourcesObject, body);

    body = "<< /Type /Pages /Kids [";
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (i > 0) body += (i % 16 == 0) ? "\n" : " ";
      put_integer(body, pages_[i]);
      body += " 0 R";
    }
    body += "] /Count ";
    put_integer(body, static_cast<long long>(pages_.size()));
    body += " >>";
    put_object(kPagesObject, body);

    put_object(kCatalogObject, "<< /Type /Catalog /Pages 2 0 R >>");

    body = "<< /Title <FEFF";
    for (char32_t c : detail::decode_text(title_)) put_utf16_hex(body, c);
    body += "> /Creator (Tallyhour) /Producer (Tallyhour) >>";
    put_object(kInfoObject, body);

    const std::uint64_t xref = written_;
    std::string table = "xref\n0 ";
    put_integer(table, static_cast<long long>(offsets_.size()));
    table += "\n0000000000 65535 f \n";
    for (std::size_t i = 1; i < offsets_.size(); ++i) {
      char line[24];
      std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_[i]));
      table += line;
      if (table.size() >= kSinkChunk) {
        put(table);
        table.clear();
      }
    }
    table += "trailer\n<< /Size ";
    put_integer(table, static_cast<long long>(offsets_.size()));
    table += " /Root 1 0 R /Info 3 0 R >>\nstartxref\n";
    put_integer(table, static_cast<long long>(xref));
    table += "\n%%EOF\n";
    put(table);
  }

  std::string title_;
  PdfSink sink_;
  std::string memory_;
  std::string pending_;
  std::uint64_t written_ = 0;
  std::optional<Error> failure_;
  bool saved_ = false;

  std::vector<std::uint64_t> offsets_;  // by object number; 0 is the free head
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
