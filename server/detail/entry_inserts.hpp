// The inserts of new time entries and their tag links, many rows to a
// statement, for the writes of one push.
#pragma once

#include <span>
#include <string_view>

#include "records/error.hpp"
#include "server/detail/record_writes.hpp"

namespace th::server::detail {

// Inserts `rows` entries in as few statements as the sizes allow.
Status insert_entries(const LockedDatabase& db, PushTarget& target, std::span<const PendingEntry> rows);
// When "tags" is an array the entry's links become its text items, in array
// order, a repeated one once; otherwise the stored links stay.
Status write_tag_links(const LockedDatabase& db, PushTarget& target, std::string_view id, const Payload& payload,
                       bool links_stored);
// Inserts the pending entries and their links; on failure sets insert_failed.
Status insert_pending(const LockedDatabase& db, PushTarget& target);

}  // namespace th::server::detail
