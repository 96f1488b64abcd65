// The one UTF-8 decoder over the edges of well-formedness.
#include "records/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace th::records {
namespace {

// Feeds byte strings to the UTF-8 functions from two tables, one row per case. The first table
// decodes the sequence at the start of its bytes and checks that is_valid_utf8 and
// first_invalid_utf8 agree with decode_utf8. The second takes longer texts, where a bad sequence
// may lie anywhere, and checks how for_each_utf8_piece cuts them. The length reported for an
// ill-formed sequence links the two, as it decides how many bytes go into one bad piece.
TEST(DecodeUtf8, WellFormedAndIllFormedSequences) {
  struct Case {
    const char* name;
    // The NUL row gives its length explicitly, since a view made from a plain literal would stop
    // at the zero byte and be empty.
    std::string_view bytes;
    bool valid;
    // E2 82 counts 2, as 82 may follow E2. E0 80 AF counts 1, as E0 needs A0 to BF next.
    std::size_t length;  // of the sequence, or of its maximal well-formed prefix
    char32_t value;      // when valid
  } cases[] = {
      // Well-formed: the first and last value of every length and of the ranges around the gaps.
      {"NUL", std::string_view("\0", 1), true, 1, 0x00},
      {"last ASCII", "\x7F", true, 1, 0x7F},
      {"first two-byte", "\xC2\x80", true, 2, 0x80},
      {"last two-byte", "\xDF\xBF", true, 2, 0x7FF},
      {"first three-byte", "\xE0\xA0\x80", true, 3, 0x800},
      {"last before the surrogates", "\xED\x9F\xBF", true, 3, 0xD7FF},
      {"first after the surrogates", "\xEE\x80\x80", true, 3, 0xE000},
      {"last three-byte", "\xEF\xBF\xBF", true, 3, 0xFFFF},
      {"first four-byte", "\xF0\x90\x80\x80", true, 4, 0x10000},
      {"last scalar value", "\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
      {"Cyrillic", "\xD0\x96", true, 2, 0x416},
      {"only the first sequence is read", "\xC3\xA9z", true, 2, 0xE9},
      // Ill-formed.
      {"lone continuation byte", "\x80", false, 1, 0},
      {"overlong two-byte lead C0", "\xC0\xAF", false, 1, 0},
      {"overlong two-byte lead C1", "\xC1\xBF", false, 1, 0},
      {"overlong three-byte", "\xE0\x80\xAF", false, 1, 0},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false, 1, 0},
      {"first surrogate", "\xED\xA0\x80", false, 1, 0},
      {"last surrogate", "\xED\xBF\xBF", false, 1, 0},
      {"just past U+10FFFF", "\xF4\x90\x80\x80", false, 1, 0},
      {"lead F5", "\xF5\x80\x80\x80", false, 1, 0},
      {"lead FF", "\xFF", false, 1, 0},
      {"two-byte cut short", "\xC3", false, 1, 0},
      {"three-byte cut after two", "\xE2\x82", false, 2, 0},
      {"four-byte cut after three", "\xF0\x9F\x98", false, 3, 0},
      {"ASCII where a continuation belongs", "\xE2\x82z", false, 2, 0},
      {"a new lead where a continuation belongs", "\xF0\x9F\xC3\xA9", false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Sequence sequence = decode_utf8(c.bytes);
    EXPECT_EQ(sequence.valid, c.valid);
    EXPECT_EQ(sequence.length, c.length);
    // For ill-formed bytes the value is left unchecked, so the zeros in those rows promise
    // nothing.
    if (c.valid) {
      EXPECT_EQ(sequence.value, c.value);
    }
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    // Offset 0 fits the ill-formed rows because the bad sequence comes first in them.
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.valid ? std::string_view::npos : 0);
  }
}

TEST(DecodeUtf8, TextsAreCheckedAndSplitWhereverTheBadBytesLie) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t first_invalid;
    // The surrogate row splits its literal before "b", which the hex escape would otherwise take
    // in as another digit.
    std::vector<std::string> pieces;  // ill-formed ones as "!" and their bytes
  } cases[] = {
      {"empty", "", std::string_view::npos, {}},
      {"ASCII past one block of eight",
       "abcdefghij",
       std::string_view::npos,
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
      {"bad byte after a block of eight", "abcdefgh\xFF", 8, {"a", "b", "c", "d", "e", "f", "g", "h", "!\xFF"}},
      {"one piece for a cut sequence, then on", "\xE2\x82z\xC3\xA9", 0, {"!\xE2\x82", "z", "\xC3\xA9"}},
      {"each byte of an overlong form alone", "\xC0\xAF", 0, {"!\xC0", "!\xAF"}},
      {"a surrogate in the middle",
       "a\xED\xA0\x80"
       "b",
       1,
       {"a", "!\xED", "!\xA0", "!\x80", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_invalid_utf8(c.text), c.first_invalid);
    // An empty text has no bad byte, so it counts as valid.
    EXPECT_EQ(is_valid_utf8(c.text), c.first_invalid == std::string_view::npos);
    std::vector<std::string> pieces;
    // C0 AF comes out as two bad pieces, since each byte fails alone, while the cut E2 82 stays
    // one piece and reading resumes at "z".
    for_each_utf8_piece(
        c.text, [&](std::string_view piece, bool valid) { pieces.push_back((valid ? "" : "!") + std::string(piece)); });
    EXPECT_EQ(pieces, c.pieces);
  }
}

}  // namespace
}  // namespace th::records
