// The checks a pushed operation passes before anything is read or written:
// the size and form of its texts and the form and range of its stamp.
#pragma once

#include <optional>
#include <string>

#include "server/state.hpp"
#include "server/sync.hpp"

namespace th::server::detail {

// The reason the operation is refused, or none when it may go on.
std::optional<std::string> refuse_operation(const SyncOperation& operation, Instant now);

}  // namespace th::server::detail
