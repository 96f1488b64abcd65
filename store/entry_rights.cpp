// The local user's rights over time entries, from the roles of the workspace cache.
#include "store/entry_rights.hpp"

#include "store/sql.hpp"
#include "store/time_entries.hpp"

namespace th::store {
namespace {

bool made_by(const records::TimeEntry& entry, std::string_view user_id) {
  // Rows made here before they had a creator are the user's.
  return !entry.created_by || entry.created_by->empty() || *entry.created_by == user_id;
}

}  // namespace

Result<EntryRights> EntryRights::load(Connection& db, std::string_view user_id) {
  EntryRights rights;
  rights.user_id_ = std::string(user_id);
  Statement rows = TH_TRY(Statement::prepare_cached(
      db, "SELECT workspace_id, COALESCE(role, ''), COALESCE(is_personal, 0) FROM workspaces WHERE user_id = ?1"));
  TH_TRY_VOID(rows.bind_with(BindLifetime::borrow, user_id));
  while (TH_TRY(rows.step())) {
    rights.workspaces_.emplace(TH_TRY(rows.text(0)), Standing{TH_TRY(rows.text(1)), TH_TRY(rows.flag(2))});
  }
  return rights;
}

bool EntryRights::is_others(const records::TimeEntry& entry) const {
  if (!entry.workspace_id) return false;
  auto found = workspaces_.find(*entry.workspace_id);
  if (found == workspaces_.end() || found->second.personal) return false;
  return !made_by(entry, user_id_);
}

EntryRight EntryRights::of(const records::TimeEntry& entry) const {
  if (!entry.workspace_id || entry.workspace_id->empty()) return EntryRight::change;
  auto found = workspaces_.find(*entry.workspace_id);
  if (found == workspaces_.end() || found->second.personal) return EntryRight::change;
  const std::string& role = found->second.role;
  if (role == "owner") return EntryRight::change;
  if (role == "member") return made_by(entry, user_id_) ? EntryRight::change : EntryRight::request_fix;
  return EntryRight::none;
}

Result<EntryRight> entry_right(Connection& db, std::string_view user_id, std::string_view entry_id) {
  auto entry = TH_TRY(load_entry(db, user_id, entry_id));
  if (!entry) return EntryRight::change;
  const EntryRights rights = TH_TRY(EntryRights::load(db, user_id));
  return rights.of(*entry);
}

}  // namespace th::store
