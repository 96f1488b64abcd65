// Merging a pulled page of the server's changes into the local tables, newer wins.
//
// One page is one transaction: a failure anywhere rolls the whole page back,
// so the caller can keep its cursor and fetch the same page again. A pulled
// record wins when its updated_at is later than the row's (time entries: or
// the same instant with a higher version), and also later than any local
// change of that record still waiting in the sync queue; a winning record
// overwrites the row and marks it as sent. A time entry the user may not
// change (see EntryRights) wins whenever it differs from the row, older or
// not: the device shows what the server keeps of it. Pulled records never
// delete rows. A pulled entry whose start or end is no instant is not
// written: the stored row stays (a deletion of it is still taken) and the
// page merges on past it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/wire.hpp"
#include "store/database.hpp"

namespace th::store {

// Whether the incoming stamp beats the stored one. Both reading as RFC 3339
// date-times: a later instant, to the nanosecond, whatever the offsets. Else
// byte order of the texts. No incoming stamp never wins; no stored stamp
// loses to any incoming one; equal stamps are never newer.
bool is_newer_timestamp(const std::optional<std::string>& stored, const std::optional<std::string>& incoming);
// The same instant when both read as RFC 3339 date-times, else equal texts.
bool is_same_timestamp(std::string_view stored, std::string_view incoming);

// How a pulled page meets the local rows.
enum class PullRule {
  newer_wins,  // as above
  // A restored backup kept as it is (see keep_restored_state): a time entry
  // the user may change that is held here and differs from the pulled copy
  // keeps its content, is stamped past the pulled copy (version above both)
  // and is queued, so it reaches the server as the user's change. The rest
  // of the page merges as newer_wins.
  keep_local,
  // The same for the entries the user made; others' entries merge as
  // newer_wins, so their later work is not undone unasked.
  keep_own,
};

// Merges one page for the local user `user_id` (the user_id of new rows and
// the settings row); the number of records applied.
Result<std::int64_t> apply_pull_page(Connection& db, std::string_view user_id, const records::PullResponse& page,
                                     PullRule rule = PullRule::newer_wins);

// The server refused a change of the record and sent its own copy: the row
// becomes that copy whatever the stamps say, marked as sent. Whether the row
// held something else before (false: it already was the server's copy, as
// when a lost answer made the same change go twice).
Result<bool> take_server_entry(Connection& db, std::string_view user_id, const records::RemoteEntry& entry);
// The same for a client, project or tag; `table` is "clients", "projects" or
// "tags" (anything else is taken as "tags").
Result<bool> take_server_reference(Connection& db, std::string_view user_id, std::string_view table,
                                   const records::RemoteRef& record);
// The server refused the create of a client, project or tag and keeps no copy: the user's row
// goes, with its queued changes and usage score, and the user's entries and projects that named
// it name nothing, as the server holds them; nothing is queued. False, with nothing changed,
// when the user has no such row. `table` is "clients", "projects" or "tags".
Result<bool> drop_refused_reference(Connection& db, std::string_view user_id, std::string_view table,
                                    std::string_view id);

}  // namespace th::store
