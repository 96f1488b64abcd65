// The licence agreement answered by read_license.
#pragma once

#include <string_view>

namespace th::shell::detail {

// The program's MIT licence in Russian, UTF-8, ending with a line feed. The
// repository's LICENSE file holds the same licence in English.
extern const std::string_view kLicenseText;

}  // namespace th::shell::detail
