// The store's refusals that reach the user: their developer texts; the kind carried with each picks the user's sentence.
#pragma once

#include <string_view>

namespace th::store {

// What backup, restore, optimisation and snapshots answer while the program
// runs on the in-memory stand-in: acting on it would copy or rewrite an empty
// database and call that a success.
inline constexpr std::string_view kStandInRefusalText = "the database file is damaged and must be repaired first";

// What a write answers when the record's id is held by another user's row:
// that row is left alone.
inline constexpr std::string_view kOtherUsersRecordText = "the record belongs to another user";

}  // namespace th::store
