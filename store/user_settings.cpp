// The user settings row: its reader, the full store with its queued operation, the interface state.
#include "store/user_settings.hpp"

#include "records/json/json.hpp"
#include "store/sync_queue.hpp"

namespace th::store {
namespace {

using records::UserSettings;

// Only NULL selects the fallback: an empty string stored in the column is a value and is kept. A
// failed read leaves through TH_TRY before the fallback is considered.
Result<std::string> text_or(const Statement& s, int column, std::string_view fallback) {
  auto value = TH_TRY(s.optional_text(column));
  return value ? std::move(*value) : std::string(fallback);
}

// The fallback stands in for NULL alone. A stored 0 is an explicit false even when the fallback is
// true, and any other integer, such as 2 or -1, reads as true.
Result<bool> flag_or(const Statement& s, int column, bool fallback) {
  auto value = TH_TRY(s.optional_integer(column));
  return value ? *value != 0 : fallback;
}

Result<std::int64_t> integer_or(const Statement& s, int column, std::int64_t fallback) {
  auto value = TH_TRY(s.optional_integer(column));
  return value.value_or(fallback);
}

// Makes the text for the default_tag_ids column, which parse_json_id_list reads back; the two must
// agree on a plain JSON array of strings.
std::string id_list_text(const std::vector<std::string>& ids) {
  json::Writer writer;
  writer.strings(ids);
  return writer.take();
}

}  // namespace

// All or nothing: one element that is not a string discards the whole list, so ["a", 1] gives none
// rather than {"a"}. An empty array is a valid result and gives an empty list, which a caller can
// tell from none.
std::optional<std::vector<std::string>> parse_json_id_list(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(value->size());
  for (const json::Value& element : *value) {
    if (!element.is_string()) return std::nullopt;
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

// Columns are read by position, so the indices must follow the select list in load_user_settings:
// week_start is 0 and updated_at is 18. A column inserted in the middle shifts each index after
// it. The user id is not selected; it comes from the argument.
Result<UserSettings> map_user_settings_row(const Statement& s, std::string_view user_id) {
  const UserSettings d = records::default_user_settings();
  UserSettings r;
  r.user_id = std::string(user_id);
  r.week_start = TH_TRY(text_or(s, 0, d.week_start));
  r.time_format = TH_TRY(text_or(s, 1, d.time_format));
  r.date_format = TH_TRY(text_or(s, 2, d.date_format));
  // NULL stays "no value" here instead of being filled from d. The same holds for
  // default_hourly_rate, custom_theme, ui_state and updated_at.
  r.default_project_id = TH_TRY(s.optional_text(3));
  // Two kinds of failure part here: a column that cannot be read fails the row through the inner
  // TH_TRY, while text that is not a list of strings merely becomes an empty list.
  r.default_tag_ids = parse_json_id_list(TH_TRY(s.optional_text(4))).value_or(std::vector<std::string>{});
  r.idle_detection_enabled = TH_TRY(flag_or(s, 5, d.idle_detection_enabled));
  r.idle_threshold_min = TH_TRY(integer_or(s, 6, d.idle_threshold_min));
  r.idle_action = TH_TRY(text_or(s, 7, d.idle_action));
  r.autotracking_enabled = TH_TRY(flag_or(s, 8, d.autotracking_enabled));
  r.autotracking_action = TH_TRY(text_or(s, 9, d.autotracking_action));
  r.billing_mode = TH_TRY(text_or(s, 10, d.billing_mode));
  r.default_hourly_rate = TH_TRY(s.optional_number(11));
  r.currency = TH_TRY(text_or(s, 12, d.currency));
  r.filter_list_limit = TH_TRY(integer_or(s, 13, d.filter_list_limit));
  r.theme = TH_TRY(text_or(s, 14, d.theme));
  r.custom_theme = TH_TRY(s.optional_text(15));
  r.language = TH_TRY(text_or(s, 16, d.language));
  r.ui_state = TH_TRY(s.optional_text(17));
  r.updated_at = TH_TRY(s.optional_text(18));
  return r;
}

Result<UserSettings> load_user_settings(Connection& db, std::string_view user_id) {
  // The id is used twice: the last argument binds ?1, and the lambda's capture fills the record. A
  // row first created by store_ui_state is found here too, and any columns left NULL in it get
  // their defaults in the mapper.
  auto row = TH_TRY(query_first(
      db,
      "SELECT week_start, time_format, date_format, default_project_id, default_tag_ids, idle_detection_enabled, "
      "idle_threshold_min, idle_action, autotracking_enabled, autotracking_action, billing_mode, "
      "default_hourly_rate, currency, filter_list_limit, theme, custom_theme, language, ui_state, updated_at FROM "
      "user_settings WHERE user_id = ?1",
      [&](const Statement& s) { return map_user_settings_row(s, user_id); }, user_id));
  if (row) return std::move(*row);
  UserSettings defaults = records::default_user_settings();
  defaults.user_id = std::string(user_id);
  return defaults;
}

Status store_user_settings(Connection& db, const UserSettings& r) {
  const std::string tags = id_list_text(r.default_tag_ids);
  // Taken once so that the row and the queued payload carry the same time. The updated_at in the
  // record passed in is not used for either.
  const std::string stamp = db.now();
  // The arguments bind by position, two above the mapper's column index: week_start is column 0
  // and ?2, ui_state is column 17 and ?19. A new setting has to be added to the column list, the
  // placeholders, the conflict update and the arguments, as well as to the select and the mapper.
  TH_TRY_VOID(execute(
      db,
      "INSERT INTO user_settings (user_id, week_start, time_format, date_format, default_project_id, "
      "default_tag_ids, idle_detection_enabled, idle_threshold_min, idle_action, autotracking_enabled, "
      "autotracking_action, billing_mode, default_hourly_rate, currency, filter_list_limit, theme, custom_theme, "
      "language, ui_state, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16, ?17, ?18, ?19, ?20) ON CONFLICT(user_id) DO UPDATE SET week_start = excluded.week_start, time_format = "
      "excluded.time_format, date_format = excluded.date_format, default_project_id = excluded.default_project_id, "
      "default_tag_ids = excluded.default_tag_ids, idle_detection_enabled = excluded.idle_detection_enabled, "
      "idle_threshold_min = excluded.idle_threshold_min, idle_action = excluded.idle_action, autotracking_enabled "
      "= excluded.autotracking_enabled, autotracking_action = excluded.autotracking_action, billing_mode = "
      "excluded.billing_mode, default_hourly_rate = excluded.default_hourly_rate, currency = excluded.currency, "
      "filter_list_limit = excluded.filter_list_limit, theme = excluded.theme, custom_theme = "
      "excluded.custom_theme, language = excluded.language, ui_state = excluded.ui_state, updated_at = "
      "excluded.updated_at",
      r.user_id, r.week_start, r.time_format, r.date_format, r.default_project_id, tags, r.idle_detection_enabled,
      r.idle_threshold_min, r.idle_action, r.autotracking_enabled, r.autotracking_action, r.billing_mode,
      r.default_hourly_rate, r.currency, r.filter_list_limit, r.theme, r.custom_theme, r.language, r.ui_state, stamp));
  json::Value payload = records::user_settings_to_json_value(r);
  // The payload was built from the record, which still holds the time it was loaded with, so the
  // field is overwritten to match the row.
  payload["updated_at"] = stamp;
  // Reached only after the row was written, so a failed write queues nothing.
  return enqueue_sync_op(db, r.user_id, "settings", "update", json::write(payload));
}

// An existing row keeps its other columns, because the conflict branch sets just these two.
// store_user_settings writes ui_state as well, from its record, so the later of the two calls
// decides what the column holds.
Status store_ui_state(Connection& db, std::string_view user_id, std::string_view ui_state) {
  const std::string stamp = db.now();
  TH_TRY_VOID(execute(db,
                      "INSERT INTO user_settings (user_id, ui_state, updated_at) VALUES (?1, ?2, ?3) ON "
                      "CONFLICT(user_id) DO UPDATE SET ui_state = excluded.ui_state, updated_at = excluded.updated_at",
                      user_id, ui_state, stamp));
  return {};
}

}  // namespace th::store
