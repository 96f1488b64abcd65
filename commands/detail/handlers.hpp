// The handlers of the command table: each decodes its call and gives the body to run.
#pragma once

#include "commands/detail/kit.hpp"

namespace th::commands::detail {

// Start-up facts and the shared state (state_commands.cpp)
Result<Body> prepare_app_version(const Call& call);
// The body may run after this function has returned, on another thread, while Call holds args by
// reference and name as a view. It therefore has to own copies of what was decoded instead of
// capturing the call.
Result<Body> prepare_usable_font_families(const Call& call);
Result<Body> prepare_startup_problem(const Call& call);
Result<Body> prepare_data_dir(const Call& call);
// The command's row settles which thread runs the body, so changing a row's CommandKind also
// changes what the body may wait for: a caller body must not wait on the store or a file.
Result<Body> prepare_db_health(const Call& call);
Result<Body> prepare_fallback_warning(const Call& call);
Result<Body> prepare_read_config(const Call& call);
Result<Body> prepare_storage_warning(const Call& call);
Result<Body> prepare_sync_status(const Call& call);

// The Windows-only commands as this build answers them (platform_commands.cpp)
Result<Body> prepare_active_window_key(const Call& call);
Result<Body> prepare_cancel_color_pick(const Call& call);
Result<Body> prepare_color_pick_available(const Call& call);
Result<Body> prepare_idle_seconds(const Call& call);
Result<Body> prepare_magnifier(const Call& call);
Result<Body> prepare_play_system_sound(const Call& call);
// call.shell is null in a headless run, so a handler that needs a window or an event has to cover
// that case first.
Result<Body> prepare_start_color_pick(const Call& call);

// Timers (timer_commands.cpp)
Result<Body> prepare_get_running_timer(const Call& call);
Result<Body> prepare_running_entries(const Call& call);
// Decoding happens on the calling thread even for serial and pool commands, so work on the store
// belongs in the returned Body; done here, it would run out of turn with the serial lane.
Result<Body> prepare_start_timer(const Call& call);
Result<Body> prepare_stop_timer(const Call& call);

// Time entries (entry_commands.cpp)
Result<Body> prepare_bulk_delete_period(const Call& call);
Result<Body> prepare_cancel_entry_fix(const Call& call);
// A call can fail at two stages: an argument that does not read ends it here without a Body, while
// a failure of the work itself comes later as the Body's Answer.
Result<Body> prepare_count_entries_for_period(const Call& call);
Result<Body> prepare_delete_time_entry(const Call& call);
Result<Body> prepare_last_task_meta(const Call& call);
Result<Body> prepare_list_entry_tags(const Call& call);
// The paged entry list (entry_view.cpp)
Result<Body> prepare_list_entry_view(const Call& call);
Result<Body> prepare_list_recent_tasks(const Call& call);
Result<Body> prepare_list_time_entries(const Call& call);
Result<Body> prepare_list_time_entries_priced(const Call& call);
Result<Body> prepare_request_entry_fix(const Call& call);
// The text of the user's change request of the entry the server did not
// take, kept until they ask again or discard it; null when none.
Result<Body> prepare_refused_request_text(const Call& call);
// Once discarded, prepare_refused_request_text has nothing left to give for that entry and answers
// null.
Result<Body> prepare_discard_refused_request(const Call& call);
Result<Body> prepare_resolve_entry_fix(const Call& call);
Result<Body> prepare_set_entry_archived(const Call& call);
Result<Body> prepare_set_entry_tags(const Call& call);
// The order of reading decides the error: if the first and third keys are both bad, the caller is
// told only of the first.
Result<Body> prepare_update_time_entry(const Call& call);

// Projects, clients and tags (reference_commands.cpp)
Result<Body> prepare_bump_usage(const Call& call);
Result<Body> prepare_create_client(const Call& call);
Result<Body> prepare_create_project(const Call& call);
Result<Body> prepare_create_tag(const Call& call);
Result<Body> prepare_delete_client(const Call& call);
Result<Body> prepare_delete_project(const Call& call);
Result<Body> prepare_delete_tag(const Call& call);
Result<Body> prepare_list_clients(const Call& call);
Result<Body> prepare_list_projects(const Call& call);
Result<Body> prepare_list_tags(const Call& call);
Result<Body> prepare_reference_usage(const Call& call);
Result<Body> prepare_update_client(const Call& call);
// Under a recording call texts are empty and numbers zero, so a check that returned early on such
// a value would leave the later keys out of keys_read.
Result<Body> prepare_update_project(const Call& call);
Result<Body> prepare_update_tag(const Call& call);

// Tracking rules (tracking_commands.cpp)
Result<Body> prepare_delete_tracking_ignored(const Call& call);
Result<Body> prepare_delete_tracking_rule(const Call& call);
Result<Body> prepare_list_tracking_ignored(const Call& call);
Result<Body> prepare_list_tracking_rules(const Call& call);
Result<Body> prepare_match_active_rule(const Call& call);
Result<Body> prepare_upsert_tracking_ignored(const Call& call);
Result<Body> prepare_upsert_tracking_rule(const Call& call);

// User settings and diagnostics (settings_commands.cpp)
Result<Body> prepare_get_settings(const Call& call);
Result<Body> prepare_save_settings(const Call& call);
Result<Body> prepare_save_ui_state(const Call& call);
Result<Body> prepare_startup_diagnostics(const Call& call);
Result<Body> prepare_sync_queue_info(const Call& call);
Result<Body> prepare_user_stats(const Call& call);

// Device settings, foreign data and the licence (device_commands.cpp)
Result<Body> prepare_foreign_data(const Call& call);
Result<Body> prepare_maybe_support_prompt(const Call& call);
Result<Body> prepare_read_license(const Call& call);
Result<Body> prepare_save_device_language(const Call& call);
// A body that alters settings needs with_config, which hands out the live configuration under its
// lock; a change to config_snapshot's copy would be lost.
Result<Body> prepare_save_device_settings(const Call& call);
Result<Body> prepare_save_device_theme(const Call& call);
// save_server_url starts the session thread last, because that thread restores a session and wakes
// the worker, which should find the new address in place and the old server's data gone.
Result<Body> prepare_save_server_url(const Call& call);
Result<Body> prepare_save_sync_settings(const Call& call);
Result<Body> prepare_server_url_warning(const Call& call);
Result<Body> prepare_set_locale(const Call& call);

// Reports and exports (exchange_commands.cpp).
Result<Body> prepare_report_rows(const Call& call);
Result<Body> prepare_report_data(const Call& call);
Result<Body> prepare_save_report_preset(const Call& call);
Result<Body> prepare_save_export_columns(const Call& call);
Result<Body> prepare_save_export_preset(const Call& call);
Result<Body> prepare_export_period_suffix(const Call& call);
Result<Body> prepare_export_report(const Call& call);
Result<Body> prepare_export_dashboard(const Call& call);
Result<Body> prepare_export_toggl_csv(const Call& call);

// Toggl CSV import (import_commands.cpp)
Result<Body> prepare_import_csv_users(const Call& call);
Result<Body> prepare_import_toggl_csv(const Call& call);

// Sign-in, accounts and administration (account_commands.cpp)
Result<Body> prepare_admin_delete_user(const Call& call);
Result<Body> prepare_cleanup_keychain_orphans(const Call& call);
// The admin bodies take actor_id before target_id and both are string views, so swapping them
// still compiles but names the wrong account as the one to change.
Result<Body> prepare_admin_remove_pin(const Call& call);
Result<Body> prepare_admin_set_password(const Call& call);
Result<Body> prepare_admin_set_pin(const Call& call);
Result<Body> prepare_admin_update_login(const Call& call);
Result<Body> prepare_admin_users_overview(const Call& call);
Result<Body> prepare_auth_status(const Call& call);
Result<Body> prepare_first_user_pending(const Call& call);
Result<Body> prepare_list_device_users(const Call& call);
// find_auto_login_user has three outcomes: an error, a signed-in account, or success with no value
// when automatic sign-in does not apply. The last must not be reported as a failure.
Result<Body> prepare_login_auto_enter(const Call& call);
Result<Body> prepare_login_online(const Call& call);
Result<Body> prepare_login_pin(const Call& call);
Result<Body> prepare_pin_users(const Call& call);
Result<Body> prepare_remove_password(const Call& call);
// remove_pin takes the current password and the PIN as optionals, so an absent one has to stay
// distinct from an empty text; remove_password always needs its current password.
Result<Body> prepare_remove_pin(const Call& call);
Result<Body> prepare_set_auto_login(const Call& call);
Result<Body> prepare_set_password(const Call& call);
Result<Body> prepare_set_pin(const Call& call);
// sign_out returns nothing, so no failure inside it can reach the answer. The run has one online
// session, so signing out one user also ends a session opened for another.
Result<Body> prepare_sign_out(const Call& call);

// Workspaces (workspace_commands.cpp)
Result<Body> prepare_active_workspace(const Call& call);
Result<Body> prepare_create_workspace(const Call& call);
Result<Body> prepare_delete_workspace(const Call& call);
Result<Body> prepare_join_workspace(const Call& call);
Result<Body> prepare_list_workspaces(const Call& call);
Result<Body> prepare_refresh_workspaces(const Call& call);
Result<Body> prepare_save_workspace_meta(const Call& call);
Result<Body> prepare_set_active_workspace(const Call& call);
Result<Body> prepare_set_workspace_archived(const Call& call);
Result<Body> prepare_update_workspace(const Call& call);

// Members, invites and visibility (team_commands.cpp)
Result<Body> prepare_create_invite(const Call& call);
Result<Body> prepare_get_visibility(const Call& call);
Result<Body> prepare_list_invites(const Call& call);
Result<Body> prepare_list_workspace_members(const Call& call);
Result<Body> prepare_remove_member(const Call& call);
Result<Body> prepare_revoke_invite(const Call& call);
Result<Body> prepare_set_visibility(const Call& call);
Result<Body> prepare_update_member(const Call& call);

// Profile, entry owner, server check, sync and notifications (server_commands.cpp)
Result<Body> prepare_check_server_connection(const Call& call);
Result<Body> prepare_discard_queue_item(const Call& call);
Result<Body> prepare_discard_workspace_queue(const Call& call);
Result<Body> prepare_reassign_entry_owner(const Call& call);
Result<Body> prepare_resync_all(const Call& call);
// A wait on the server must not happen under the store lock: the separate pools keep threads free,
// but every store body would still queue behind that lock.
Result<Body> prepare_sync_now(const Call& call);
Result<Body> prepare_take_notifications(const Call& call);
Result<Body> prepare_update_profile(const Call& call);

// Store maintenance (maintenance_commands.cpp)
Result<Body> prepare_optimize_database(const Call& call);
// with_store keeps the store lock until its work returns, so a long body run through it holds up
// every other store command.
Result<Body> prepare_repair_database(const Call& call);

// Backup, restore and takeover (backup_commands.cpp)
Result<Body> prepare_backup_database(const Call& call);
Result<Body> prepare_import_foreign_data(const Call& call);
Result<Body> prepare_inspect_backup(const Call& call);
// A new handler also needs its row in the command table, since calls find it by name through
// prepare_of.
Result<Body> prepare_restore_database(const Call& call);

// The handler of a command's row (dispatch.cpp); null for a name that is no command.
Prepare prepare_of(std::string_view name);

}  // namespace th::commands::detail
