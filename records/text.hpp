// The one Unicode white-space reading of texts a user typed: trimming and the blank test.
#pragma once

#include <string_view>

namespace th::records {

// Drops code points with the White_Space property from both ends. Ill-formed
// bytes (overlong forms and surrogates included) are no white space.
std::string_view trim_unicode_white_space(std::string_view text);

// Something other than white space is left after trimming.
bool has_visible_text(std::string_view text);

}  // namespace th::records
