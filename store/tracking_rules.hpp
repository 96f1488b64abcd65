// Automatic tracking's rules and ignored programs per user; kept on this device only, never queued.
#pragma once

#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/tracking_rules.hpp"
#include "store/database.hpp"

namespace th::store {

// Ordered by pattern in byte order: also the order in which matching tries them.
Result<std::vector<records::TrackingRule>> load_tracking_rules(Connection& db, std::string_view user_id);
// Adds the rule, or updates the user's rule of that id; a blank id gets a new
// one. The pattern is stored trimmed; the rule comes back as passed, with its
// id. An id held by another user's rule is refused and nothing is written.
Result<records::TrackingRule> store_tracking_rule(Connection& db, std::string_view user_id,
                                                  const records::TrackingRule& rule);
// Another user's rule, or none, is left alone without error.
Status remove_tracking_rule(Connection& db, std::string_view user_id, std::string_view rule_id);

// Ordered by value ignoring ASCII case.
Result<std::vector<records::TrackingIgnored>> load_tracking_ignored(Connection& db, std::string_view user_id);
// As store_tracking_rule; an update changes only kind and value, the first
// creation time stays.
Result<records::TrackingIgnored> store_tracking_ignored(Connection& db, std::string_view user_id,
                                                        const records::TrackingIgnored& item);
Status remove_tracking_ignored(Connection& db, std::string_view user_id, std::string_view item_id);

}  // namespace th::store
