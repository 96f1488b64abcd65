// The PDF helpers: colour texts, the embedded faces and the real canvas's errors.
#include <gtest/gtest.h>

#include "exchange/pdf/detail/fonts.hpp"
#include "exchange/pdf/detail/pdf_objects.hpp"
#include "exchange/pdf/pdf.hpp"
#include "state/messages.hpp"

namespace th::exchange {
namespace {

TEST(PdfHelpers, HexColours) {
  struct Case {
    const char* text;
    std::optional<Rgb> color;
  } cases[] = {
      {"  #3b82f6 ", Rgb{59 / 255.0f, 130 / 255.0f, 246 / 255.0f}},
      {"##abc", Rgb{170 / 255.0f, 187 / 255.0f, 204 / 255.0f}},
      {"F80", Rgb{1, 136 / 255.0f, 0}},
      // not colours
      {"#12345", std::nullopt},
      {"", std::nullopt},
      {"zzzzzz", std::nullopt},
      {"blue", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_hex_color(c.text), c.color);
  }
  EXPECT_EQ(color_to_hex({0.231f, 0.51f, 0.965f}), "#3b82f6");
  EXPECT_EQ(color_to_hex({-1, 2, 0}), "#00ff00");
}

TEST(PdfHelpers, BothFacesAreCarriedInTheProgram) {
  // TrueType files of DejaVu Sans 2.37: the bold face is the smaller one.
  EXPECT_GT(detail::kDejaVuSansBook.size(), 700'000u);
  EXPECT_GT(detail::kDejaVuSansBold.size(), 650'000u);
  EXPECT_LT(detail::kDejaVuSansBold.size(), detail::kDejaVuSansBook.size());
  EXPECT_EQ(detail::kDejaVuSansBook.substr(0, 4), std::string_view("\0\1\0\0", 4));

  RecordingCanvas canvas;
  auto faces = embed_dejavu_faces(canvas);
  ASSERT_TRUE(faces);
  EXPECT_EQ(canvas.font_sizes,
            (std::vector<std::size_t>{detail::kDejaVuSansBook.size(), detail::kDejaVuSansBold.size()}));
}

TEST(PdfHelpers, TheRealCanvasNamesItsFailures) {
  state::set_message_language(state::Language::english);
  auto canvas = new_pdf_document("x");
  auto refused = canvas->embed_font("not a font at all");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("pdf font: ", 0), 0u) << refused.error().text();
  EXPECT_EQ(state::error_text(refused.error()), "Could not build the PDF: the program’s font was refused.")
      << "the library's words go to the log";

  // A real face embeds; a document with nothing drawn still saves as a PDF.
  ASSERT_TRUE(embed_dejavu_faces(*canvas));
  auto bytes = canvas->save();
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(bytes->substr(0, 5), "%PDF-");
  state::set_message_language(state::Language::russian);
}

TEST(PdfHelpers, APageAddedLaterStartsBlack) {
  RecordingCanvas canvas;
  canvas.set_fill({1, 0, 0});
  canvas.add_page();
  canvas.text("x", 0, 7, 10, 10);
  const auto texts = canvas.of_kind(PdfOp::Kind::text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].color, kBlack);
  EXPECT_EQ(texts[0].page, 1u);
  EXPECT_EQ(canvas.page_count(), 2u);
}

// Content streams take at most three decimals; a value that rounds to nothing is "0", never "-0".
TEST(PdfHelpers, NumbersAsContentStreamsTakeThem) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {12.3456, "12.346"},  {1e6, "1000000"}, {-2.5, "-2.5"},      {0.1 + 0.2, "0.3"},
      {841.8898, "841.89"}, {-0.0004, "0"},   {-0.0005, "-0.001"}, {0.0005, "0.001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string out;
    detail::put_number(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  struct Thousandths {
    long long value;
    const char* text;
  } thousandths[] = {{12345, "12.345"}, {-500, "-0.5"}, {7, "0.007"}, {-1000, "-1"}, {0, "0"}};
  for (const Thousandths& c : thousandths) {
    SCOPED_TRACE(c.value);
    std::string out;
    detail::put_thousandths(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

// A glyph's two bytes inside "( )": parentheses and backslashes escaped, and a
// CR too, which a reader would take for a line end and turn into an LF.
TEST(PdfHelpers, GlyphBytesALiteralStringCannotHoldAreEscaped) {
  struct Case {
    unsigned glyph;
    std::string bytes;
  } cases[] = {
      {0x0041, std::string("\0A", 2)}, {0x2829, "\\(\\)"}, {0x5C0D, "\\\\\\r"}, {0x0A0D, "\n\\r"}, {0xFFFF, "\xFF\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glyph);
    char out[4];
    char* end = detail::put_glyph(out, c.glyph);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(end - out)), c.bytes);
  }
}

// The title and the ToUnicode maps: UTF-16BE, a surrogate pair past the BMP, U+FFFD for what is no character.
TEST(PdfHelpers, CharactersAsUtf16Hex) {
  struct Case {
    char32_t character;
    const char* hex;
  } cases[] = {
      {U'A', "0041"},   {U'\u0451', "0451"}, {U'\U0001F600', "D83DDE00"}, {U'\U0010FFFF', "DBFFDFFF"},
      {0xD800, "FFFD"}, {0x110000, "FFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    std::string out;
    detail::put_utf16_hex(out, c.character);
    EXPECT_EQ(out, c.hex);
  }
}

}  // namespace
}  // namespace th::exchange
