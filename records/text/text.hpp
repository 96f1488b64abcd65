// Locale-independent text helpers: the one Unicode white-space reading of typed texts (trimming, the blank
// test), Unicode lower-casing, the character count and the one password-length rule.
#pragma once

#include <cstddef>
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

// The Unicode scalar values of a valid UTF-8 text, counted as the bytes that
// begin a sequence (an ill-formed text counts its stray bytes so too).
std::size_t count_code_points(std::string_view text);

// The shortest password an account may have, in Unicode scalar values as
// typed: the desktop and the server hold a new password to it alike.
inline constexpr std::size_t kMinPasswordCharacters = 8;
bool is_long_enough_password(std::string_view password);

}  // namespace th::records
