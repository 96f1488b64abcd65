// Text helpers of the server: UTF-8 checks, Unicode white space, code upper-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace th::server::detail {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

// True when a JSON string may hold the bytes as they are: printable ASCII
// but the quote and the backslash (such a text is valid UTF-8 too).
bool is_plain_json_text(std::string_view text);

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string repair_utf8(std::string_view bytes);

// The Unicode White_Space characters (the records' one table).
bool is_unicode_space(char32_t code_point);

// Trim Unicode white space; the input must be valid UTF-8.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// Words of a text separated by runs of Unicode white space.
std::vector<std::string_view> split_unicode_words(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

// Upper-casing for invite codes, see text.cpp for its reach.
std::string upper_case_code(std::string_view text);

}  // namespace th::server::detail
