// Locale-independent text helpers other modules need.
#include "records/text.hpp"

#include "records/detail/unicode_text.hpp"

namespace th::records {

std::string unicode_lowercase(std::string_view text) { return detail::unicode_lowercase(text); }

}  // namespace th::records
