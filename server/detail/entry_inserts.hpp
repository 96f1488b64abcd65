// The insert of a pushed time entry and its tag links, for the writes of one push.
#pragma once

#include <span>
#include <string_view>

#include "records/base/error.hpp"
#include "server/detail/record_writes.hpp"

namespace th::server::detail {

// Inserts the entry, or updates the stored one (see the insert's conflict rule).
Status insert_entry(const LockedDatabase& db, PushTarget& target, const EntryRow& row);
// When "tags" is an array the entry's links become its text items, in array
// order, a repeated one once; otherwise the stored links stay.
Status write_tag_links(const LockedDatabase& db, PushTarget& target, std::string_view id, const Payload& payload,
                       bool links_stored);

}  // namespace th::server::detail
