// The copies kept at a workspace's removal meeting their originals again once these are back on the device.
#include "store/workspace_adoption.hpp"

#include <string>

#include "records/time/time.hpp"
#include "store/instants.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"

namespace th::store {
namespace {

// A personal copy whose original is on this device again, live, in a team
// where the user may change it.
struct ReturnedOriginal {
  std::string copy_id;
  std::string original_id;
  std::string original_updated_at;  // as it was when the copy was made
  std::string copied_at;            // the copy's stamp as made
};

constexpr std::string_view kReturnedOriginalsSql =
    "SELECT k.copy_id, k.original_id, k.original_updated_at, k.copied_at FROM kept_copies k JOIN time_entries c ON "
    "c.id = k.copy_id AND c.user_id = ?1 JOIN time_entries o ON o.id = k.original_id AND o.user_id = ?1 JOIN "
    "workspaces w ON w.workspace_id = o.workspace_id AND w.user_id = ?1 WHERE k.user_id = ?1 AND c.deleted_at IS "
    "NULL AND COALESCE(c.is_running, 0) = 0 AND o.deleted_at IS NULL AND COALESCE(w.is_personal, 0) = 0 AND w.role "
    "IN ('owner', 'member') AND COALESCE(o.created_by, '') IN ('', ?1) ORDER BY k.copy_id";

bool same_instant(std::string_view a, std::string_view b) { return normalize_instant(a) == normalize_instant(b); }

// What the person sees of an entry, its references apart: those of the copy
// name the personal workspace's, the original's the team's.
bool same_work(const records::TimeEntry& a, const records::TimeEntry& b) {
  return a.task == b.task && a.description.value_or("") == b.description.value_or("") &&
         same_instant(a.start_time, b.start_time) && same_instant(a.end_time.value_or(""), b.end_time.value_or("")) &&
         a.is_billable == b.is_billable && a.is_running == b.is_running && a.archived == b.archived &&
         a.billable_rate == b.billable_rate && a.billing_mode == b.billing_mode && a.currency == b.currency;
}

// Whether stamp `a` lies after `b`; a stamp that does not read lies after none.
bool later(std::string_view a, std::string_view b) {
  auto first = records::parse_rfc3339(a);
  auto second = records::parse_rfc3339(b);
  return first && second && *first > *second;
}

}  // namespace

Result<std::vector<std::string>> load_teams_awaiting_originals(Connection& db, std::string_view user_id) {
  return query_rows(db,
                    "SELECT DISTINCT k.original_workspace_id FROM kept_copies k JOIN time_entries c ON c.id = "
                    "k.copy_id AND c.user_id = ?1 AND c.deleted_at IS NULL JOIN workspaces w ON w.workspace_id = "
                    "k.original_workspace_id AND w.user_id = ?1 WHERE k.user_id = ?1 AND COALESCE(w.is_personal, 0) "
                    "= 0 AND w.role IN ('owner', 'member') AND NOT EXISTS (SELECT 1 FROM time_entries o WHERE o.id = "
                    "k.original_id AND o.user_id = ?1) ORDER BY 1",
                    read_text0, user_id);
}

Result<std::int64_t> fold_copies_into_returned_originals(Connection& db, std::string_view user_id) {
  Transaction transaction = TH_TRY(Transaction::begin_write(db));
  // A copy the person deleted, or that left with their account, has nothing left to meet.
  TH_TRY_VOID(execute(db,
                      "DELETE FROM kept_copies WHERE user_id = ?1 AND NOT EXISTS (SELECT 1 FROM time_entries c WHERE "
                      "c.id = kept_copies.copy_id AND c.user_id = ?1 AND c.deleted_at IS NULL)",
                      user_id));
  const std::vector<ReturnedOriginal> returned = TH_TRY(query_rows(
      db, kReturnedOriginalsSql,
      [](const Statement& s) -> Result<ReturnedOriginal> {
        return ReturnedOriginal{TH_TRY(s.text(0)), TH_TRY(s.text(1)), TH_TRY(s.text(2)), TH_TRY(s.text(3))};
      },
      user_id));
  std::int64_t folded = 0;
  for (const ReturnedOriginal& link : returned) {
    const auto copy = TH_TRY(load_entry(db, user_id, link.copy_id));
    const auto original = TH_TRY(load_entry(db, user_id, link.original_id));
    if (!copy || !original) continue;
    // The copy's work is as new as its last change here, or, untouched since
    // it was made, as the original it was made from was then.
    const std::string& copy_stamp = copy->updated_at == link.copied_at ? link.original_updated_at : copy->updated_at;
    if (!same_work(*copy, *original) && later(copy_stamp, original->updated_at)) {
      records::TimeEntry merged = *original;
      merged.task = copy->task;
      merged.description = copy->description;
      merged.start_time = copy->start_time;
      merged.end_time = copy->end_time;
      merged.is_billable = copy->is_billable;
      merged.is_running = copy->is_running;
      merged.archived = copy->archived;
      merged.billable_rate = copy->billable_rate;
      merged.billing_mode = copy->billing_mode;
      merged.currency = copy->currency;
      TH_TRY_VOID(update_entry_row(db, merged));
    }
    TH_TRY_VOID(soft_delete_entry_row(db, user_id, link.copy_id));
    TH_TRY_VOID(execute(db, "DELETE FROM kept_copies WHERE copy_id = ?1", link.copy_id));
    ++folded;
  }
  TH_TRY_VOID(transaction.commit());
  return folded;
}

}  // namespace th::store
