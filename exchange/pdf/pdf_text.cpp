// Text fitted to the page: widths measured in the embedded faces, cells wrapped, labels cut with "…".
#include <algorithm>

#include "exchange/pdf/detail/fonts.hpp"
#include "exchange/pdf/detail/text_layout.hpp"
#include "exchange/pdf/pdf.hpp"

namespace th::exchange {
namespace {

using detail::FaceMetrics;

const FaceMetrics& metrics(PdfFace face) {
  // Looked up once: every cell of every row is measured through here.
  static const FaceMetrics& regular = FaceMetrics::of(detail::kDejaVuSansBook);
  static const FaceMetrics& bold = FaceMetrics::of(detail::kDejaVuSansBold);
  return face == PdfFace::bold ? bold : regular;
}

double to_points(float mm) { return static_cast<double>(mm) * kPointsPerMm; }

// A cut may fall before `at` unless it would part a character from its joiner or mark.
bool may_cut_before(std::u32string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return true;
  return !detail::continues_cluster(text[at]) && text[at - 1] != 0x200D;
}

// Whether a head may come out empty when not even one character fits.
enum class EmptyHead { allowed, never };

// The longest head of `text` no wider than `budget` points, cut between
// characters; at least one character (with what belongs to it) when an empty
// head is `never` wanted, so wrapping always moves on.
std::size_t fitting_head(const FaceMetrics& m, std::u32string_view text, double budget, double size, EmptyHead empty) {
  double width = 0;
  std::size_t best = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    width += m.width(text[i], size);
    const std::size_t end = i + 1;
    if (!may_cut_before(text, end)) continue;
    if (width > budget + 1e-9) {
      if (best == 0 && empty == EmptyHead::never) best = end;
      break;
    }
    best = end;
  }
  return best;
}

// The characters that end a line wherever they stand (Unicode's mandatory
// breaks): the faces draw none of them, so without this a line separator
// would run the words on either side together.
bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Whether the UTF-8 text holds a line break or a tab.
bool has_break_or_tab(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c == '\r' || c == '\n' || c == '\t' || c == '\v' || c == '\f'; }) ||
         text.find("\u0085") != std::string_view::npos || text.find("\u2028") != std::string_view::npos ||
         text.find("\u2029") != std::string_view::npos;
}

std::u32string flattened(std::string_view text) {
  std::u32string out = detail::decode_text(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
      out.erase(i, 1);
      --i;
    } else if (is_line_break(out[i]) || out[i] == '\t') {
      out[i] = ' ';
    }
  }
  return out;
}

}  // namespace

std::string isolate_direction(std::string_view label) {
  if (!detail::has_right_to_left(label)) return std::string(label);
  return "\u2068" + std::string(label) + "\u2069";  // first strong isolate ... pop directional isolate
}

float text_width(std::string_view text, PdfFace face, float size_pt) {
  return static_cast<float>(metrics(face).width(text, size_pt) / kPointsPerMm);
}

std::string fit_text(std::string_view text, float width_mm, PdfFace face, float size_pt) {
  const FaceMetrics& m = metrics(face);
  std::u32string line = flattened(text);
  const double limit = to_points(width_mm);
  double whole = 0;
  for (char32_t c : line) whole += m.width(c, size_pt);
  if (whole <= limit + 1e-9) return detail::encode_text(line);
  const double ellipsis = m.width(U'…', size_pt);
  std::u32string head = line.substr(0, fitting_head(m, line, limit - ellipsis, size_pt, EmptyHead::allowed));
  while (!head.empty() && head.back() == ' ') head.pop_back();
  if (ellipsis > limit + 1e-9) return {};
  return detail::encode_text(head) + "…";
}

std::vector<std::string> wrap_cell_text(std::string_view text, float width_mm, float size_pt, PdfFace face) {
  const FaceMetrics& m = metrics(face);
  const double budget = to_points(width_mm - kCellGapMm);
  // Most cells are one short line: measured in one pass and kept as they are.
  const bool one_piece = !has_break_or_tab(text);
  if (one_piece && m.width(text, size_pt) <= budget + 1e-9) {
    return {std::string(text)};
  }
  const double space = m.width(U' ', size_pt);
  const std::u32string all = detail::decode_text(text);
  auto width_of = [&](std::u32string_view s) {
    double w = 0;
    for (char32_t c : s) w += m.width(c, size_pt);
    return w;
  };

  std::vector<std::string> lines;
  std::size_t piece_start = 0;
  while (true) {
    std::size_t piece_end = piece_start;
    while (piece_end < all.size() && !is_line_break(all[piece_end])) ++piece_end;
    std::u32string piece = all.substr(piece_start, piece_end - piece_start);
    std::replace(piece.begin(), piece.end(), U'\t', U' ');

    std::u32string current;
    double current_width = 0;
    std::size_t word_start = 0;
    while (true) {
      const std::size_t word_end = std::min(piece.find(U' ', word_start), piece.size());
      std::u32string_view word = std::u32string_view(piece).substr(word_start, word_end - word_start);
      double word_width = width_of(word);
      while (word_width > budget + 1e-9) {
        if (!current.empty()) {
          lines.push_back(detail::encode_text(current));
          current.clear();
          current_width = 0;
        }
        std::size_t head = fitting_head(m, word, budget, size_pt, EmptyHead::never);
        if (head >= word.size()) break;  // one character wider than the column: it stands alone
        // A hyphenated word parts after a hyphen where one fits.
        if (const std::size_t hyphen = word.substr(0, head).find_last_of(U"-‐‑");
            hyphen != std::u32string_view::npos && hyphen > 0 && hyphen + 1 < head) {
          head = hyphen + 1;
        }
        lines.push_back(detail::encode_text(word.substr(0, head)));
        word.remove_prefix(head);
        word_width = width_of(word);
      }
      if (current.empty()) {
        current.assign(word);
        current_width = word_width;
      } else if (current_width + space + word_width > budget + 1e-9) {
        lines.push_back(detail::encode_text(current));
        current.assign(word);
        current_width = word_width;
      } else {
        current += U' ';
        current.append(word);
        current_width += space + word_width;
      }
      if (word_end >= piece.size()) break;
      word_start = word_end + 1;
    }
    lines.push_back(detail::encode_text(current));
    if (piece_end >= all.size()) break;
    // CR LF is one break.
    piece_start =
        piece_end + (all[piece_end] == '\r' && piece_end + 1 < all.size() && all[piece_end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

}  // namespace th::exchange
