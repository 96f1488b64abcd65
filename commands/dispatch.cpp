// The command table, the name lookup and the running of each call on its thread.
#include <algorithm>
#include <exception>
#include <future>
#include <string>
#include <utility>

#include "commands/commands.hpp"
#include "commands/detail/handlers.hpp"
#include "commands/detail/kit.hpp"
#include "commands/detail/pool.hpp"
#include "state/messages.hpp"
#include "store/sync_queue.hpp"

namespace th::commands {
namespace {

using detail::Body;
using detail::Call;
using detail::Prepare;
using Kind = CommandKind;
using namespace detail;  // the prepare_* handlers

// The window commands are answered by the program's window layer, which takes
// them before they reach this table; a layer without a window has none to act
// on, and their rows answer that at once on the caller.
Result<Body> window_layer(const Call& call) {
  // The body takes its own copy of the name and keeps nothing else of the Call.
  return Body([name = std::string(call.name)] {
    return detail::failure(state::tr_args("error.needs_window", {{"command", name}}));
  });
}

using Progress = CommandProgress;
using Length = CommandLength;

// One row per command, carrying all there is to know about it; the
// dispatcher and command_list() read nothing else. The last two fields are
// left out where a command is ordinary (no channel, short).
struct Command {
  // Matched exactly and by bytes. It refers to a literal, so a view of it stays good for the whole
  // run.
  std::string_view name;
  // Chooses where the body runs: caller on the calling thread, serial on the one-thread lane,
  // asynchronous_store on the store pool, asynchronous_state and asynchronous_own on the network
  // pool.
  Kind kind;
  // Separated by single spaces. The dispatcher does not read them, it only hands them out through
  // command_list(). Where a list is split over two literals the first must end in a space, as in
  // list_entry_view, or two keys would run together.
  std::string_view keys;  // JSON argument keys in parameter order
  // Reads the arguments on the calling thread and gives back the body to run later. The pointer
  // also marks the window commands: is_window_command compares it with window_layer.
  Prepare prepare;
  // Only task_progress rows are sent the waiting step when the serial lane is busy. A row with
  // own_messages, such as import_toggl_csv, queues without it.
  Progress progress = Progress::none;
  // Counted for serial rows alone: a long command of another kind would not show in
  // long_commands_pending().
  Length length = Length::short_command;
};

// Sorted by name bytes, so a lookup is a binary search.
constexpr Command kCommands[] = {
    {"active_window_key", Kind::caller, "", prepare_active_window_key},
    {"active_workspace", Kind::asynchronous_store, "", prepare_active_workspace},
    {"admin_delete_user", Kind::serial, "actorId targetId", prepare_admin_delete_user},
    {"admin_remove_pin", Kind::serial, "actorId targetId", prepare_admin_remove_pin},
    {"admin_set_password", Kind::serial, "actorId targetId newPassword", prepare_admin_set_password},
    {"admin_set_pin", Kind::serial, "actorId targetId pin", prepare_admin_set_pin},
    {"admin_update_login", Kind::serial, "actorId targetId newLogin", prepare_admin_update_login},
    {"admin_users_overview", Kind::serial, "actorId", prepare_admin_users_overview},
    {"app_version", Kind::caller, "", prepare_app_version},
    {"auth_status", Kind::asynchronous_store, "userId", prepare_auth_status},
    {"backup_database", Kind::serial, "path onProgress", prepare_backup_database, Progress::task_progress,
     Length::long_command},
    {"bulk_delete_period", Kind::serial, "userId preset startDate endDate onProgress includeOthers",
     prepare_bulk_delete_period, Progress::own_messages},
    {"bump_usage", Kind::serial, "userId entityType entityId", prepare_bump_usage},
    {"cancel_color_pick", Kind::caller, "", prepare_cancel_color_pick},
    {"cancel_entry_fix", Kind::serial, "userId entryId", prepare_cancel_entry_fix},
    {"check_server_connection", Kind::asynchronous_own, "url", prepare_check_server_connection},
    {"cleanup_keychain_orphans", Kind::serial, "", prepare_cleanup_keychain_orphans},
    {"color_pick_available", Kind::caller, "", prepare_color_pick_available},
    {"count_entries_for_period", Kind::serial, "userId preset startDate endDate ofOthers",
     prepare_count_entries_for_period},
    {"create_client", Kind::serial, "userId name color", prepare_create_client},
    {"create_invite", Kind::asynchronous_state, "workspaceId role", prepare_create_invite},
    {"create_project", Kind::serial, "userId name color clientId billableDefault hourlyRate budget currency",
     prepare_create_project},
    {"create_tag", Kind::serial, "userId name color", prepare_create_tag},
    {"create_workspace", Kind::asynchronous_state, "name color", prepare_create_workspace},
    {"data_dir", Kind::caller, "", prepare_data_dir},
    {"db_health", Kind::caller, "", prepare_db_health},
    {"delete_client", Kind::asynchronous_store, "userId id", prepare_delete_client},
    {"delete_project", Kind::asynchronous_store, "userId id", prepare_delete_project},
    {"delete_tag", Kind::serial, "userId id", prepare_delete_tag},
    {"delete_time_entry", Kind::serial, "userId entryId", prepare_delete_time_entry},
    {"delete_tracking_ignored", Kind::asynchronous_store, "userId id", prepare_delete_tracking_ignored},
    {"delete_tracking_rule", Kind::asynchronous_store, "userId id", prepare_delete_tracking_rule},
    {"delete_workspace", Kind::asynchronous_state, "workspaceId", prepare_delete_workspace},
    {"discard_queue_item", Kind::serial, "queueId", prepare_discard_queue_item},
    {"discard_refused_request", Kind::serial, "userId entryId", prepare_discard_refused_request},
    {"discard_workspace_queue", Kind::serial, "workspaceId", prepare_discard_workspace_queue},
    {"export_dashboard", Kind::serial,
     "userId format path preset startDate endDate clientIds projectIds tagIds memberIds grouping metric sections onProgress",
     prepare_export_dashboard, Progress::task_progress, Length::long_command},
    {"export_period_suffix", Kind::serial, "userId preset startDate endDate", prepare_export_period_suffix},
    {"export_report", Kind::serial,
     "userId format preset path startDate endDate columns clientIds projectIds tagIds memberIds onProgress",
     prepare_export_report, Progress::task_progress, Length::long_command},
    {"export_toggl_csv", Kind::serial, "userId preset path onProgress", prepare_export_toggl_csv,
     Progress::task_progress, Length::long_command},
    {"fallback_warning", Kind::caller, "", prepare_fallback_warning},
    {"first_user_pending", Kind::asynchronous_store, "", prepare_first_user_pending},
    {"focus_main_window", Kind::caller, "", window_layer},
    {"foreign_data", Kind::serial, "", prepare_foreign_data},
    {"get_running_timer", Kind::asynchronous_store, "userId", prepare_get_running_timer},
    {"get_settings", Kind::asynchronous_store, "userId", prepare_get_settings},
    {"get_visibility", Kind::asynchronous_state, "workspaceId observer", prepare_get_visibility},
    {"idle_seconds", Kind::caller, "", prepare_idle_seconds},
    {"import_csv_users", Kind::serial, "path", prepare_import_csv_users},
    {"import_foreign_data", Kind::serial, "onProgress", prepare_import_foreign_data, Progress::task_progress,
     Length::long_command},
    {"import_toggl_csv", Kind::serial, "userId path mapping onProgress", prepare_import_toggl_csv,
     Progress::own_messages, Length::long_command},
    {"inspect_backup", Kind::serial, "path", prepare_inspect_backup},
    {"join_workspace", Kind::asynchronous_state, "code", prepare_join_workspace},
    {"last_task_meta", Kind::asynchronous_store, "userId task", prepare_last_task_meta},
    {"list_clients", Kind::asynchronous_store, "userId includeArchived", prepare_list_clients},
    {"list_device_users", Kind::asynchronous_store, "", prepare_list_device_users},
    {"list_entry_tags", Kind::asynchronous_store, "entryId", prepare_list_entry_tags},
    {"list_entry_view", Kind::asynchronous_store,
     "userId preset from to clientIds projectIds tagIds memberIds archived grouping timeZone offset limit focusEntryId "
     "openStacks",
     prepare_list_entry_view},
    {"list_invites", Kind::asynchronous_state, "workspaceId", prepare_list_invites},
    {"list_projects", Kind::asynchronous_store, "userId includeArchived", prepare_list_projects},
    {"list_recent_tasks", Kind::asynchronous_store, "userId limit", prepare_list_recent_tasks},
    {"list_tags", Kind::asynchronous_store, "userId includeArchived", prepare_list_tags},
    {"list_time_entries", Kind::asynchronous_store, "userId from to preset", prepare_list_time_entries},
    {"list_time_entries_priced", Kind::asynchronous_store, "userId from to preset", prepare_list_time_entries_priced},
    {"list_tracking_ignored", Kind::asynchronous_store, "userId", prepare_list_tracking_ignored},
    {"list_tracking_rules", Kind::asynchronous_store, "userId", prepare_list_tracking_rules},
    {"list_workspace_members", Kind::asynchronous_state, "workspaceId", prepare_list_workspace_members},
    {"list_workspaces", Kind::asynchronous_store, "", prepare_list_workspaces},
    {"login_auto_enter", Kind::asynchronous_own, "", prepare_login_auto_enter},
    {"login_online", Kind::asynchronous_own, "login password", prepare_login_online},
    {"login_pin", Kind::asynchronous_own, "userId pin", prepare_login_pin},
    {"magnifier", Kind::caller, "cx cy", prepare_magnifier},
    {"match_active_rule", Kind::asynchronous_store, "userId", prepare_match_active_rule},
    {"maybe_support_prompt", Kind::serial, "", prepare_maybe_support_prompt},
    {"open_path", Kind::caller, "path", window_layer},
    {"optimize_database", Kind::serial, "onProgress", prepare_optimize_database, Progress::task_progress,
     Length::long_command},
    {"pin_users", Kind::asynchronous_store, "", prepare_pin_users},
    {"play_system_sound", Kind::caller, "", prepare_play_system_sound},
    {"read_config", Kind::serial, "", prepare_read_config},
    {"read_file_bytes", Kind::caller, "path", window_layer},
    {"read_license", Kind::caller, "", prepare_read_license},
    {"reassign_entry_owner", Kind::asynchronous_state, "userId entryId newOwnerId", prepare_reassign_entry_owner},
    {"reference_usage", Kind::asynchronous_store, "userId", prepare_reference_usage},
    {"refresh_workspaces", Kind::asynchronous_state, "", prepare_refresh_workspaces},
    {"refused_request_text", Kind::serial, "userId entryId", prepare_refused_request_text},
    {"remove_member", Kind::asynchronous_state, "workspaceId userId", prepare_remove_member},
    {"remove_password", Kind::serial, "userId currentPassword", prepare_remove_password},
    {"remove_pin", Kind::serial, "userId currentPassword pin", prepare_remove_pin},
    {"repair_database", Kind::serial, "onProgress", prepare_repair_database, Progress::task_progress,
     Length::long_command},
    {"report_data", Kind::serial,
     "userId preset startDate endDate clientIds projectIds tagIds memberIds grouping detailOffset detailLimit",
     prepare_report_data},
    {"report_rows", Kind::serial, "userId preset startDate endDate clientIds projectIds tagIds memberIds",
     prepare_report_rows},
    {"request_entry_fix", Kind::serial, "userId entryId text", prepare_request_entry_fix},
    {"resolve_entry_fix", Kind::serial, "userId entryId accept", prepare_resolve_entry_fix},
    {"restore_database", Kind::serial, "path useArchiveServer keepRestored keepOthers onProgress",
     prepare_restore_database, Progress::task_progress, Length::long_command},
    {"resync_all", Kind::serial, "userId", prepare_resync_all},
    {"revoke_invite", Kind::asynchronous_state, "workspaceId inviteId", prepare_revoke_invite},
    {"running_entries", Kind::asynchronous_store, "userId", prepare_running_entries},
    {"save_device_language", Kind::serial, "language", prepare_save_device_language},
    {"save_device_settings", Kind::serial,
     "hotkeyEnabled hotkeyCombo toggleHotkeyEnabled toggleHotkeyCombo notificationsEnabled notifyLongTimerMin notifyIdleResume idlePollIntervalSec trackingPollIntervalSec trackingSoundEnabled trackingSoundSource trackingSoundFile trackingNotifyEnabled trackingNotifySource trackingNotifyText trackingBringToFront",
     prepare_save_device_settings},
    {"save_device_theme", Kind::serial, "theme", prepare_save_device_theme},
    {"save_export_columns", Kind::serial, "columns", prepare_save_export_columns},
    {"save_export_preset", Kind::serial, "preset", prepare_save_export_preset},
    {"save_report_preset", Kind::serial, "preset", prepare_save_report_preset},
    {"save_server_url", Kind::serial, "url", prepare_save_server_url},
    {"save_settings", Kind::serial, "userId settings", prepare_save_settings},
    {"save_sync_settings", Kind::serial, "intervalSec calm", prepare_save_sync_settings},
    {"save_ui_state", Kind::asynchronous_store, "userId uiState", prepare_save_ui_state},
    {"save_workspace_meta", Kind::asynchronous_state, "workspaceId name color", prepare_save_workspace_meta},
    {"server_url_warning", Kind::serial, "url", prepare_server_url_warning},
    {"set_active_workspace", Kind::asynchronous_store, "workspaceId", prepare_set_active_workspace},
    {"set_auto_login", Kind::asynchronous_store, "userId enabled", prepare_set_auto_login},
    {"set_entry_archived", Kind::serial, "userId entryId archived", prepare_set_entry_archived},
    {"set_entry_tags", Kind::asynchronous_store, "entryId tagIds", prepare_set_entry_tags},
    {"set_locale", Kind::serial, "language", prepare_set_locale},
    {"set_password", Kind::asynchronous_own, "userId currentPassword newPassword", prepare_set_password},
    {"set_pin", Kind::serial, "userId pin currentPassword", prepare_set_pin},
    {"set_visibility", Kind::asynchronous_state, "workspaceId observer subjects", prepare_set_visibility},
    {"set_workspace_archived", Kind::asynchronous_state, "workspaceId archived", prepare_set_workspace_archived},
    {"sign_out", Kind::serial, "userId", prepare_sign_out},
    {"start_color_pick", Kind::asynchronous_own, "", prepare_start_color_pick},
    {"start_timer", Kind::asynchronous_store,
     "userId task description projectId clientRefId tagIds billable billableRate billingMode currency continuedFromId answer",
     prepare_start_timer},
    {"startup_diagnostics", Kind::asynchronous_store, "", prepare_startup_diagnostics},
    {"startup_problem", Kind::caller, "", prepare_startup_problem},
    {"stop_timer", Kind::asynchronous_store, "userId entryId at", prepare_stop_timer},
    {"storage_warning", Kind::caller, "", prepare_storage_warning},
    {"sync_now", Kind::serial, "", prepare_sync_now},
    {"sync_queue_info", Kind::asynchronous_store, "userId", prepare_sync_queue_info},
    {"sync_status", Kind::caller, "", prepare_sync_status},
    {"take_join_links", Kind::caller, "", window_layer},
    {"take_notifications", Kind::serial, "", prepare_take_notifications},
    {"toggle_main_window", Kind::caller, "", window_layer},
    {"update_client", Kind::serial, "userId client", prepare_update_client},
    {"update_member", Kind::asynchronous_state, "workspaceId userId role color displayName", prepare_update_member},
    {"update_profile", Kind::asynchronous_state, "userId login fullName email timezone", prepare_update_profile},
    {"update_project", Kind::serial, "userId project", prepare_update_project},
    {"update_tag", Kind::serial, "userId tag", prepare_update_tag},
    {"update_time_entry", Kind::serial, "entry", prepare_update_time_entry},
    {"update_workspace", Kind::asynchronous_state, "workspaceId name color notifications", prepare_update_workspace},
    {"upsert_tracking_ignored", Kind::asynchronous_store, "userId item", prepare_upsert_tracking_ignored},
    {"upsert_tracking_rule", Kind::asynchronous_store, "userId rule", prepare_upsert_tracking_rule},
    {"usable_font_families", Kind::asynchronous_own, "families", prepare_usable_font_families},
    {"user_stats", Kind::asynchronous_store, "userId", prepare_user_stats},
};

// A row out of order stops the build, since lookup's binary search could then miss names that are
// in the table. The strict comparison refuses a duplicate name as well. A name that is the start
// of another goes first: list_time_entries before list_time_entries_priced.
static_assert([] {
  for (std::size_t i = 1; i < std::size(kCommands); ++i) {
    if (!(kCommands[i - 1].name < kCommands[i].name)) return false;
  }
  return true;
}());

// Null when the name is not in the table; otherwise a pointer into the constant table, which
// callers may keep.
const Command* lookup(std::string_view name) {
  const auto* end = std::end(kCommands);
  const auto* found = std::lower_bound(std::begin(kCommands), end, name,
                                       [](const Command& c, std::string_view n) { return c.name < n; });
  // lower_bound gives the first row not less than the name, which need not be the name itself. For
  // "list_tag" it stops at list_tags, the texts differ and the answer is null; for a name after
  // user_stats it gives the end, which must not be read.
  return found != end && found->name == name ? found : nullptr;
}

// What a thrown failure says is for the log; the person reads the generic sentence.
std::string failed_task_text(std::string_view what) {
  // Shared by run_prepare and run_body, so the person reads the same sentence whether the
  // arguments or the body threw.
  state::log_detail("the command's task failed: " + std::string(what));
  return state::tr("error.unexpected");
}

// After a command that queued a change, the status counts the queue again,
// so the figure the page shows never lags behind work waiting to be sent
// (offline above all, where no cycle counts it). Nothing queued: no lock taken.
void recount_pending(state::AppState& state) {
  const std::uint64_t queued = store::queued_operations();
  // The exchange stores the new figure and returns the one before it in a single step, so of two
  // bodies that end with the same new figure only one counts. With 5 seen and 7 now, 7 is stored
  // and the count runs; the next command still finding 7 returns here. Because the figure is
  // marked before the count, an operation queued during the count makes a new difference for the
  // next command.
  if (state.queue_seen.exchange(queued) == queued) return;
  const std::string user_id = state::current_user_id(state);
  // The queue is counted per user, so with no current user there is nothing to count.
  if (user_id.empty()) return;
  // A count that fails is dropped on purpose: the command already has its answer, and the status
  // keeps its old figure.
  [[maybe_unused]] const Status counted = with_store(state, [&](store::Connection& db) -> Status {
    const std::int64_t count = TH_TRY(store::count_queue(db, user_id));
    // The status lock is taken while the store lock is held, so two recounts cannot write their
    // figures in the wrong order. Code that needs both locks must take them in this order too.
    auto status = state.sync_status->lock();
    if (!status.poisoned()) status->pending = count;
    return {};
  });
}

// The command's edge: whatever a body throws becomes its answer. A store
// guard dropped on the way out has already marked the store lock poisoned.
// A caller command (on the window's thread) never recounts: it must not wait
// for the store lock, and it queues nothing.
Answer run_body(state::AppState& state, const Body& body, Kind kind) {
  try {
    Answer answer = body();
    // The recount comes before the answer is handed on, so a page that asks for the status on
    // hearing the answer finds the new figure. It also runs after a body that answered with a
    // failure, since that too may have queued something.
    if (kind != Kind::caller) recount_pending(state);
    return answer;
  } catch (const std::exception& error) {
    return std::unexpected(failed_task_text(error.what()));
  } catch (...) {
    // Catches what is not derived from std::exception. The pools need this, as
    // BlockingPool::submit demands work that does not throw.
    return std::unexpected(failed_task_text("unknown failure"));
  }
}

// Preparing happens on the calling thread, outside the try of run_body, so it needs its own. A
// throw here becomes an error result, and invoke_with answers it like an argument that does not
// read.
Result<Body> run_prepare(const Command& command, const Call& call) {
  try {
    return command.prepare(call);
  } catch (const std::exception& error) {
    return fail_message(failed_task_text(error.what()));
  } catch (...) {
    return fail_message(failed_task_text("unknown failure"));
  }
}

// False means only that the name is unknown, and then `respond` is not called. Otherwise `respond`
// is called once: on the calling thread for a caller command or a failed prepare, on a pool thread
// for the rest, possibly before this function has returned. The state and the pools are kept by
// reference in the queued work and must outlive it. `shell` is null for dispatch().
bool invoke_with(state::AppState& state, state::AppShell* shell, detail::CommandPools& pools, std::string_view name,
                 const json::Value& args, ProgressSink progress, Responder respond) {
  const Command* command = lookup(name);
  if (command == nullptr) return false;
  // Calling an empty std::function throws, so a missing sink is replaced by one that does nothing
  // and the senders need no test.
  if (!progress) progress = [](std::string) {};
  // Takes the name from the table row, not from the argument, whose text may be gone when the body
  // runs.
  const Call call{command->name, args, state, shell, std::move(progress)};
  Result<Body> body = run_prepare(*command, call);
  if (!body) {
    // An argument that does not read ends the call before any body runs.
    respond(std::unexpected(body.error().text()));
    return true;
  }
  switch (command->kind) {
    // Runs and answers before invoke_with returns, so a slow body here would hold up the calling
    // thread.
    case Kind::caller: respond(run_body(state, *body, Kind::caller)); break;
    case Kind::serial: {
      const bool long_command = command->length == Length::long_command;
      // fetch_add returns the count before this call: 0 means the lane was free and no message
      // goes out, 2 means two calls are ahead and the waiting step is sent. It stands left of the
      // && so that each serial call is counted, whatever its progress kind.
      if (pools.on_serial.fetch_add(1) > 0 && command->progress == Progress::task_progress) {
        // Sent before the body is submitted, so it comes ahead of the body's own progress
        // messages.
        send_progress(call.progress, records::TaskProgress{records::steps::waiting});
      }
      // Has to come before the submit. Otherwise the serial thread could finish first and lower a
      // count of 0, which for an unsigned number wraps round to the largest value.
      if (long_command) ++pools.long_on_serial;
      // Body and responder move into the queued work, as the locals here end with this call.
      // BlockingPool::submit takes a std::function, so whatever is captured must be copyable.
      pools.serial.submit([&state, body = std::move(*body), respond = std::move(respond), long_command, &pools] {
        Answer answer = run_body(state, body, Kind::serial);
        // run_body turns a body's throw into an answer, so a failed command lowers the counts too.
        // Both go down before `respond`: whoever asks for the pending long commands on getting
        // this answer no longer finds this one among them.
        if (long_command) --pools.long_on_serial;
        --pools.on_serial;
        respond(std::move(answer));
      });
      break;
    }
    case Kind::asynchronous_store:
      // Bodies start in arrival order, but with more than one thread they can finish in another. A
      // command that relies on the one before it having finished belongs on the serial lane.
      pools.store.submit([&state, body = std::move(*body), respond = std::move(respond)] {
        respond(run_body(state, body, Kind::asynchronous_store));
      });
      break;
    case Kind::asynchronous_state:
    case Kind::asynchronous_own:
      // Both kinds share the network pool and differ here only in the kind passed on, which
      // run_body merely tests against caller.
      pools.network.submit([&state, body = std::move(*body), respond = std::move(respond), kind = command->kind] {
        respond(run_body(state, body, kind));
      });
      break;
  }
  // The name was known; whether the command succeeded is told through `respond` alone.
  return true;
}

// The waiting form of invoke_with: it blocks the calling thread until the responder has filled the
// promise.
Answer call_with(state::AppState& state, state::AppShell* shell, detail::CommandPools& pools, std::string_view name,
                 const json::Value& args, ProgressSink progress) {
  // A promise can only be moved, but the responder ends up in a std::function, which needs a
  // copyable callable; hence the shared pointer. It also keeps the promise alive for the pool
  // thread still leaving set_value when the waiting caller goes on.
  auto answered = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = answered->get_future();
  if (!invoke_with(state, shell, pools, name, args, std::move(progress),
                   [answered](Answer a) { answered->set_value(std::move(a)); })) {
    // No responder runs for an unknown name, so waiting on the future here would never end.
    return std::unexpected(unknown_command_text(name));
  }
  // A serial body must not come back here with another serial command: it would wait for work
  // queued behind itself on the lane's only thread.
  return answer.get();
}

detail::CommandPools& shared_pools() {
  // Made at the first dispatch() and only once, even when several threads arrive together. Calls
  // for different states share these pools, and so one serial lane.
  static detail::CommandPools pools(kDefaultPoolThreads);
  return pools;
}

}  // namespace

std::span<const CommandInfo> command_list() {
  // Built at the first call and kept until the program ends, so the returned span stays valid. The
  // entries come in table order, sorted by name.
  static const std::vector<CommandInfo> list = [] {
    std::vector<CommandInfo> out;
    for (const Command& c : kCommands) out.push_back({c.name, c.kind, c.keys, c.progress, c.length});
    return out;
  }();
  return list;
}

// Window commands are the rows whose handler is window_layer. An unknown name yields a null
// handler, which equals no function, so the answer is false.
bool is_window_command(std::string_view name) { return detail::prepare_of(name) == &window_layer; }

// Null for an unknown name, so test the result before calling it.
Prepare detail::prepare_of(std::string_view name) {
  const Command* command = lookup(name);
  return command != nullptr ? command->prepare : nullptr;
}

std::string unknown_command_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// Starts pool_threads threads each for the store and the network and one for the serial lane: 8
// gives 17. BlockingPool raises 0 to 1, so 0 gives 3. The constructor returns once they are idle.
// The state and the shell are not owned and must outlive the layer.
CommandLayer::CommandLayer(state::AppState& state, state::AppShell* shell, std::size_t pool_threads)
    : state_(state), shell_(shell), pools_(std::make_unique<detail::CommandPools>(pool_threads)) {}

// Blocks until the pools have run what is still queued and joined their threads. Responders are
// therefore still called during it, and what they and the bodies refer to must exist until it
// returns.
CommandLayer::~CommandLayer() = default;

bool CommandLayer::invoke(std::string_view name, const json::Value& args, ProgressSink progress, Responder respond) {
  return invoke_with(state_, shell_, *pools_, name, args, std::move(progress), std::move(respond));
}

Answer CommandLayer::call(std::string_view name, const json::Value& args, ProgressSink progress) {
  return call_with(state_, shell_, *pools_, name, args, std::move(progress));
}

// Counts the queued long commands as well as the running one. The figure is a snapshot and may
// have changed by the time the caller acts on it.
std::size_t CommandLayer::long_commands_pending() { return pools_->long_on_serial.load(); }

// Waits for the serial calls submitted before this one, not for later ones. Not to be called from
// a serial body, which would wait for its own end.
void CommandLayer::wait_for_serial_backlog() { pools_->serial.wait_for_backlog(); }

Answer dispatch(state::AppState& state, std::string_view name, const json::Value& args, ProgressSink progress) {
  // Headless, hence the null shell. The shared pools are not those of a CommandLayer, so the
  // serial order holds among dispatch() calls but not between them and a layer's calls.
  return call_with(state, nullptr, shared_pools(), name, args, std::move(progress));
}

}  // namespace th::commands
