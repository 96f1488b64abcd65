// The checks a pushed operation passes before anything is read or written
// (the size and form of its texts, the form and range of its stamp), and
// the bound on how far past the server's clock its stamp may lie.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/state.hpp"
#include "server/sync.hpp"

namespace th::server::detail {

// The reason the operation is refused, or none when it may go on.
std::optional<std::string> refuse_operation(const SyncOperation& operation, Instant now);

// The refusal of a pushed stamp more than a day past both the server's
// clock and the stored copy's stamp (none when it is not); a change made
// past a stored stamp that lies in the server's future is taken as sent.
std::optional<std::string> refuse_stamp_ahead(std::string_view incoming, const std::optional<std::string>& stored,
                                              Instant now);

}  // namespace th::server::detail
