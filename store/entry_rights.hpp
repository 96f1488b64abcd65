// What the local user may do to a time entry, by the rights the sync server enforces.
//
// The server refuses what these refuse; deciding it here as well keeps a
// device from showing a change nobody else will ever see. An entry outside
// every cached team workspace (no workspace, the personal one, one only this
// device knows) is the user's own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/time_entry.hpp"
#include "store/database.hpp"

namespace th::store {

enum class EntryRight {
  none,         // an observer's view: nothing may change
  request_fix,  // a member on another's entry: may ask for a change, or take back their own request
  change,       // everything
};

// The user's roles in the cached workspaces, read once for many entries.
class EntryRights {
 public:
  static Result<EntryRights> load(Connection& db, std::string_view user_id);

  EntryRight of(const records::TimeEntry& entry) const;
  // The same for any record of a workspace with its creator.
  EntryRight of_record(const std::optional<std::string>& workspace_id,
                       const std::optional<std::string>& created_by) const;
  // Made by another account: in a team workspace, a creator who is not the user.
  bool is_others(const records::TimeEntry& entry) const;

 private:
  struct Standing {
    std::string role;
    bool personal = false;
  };
  std::string user_id_;
  std::map<std::string, Standing, std::less<>> workspaces_;
};

// The user's right over the entry; `change` when the user holds no such entry
// (the commands then change nothing anyway).
Result<EntryRight> entry_right(Connection& db, std::string_view user_id, std::string_view entry_id);

// Whether the user may change the client, project or tag `id` of `table`
// ("clients", "projects" or "tags"), or, with no id, create one in the active
// workspace: an observer may not, a member only what they made. An id the user
// holds no row of is judged as a new record.
Result<bool> may_change_reference(Connection& db, std::string_view user_id, std::string_view table,
                                  std::optional<std::string_view> id);

}  // namespace th::store
