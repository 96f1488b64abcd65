// A byte count as the user reads it, in the message table's words: the free-space and backup texts name sizes so.
#pragma once

#include <cstdint>
#include <string>

namespace th::exchange {

// "640 KB", "1.5 MB", "2.0 GB" (in the user's language).
std::string size_text(std::uint64_t bytes);

}  // namespace th::exchange
