// Internal limits of the message table shared by its data and its lookup.
#pragma once

#include <cstddef>

#include "state/messages.hpp"

namespace th::state {

// Keys outside these lengths cannot match, so lookups reject them before searching.
inline constexpr std::size_t kMinKeyLength = 7;
inline constexpr std::size_t kMaxKeyLength = 30;

}  // namespace th::state
