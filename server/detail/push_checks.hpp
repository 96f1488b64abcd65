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

// Every check of refuse_operation that needs no clock: the size and form of
// the operation's texts and the form of its stamp. Made as a push is read,
// before its lock is taken (read_push_request), so the lock's holder does
// not: some 6% of the instructions of applying a batch of new entries under
// the lock (callgrind, 3,000 entries: 3.4k of 58k a row), and 3% more for
// reading an entry's start and end.
TextCheck check_texts(const SyncOperation& operation);

// Whether the entry's end lies before its start; times that read as no
// instant are left to the desktop's rules.
bool entry_ends_before_start(const Payload& payload);

// The reason the operation is refused, or none when it may go on; its texts
// as checked before, when they were.
std::optional<std::string> refuse_operation(const SyncOperation& operation, Instant now);

// How a pushed stamp meets the bound of a day past the server's clock: taken
// as sent; refused; or, for a change of a row already stored in the server's
// future, taken under the stamp `stored` plus a millisecond, so the row never
// moves further ahead whatever the pushes' stamps say (stamps stepped a day
// at a time would otherwise carry it without limit).
struct StampBound {
  std::optional<std::string> refusal;
  std::optional<std::string> restamp;
};
StampBound bound_stamp(std::string_view incoming, const std::optional<std::string>& stored, Instant now);
// The same for the operation's own "updated_at" as `incoming`: a stamp read
// as the request was, within the bound, is not read again under the lock.
StampBound bound_stamp(const SyncOperation& operation, std::string_view incoming,
                       const std::optional<std::string>& stored, Instant now);

}  // namespace th::server::detail
