// Text helpers of the server: plain JSON texts, words, code upper-casing.
// UTF-8 checks, trimming and counting are the records' (records/text/utf8.hpp, records/text/text.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace th::server::detail {

// True when a JSON string may hold the bytes as they are: printable ASCII
// but the quote and the backslash (such a text is valid UTF-8 too).
bool is_plain_json_text(std::string_view text);

// Words of a text separated by runs of Unicode white space.
std::vector<std::string_view> split_unicode_words(std::string_view text);

// Upper-casing for invite codes, see text.cpp for its reach.
std::string upper_case_code(std::string_view text);

}  // namespace th::server::detail
