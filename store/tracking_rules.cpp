// Tracking rules and ignored programs: scoped lists, upserts with new ids, removal.
#include "store/tracking_rules.hpp"

#include "records/base/ids.hpp"
#include "records/json/json.hpp"
#include "records/text/text.hpp"
#include "store/references.hpp"
#include "store/refusals.hpp"
#include "store/sql.hpp"
#include "store/user_settings.hpp"

namespace th::store {
namespace {

using records::TrackingIgnored;
using records::TrackingRule;

// A given id is passed on untrimmed, so the upsert matches it exactly as typed. An id without
// visible text is replaced by a new one, which steers the caller's upsert to its insert branch
// instead of an update.
std::string id_or_new(const std::string& id) { return has_visible_text(id) ? id : records::new_record_id(); }

// The upserts only update a row of the same user; a row of another user
// would otherwise be overwritten while keeping its owner.
Status require_own(std::int64_t changed) {
  // When the upsert meets a row of another user, its WHERE turns the update into a no-op, which
  // SQLite reports as zero changed rows and not as an error. An insert counts one row, and so does
  // an update that writes the same values again, so zero can only mean a foreign owner.
  if (changed > 0) return {};
  return fail(Error::of_kind(ErrorKind::other_users_record, std::string(kOtherUsersRecordText)));
}

}  // namespace

Result<std::vector<TrackingRule>> load_tracking_rules(Connection& db, std::string_view user_id) {
  // The indexes in the row reader follow the select list, so a column added to one must be placed
  // in the other. COALESCE makes a rule with NULL in enabled count as switched on.
  return query_rows(
      db,
      "SELECT id, app_pattern, default_project_id, default_tag_ids, default_description, COALESCE(enabled,1) FROM "
      "app_tracking_rules WHERE user_id = ?1 ORDER BY app_pattern",
      [](const Statement& s) -> Result<TrackingRule> {
        TrackingRule r;
        r.id = TH_TRY(s.text(0));
        r.app_pattern = TH_TRY(s.text(1));
        r.default_project_id = TH_TRY(s.optional_text(2));
        // A NULL column, or text that does not parse as an id list, gives a rule without tags
        // instead of failing the whole load. A failed column read still ends it.
        r.default_tag_ids = parse_json_id_list(TH_TRY(s.optional_text(3))).value_or(std::vector<std::string>{});
        r.default_description = TH_TRY(s.optional_text(4));
        r.enabled = TH_TRY(s.flag(5));
        return r;
      },
      user_id);
}

Result<TrackingRule> store_tracking_rule(Connection& db, std::string_view user_id, const TrackingRule& rule) {
  TrackingRule stored = rule;
  stored.id = id_or_new(rule.id);
  json::Writer tags;
  // The tag ids share one text column as a JSON list, the form load_tracking_rules parses back.
  tags.strings(rule.default_tag_ids);
  // The conflict branch sets neither id nor user_id, so a rule can't change hands. Trimming
  // happens only in the bound value: " code " is stored as "code", while the returned copy keeps
  // its blanks until the rules are loaded again.
  const std::int64_t changed = TH_TRY(execute(
      db,
      "INSERT INTO app_tracking_rules (id, user_id, app_pattern, default_project_id, default_tag_ids, "
      "default_description, enabled) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET app_pattern "
      "= excluded.app_pattern, default_project_id = excluded.default_project_id, default_tag_ids = "
      "excluded.default_tag_ids, default_description = excluded.default_description, enabled = excluded.enabled "
      "WHERE app_tracking_rules.user_id = excluded.user_id",
      stored.id, user_id, records::trim_unicode_white_space(rule.app_pattern), rule.default_project_id, tags.text(),
      rule.default_description, rule.enabled));
  TH_TRY_VOID(require_own(changed));
  return stored;
}

Status remove_tracking_rule(Connection& db, std::string_view user_id, std::string_view rule_id) {
  // The count of deleted rows is dropped on purpose of the contract: unlike the stores, a removal
  // that matches nothing succeeds.
  TH_TRY_VOID(execute(db, "DELETE FROM app_tracking_rules WHERE id = ?1 AND user_id = ?2", rule_id, user_id));
  return {};
}

Result<std::vector<TrackingIgnored>> load_tracking_ignored(Connection& db, std::string_view user_id) {
  return query_rows(
      db, "SELECT id, kind, value FROM tracking_ignored WHERE user_id = ?1 ORDER BY value COLLATE NOCASE",
      [](const Statement& s) -> Result<TrackingIgnored> {
        TrackingIgnored item;
        item.id = TH_TRY(s.text(0));
        // A row without a kind is read as "pattern", so callers never see an empty optional here.
        item.kind = TH_TRY(s.optional_text(1)).value_or("pattern");
        item.value = TH_TRY(s.text(2));
        return item;
      },
      user_id);
}

Result<TrackingIgnored> store_tracking_ignored(Connection& db, std::string_view user_id, const TrackingIgnored& item) {
  TrackingIgnored stored = item;
  stored.id = id_or_new(item.id);
  // Used by the insert branch alone, since the conflict branch leaves created_at out.
  const std::string stamp = db.now();
  // The same owner guard as in store_tracking_rule, so the count must go through require_own
  // before success is reported.
  const std::int64_t changed = TH_TRY(
      execute(db,
              "INSERT INTO tracking_ignored (id, user_id, kind, value, created_at) VALUES (?1, ?2, ?3, ?4, ?5) ON "
              "CONFLICT(id) DO UPDATE SET kind = excluded.kind, value = excluded.value WHERE tracking_ignored.user_id "
              "= excluded.user_id",
              stored.id, user_id, item.kind, records::trim_unicode_white_space(item.value), stamp));
  TH_TRY_VOID(require_own(changed));
  return stored;
}

Status remove_tracking_ignored(Connection& db, std::string_view user_id, std::string_view item_id) {
  TH_TRY_VOID(execute(db, "DELETE FROM tracking_ignored WHERE id = ?1 AND user_id = ?2", item_id, user_id));
  return {};
}

}  // namespace th::store
