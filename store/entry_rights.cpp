// The local user's rights over time entries, from the roles of the workspace cache.
#include "store/entry_rights.hpp"

#include "store/sql.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"

namespace th::store {
namespace {

bool made_by(const std::optional<std::string>& created_by, std::string_view user_id) {
  // Rows made here before they had a creator are the user's.
  return !created_by || created_by->empty() || *created_by == user_id;
}

}  // namespace

// One query fills the map, and the result is a snapshot: a role that changes afterwards shows only
// after another load.
Result<EntryRights> EntryRights::load(Connection& db, std::string_view user_id) {
  EntryRights rights;
  rights.user_id_ = std::string(user_id);
  // A missing role becomes '', which of_record answers with none, and a missing personal flag
  // becomes 0, so that workspace counts as a team's.
  Statement rows = TH_TRY(Statement::prepare_cached(
      db, "SELECT workspace_id, COALESCE(role, ''), COALESCE(is_personal, 0) FROM workspaces WHERE user_id = ?1"));
  TH_TRY_VOID(rows.bind_with(BindLifetime::borrow, user_id));
  while (TH_TRY(rows.step())) {
    rights.workspaces_.emplace(TH_TRY(rows.text(0)), Standing{TH_TRY(rows.text(1)), TH_TRY(rows.flag(2))});
  }
  return rights;
}

// The role plays no part here: for an owner looking at another member's entry this is true, while
// of() still answers change.
bool EntryRights::is_others(const records::TimeEntry& entry) const {
  if (!entry.workspace_id) return false;
  auto found = workspaces_.find(*entry.workspace_id);
  if (found == workspaces_.end() || found->second.personal) return false;
  return !made_by(entry.created_by, user_id_);
}

EntryRight EntryRights::of(const records::TimeEntry& entry) const {
  return of_record(entry.workspace_id, entry.created_by);
}

// The personal flag is tested before the role, so a role stored for a personal workspace has no
// effect. For user u1 as a member, a record created by u2 gives request_fix, and one created by u1
// or without a creator gives change.
EntryRight EntryRights::of_record(const std::optional<std::string>& workspace_id,
                                  const std::optional<std::string>& created_by) const {
  if (!workspace_id || workspace_id->empty()) return EntryRight::change;
  auto found = workspaces_.find(*workspace_id);
  if (found == workspaces_.end() || found->second.personal) return EntryRight::change;
  const std::string& role = found->second.role;
  if (role == "owner") return EntryRight::change;
  if (role == "member") return made_by(created_by, user_id_) ? EntryRight::change : EntryRight::request_fix;
  // A role this code does not know, the empty one included, gets the fewest rights.
  return EntryRight::none;
}

Result<EntryRight> entry_right(Connection& db, std::string_view user_id, std::string_view entry_id) {
  auto entry = TH_TRY(load_entry(db, user_id, entry_id));
  if (!entry) return EntryRight::change;
  const EntryRights rights = TH_TRY(EntryRights::load(db, user_id));
  return rights.of(*entry);
}

Result<bool> may_change_reference(Connection& db, std::string_view user_id, std::string_view table,
                                  std::optional<std::string_view> id) {
  std::optional<std::string> workspace_id;
  std::optional<std::string> created_by;
  bool found = false;
  if (id) {
    // A table name cannot be a bound parameter and is joined into the statement text, so only
    // these three names may get that far.
    if (table != "clients" && table != "projects" && table != "tags") {
      return fail_message("no reference table: " + std::string(table));
    }
    Statement row = TH_TRY(Statement::prepare(
        db, "SELECT workspace_id, created_by FROM " + std::string(table) + " WHERE id = ?1 AND user_id = ?2"));
    TH_TRY_VOID(row.bind(*id, user_id));
    found = TH_TRY(row.step());
    if (found) {
      workspace_id = TH_TRY(row.optional_text(0));
      created_by = TH_TRY(row.optional_text(1));
    }
  }
  // An update of an id with no row writes a new one, as a create does.
  if (!found) workspace_id = TH_TRY(active_workspace_scope(db, user_id)).workspace_id;
  // Without a row created_by is still absent, which made_by counts as the user's own, so a member
  // may create a record here.
  const EntryRights rights = TH_TRY(EntryRights::load(db, user_id));
  return rights.of_record(workspace_id, created_by) == EntryRight::change;
}

}  // namespace th::store
