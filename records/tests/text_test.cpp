// The one Unicode white-space reading of typed texts.
#include "records/text/text.hpp"

#include <gtest/gtest.h>

namespace th::records {
namespace {

// Trimming goes by whole code points and stops at the first one outside the set. Ill-formed bytes
// also stop it, so the spaces inside "\xC3 Acme \xC3" stay. The overlong literals are split before
// "Acme" because a hex escape takes in every hex digit after it, and "A" and "c" are hex digits.
TEST(TrimUnicodeWhiteSpace, TrimsTheWhiteSpaceSetAndNothingElse) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"ascii blanks and controls", " \t\r\n Acme \f\v", "Acme"},
      {"no-break, ideographic and narrow spaces", "\u00A0\u3000Acme\u202F\u2003", "Acme"},
      {"next line and paragraph separator", "\u0085Acme\u2029", "Acme"},
      {"inner space stays", "  Big Co  ", "Big Co"},
      {"zero-width space is not white space", "\u200BAcme", "\u200BAcme"},
      {"only white space", " \u00A0\t", ""},
      {"broken sequence at an end is kept", "\xC3 Acme \xC3", "\xC3 Acme \xC3"},
      {"an overlong space is no space",
       "\xC0\xA0"
       "Acme"
       "\xE0\x82\xA0",
       "\xC0\xA0"
       "Acme"
       "\xE0\x82\xA0"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed);
  }
}

// This test is stricter than trimming: a lone zero-width space survives trim_unicode_white_space
// but still does not count as visible text.
TEST(HasVisibleText, AnythingButWhiteSpaceAndInvisibleCharacters) {
  EXPECT_FALSE(has_visible_text(" \u00A0\u3000\t"));
  EXPECT_TRUE(has_visible_text(" x "));
  EXPECT_FALSE(has_visible_text("\u200B"));
}

TEST(IsUnicodeBlank, OnlyWhiteSpaceAndInvisibleCodePointsAreBlank) {
  // Invisible characters are blank only while nothing visible joins them. Ill-formed bytes count
  // as visible, so " \xC3" is not blank.
  struct Case {
    const char* name;
    std::string_view text;
    bool blank;
  } cases[] = {
      {"empty", "", true},
      {"ASCII white space of every kind", " \t\n\r\f\v", true},
      {"no-break and ideographic spaces", "\u00A0\u3000 \u2028", true},
      {"a letter first", "x  ", false},
      {"a letter after white space", " \u00A0x", false},
      {"a zero-width space alone looks blank", "\u200B", true},
      {"invisible format characters among spaces", " \u2060\uFEFF\u00AD\u200D ", true},
      {"a zero-width space before a letter", "\u200BAcme", false},
      {"an ill-formed byte is no white space", " \xC3", false},
      {"an overlong space is no white space", "\xC0\xA0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_unicode_blank(c.text), c.blank);
    // The two functions must stay exact opposites on every row, the empty text included.
    EXPECT_EQ(has_visible_text(c.text), !c.blank);
  }
}

}  // namespace
}  // namespace th::records
