// Locale-independent text helpers: the one Unicode white-space reading of typed texts (trimming, the blank
// test), the one UTF-8 encoder and Unicode lower-casing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace th::records {

// Full Unicode lower-casing of a UTF-8 text, the same whatever the user's
// locale is; ill-formed bytes are kept as they are.
std::string unicode_lowercase(std::string_view text);

// Drops code points with the White_Space property from both ends. Ill-formed
// bytes (overlong forms and surrogates included) are no white space.
std::string_view trim_unicode_white_space(std::string_view text);

// Not blank (is_unicode_blank): something shows.
bool has_visible_text(std::string_view text);
// Empty or nothing but code points with the White_Space property and
// invisible format characters (U+200B, U+2060, U+FEFF, a soft hyphen...):
// the one blank test of typed texts, labels, settings and answers in every module.
bool is_unicode_blank(std::string_view text);

// A name as names are told apart: without the invisible format characters
// (U+200B, a soft hyphen...), so "Acme" and "Acme" with a zero-width space
// after it are one name. Ill-formed bytes stay. Letter case is left to the caller.
std::string without_invisible_format(std::string_view text);

// Whether a code point has the White_Space property: the one table every module reads.
bool is_unicode_white_space(char32_t code);

// Takes the NUL characters out of a typed text: no text of the program holds
// one (the CSV import drops them too), and a file or cell would end at it.
void drop_nul_characters(std::string& text);
void drop_nul_characters(std::optional<std::string>& text);

// The UTF-8 bytes of one scalar value.
void append_utf8(std::string& out, char32_t code);

}  // namespace th::records
