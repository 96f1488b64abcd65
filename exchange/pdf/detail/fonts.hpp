// The two DejaVu Sans faces every PDF of the program embeds, carried inside the program.
#pragma once

#include <string_view>

namespace th::exchange::detail {

// TrueType files of Debian's fonts-dejavu-core, turned into bytes at build
// time; one copy serves every writer. The licence ships beside the program.
extern const std::string_view kDejaVuSansBook;
extern const std::string_view kDejaVuSansBold;

}  // namespace th::exchange::detail
