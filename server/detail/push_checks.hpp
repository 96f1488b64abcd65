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

// A stored or pushed updated_at as an instant; none when it is not RFC 3339
// or lies more than a day past `now` (such a stamp never wins over a sound one).
std::optional<Instant> stamp_instant(std::string_view text, Instant now);

}  // namespace th::server::detail
