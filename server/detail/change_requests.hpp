// A time entry's change request as a push moves it: asked, taken back or
// resolved apart from the entry's content, and the request a new entry brings.
#pragma once

#include <string_view>

#include "records/base/error.hpp"
#include "server/detail/record_writes.hpp"

namespace th::server::detail {

// A change request, its withdrawal or its resolution of the stored entry
// (is_request_change): only the three request fields move.
Result<WriteOutcome> write_request(const LockedDatabase& db, PushTarget& target, const SyncOperation& operation,
                                   const StoredRow& stored);
// Whether a new entry in `workspace` is stored with the request its payload
// carries (true) or without it (false); refused when the request is in
// another's name the pusher may not carry.
Result<bool> take_new_request(const LockedDatabase& db, PushTarget& target, std::string_view workspace,
                              const Payload& payload);

}  // namespace th::server::detail
