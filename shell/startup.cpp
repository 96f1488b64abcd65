// Start-up in its fixed order, the set-up hook, the window-event handler and the quit clean-up.
#include "shell/startup.hpp"

#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "records/base/ids.hpp"
#include "records/json/json.hpp"
#include "shell/detail/license_text.hpp"
#include "shell/device_settings.hpp"
#include "shell/window_theme.hpp"
#include "state/config_file.hpp"
#include "state/messages.hpp"
#include "store/snapshots.hpp"
#include "store/work_folders.hpp"
#include "windows/probes.hpp"

namespace th::shell {
namespace {

namespace fs = std::filesystem;

class Diagnostics {
 public:
  explicit Diagnostics(const std::function<void(std::string_view)>& sink) : sink_(sink) {}
  void line(std::string_view text) const {
    if (sink_) {
      sink_(text);
      return;
    }
    const std::string out = "Tallyhour: " + std::string(text) + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }

 private:
  const std::function<void(std::string_view)>& sink_;
};

// The last resort when neither the store file nor a schema-filled memory
// store can be had: a bare in-memory connection.
Result<store::Connection> open_bare_memory_database() {
  sqlite3* handle = nullptr;
  const int code = ::sqlite3_open_v2(":memory:", &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code != SQLITE_OK) {
    ::sqlite3_close(handle);
    return fail(Error::from_sqlite(code));
  }
  return store::Connection(handle, store::Backing::memory);
}

Result<StoreChoice> open_store(const fs::path& db_path, std::optional<std::string>& problem,
                               const Diagnostics& diagnostics) {
  // Right after a restore or a takeover the store holds only what their
  // checks passed, written by SQLite itself: checked again only when it
  // changed since, or does not open as it is.
  Result<store::Connection> opened = fail_message("not opened yet");
  if (store::take_sound_store_note(db_path)) opened = store::open_database(db_path);
  if (!opened) opened = store::check_integrity(db_path);
  if (opened) {
    // A log a killed run left (a long import, a restore) is folded in and
    // emptied now, before anything else holds the file. Another program's
    // reader makes it give up at once rather than hold up the start; the
    // log is then folded in as SQLite goes.
    const std::int64_t waits = store::query_one_integer(*opened, "PRAGMA busy_timeout").value_or(0);
    ::sqlite3_busy_timeout(opened->handle(), 0);
    ::sqlite3_wal_checkpoint_v2(opened->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    ::sqlite3_busy_timeout(opened->handle(), static_cast<int>(waits));
    return StoreChoice{std::move(*opened), std::nullopt};
  }

  StoreChoice choice;
  const Error& error = opened.error();
  if (error.is_db_corrupt()) {
    diagnostics.line(error.text());
    choice.db_error = error.text();
  } else {
    diagnostics.line("opening database: " + error.text());
    std::string detail = state::error_text(error);
    choice.in_use = error.kind() == ErrorKind::db_busy;
    // The busy and the folder texts already say what to do; wrapped they would say it twice.
    const bool says_all = choice.in_use || error.kind() == ErrorKind::store_is_folder;
    problem = says_all ? detail : state::tr_args("error.cant_open_db", {{"detail", detail}});
    choice.db_error = std::move(detail);
  }
  auto memory = store::open_memory_database();
  if (!memory) memory = open_bare_memory_database();
  if (!memory) return fail_message(std::string(kNoStoreAtAll));
  choice.connection = std::move(*memory);
  return choice;
}

struct ContextJob {
  const std::function<ui::AppContext()>* build = nullptr;
  std::optional<ui::AppContext> context;
};

void* run_context_job(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->context = (*job->build)();
  } catch (...) {
    // Reported by the waiting thread as a failed creation.
  }
  return nullptr;
}

}  // namespace

// The context is built from large constant tables, so on its own thread with an 8 MiB stack, waited for.
ContextOutcome build_context_on_large_stack(const std::function<ui::AppContext()>& build,
                                            std::optional<ui::AppContext>& out) {
  ContextJob job;
  job.build = &build;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return ContextOutcome::no_thread;
  pthread_t thread;
  const bool created = ::pthread_attr_setstacksize(&attributes, kContextThreadStack) == 0 &&
                       ::pthread_create(&thread, &attributes, run_context_job, &job) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!created) return ContextOutcome::no_thread;
  ::pthread_join(thread, nullptr);
  if (!job.context) return ContextOutcome::failed;
  out = std::move(job.context);
  return ContextOutcome::built;
}

void diagnostic_line(const std::function<void(std::string_view)>& sink, std::string_view text) {
  Diagnostics(sink).line(text);
}

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<std::string> storage_kind_of(const fs::path& folder) {
  std::string text = json::valid_utf8(folder.string());
  if (text.size() >= 2 && (text.starts_with("\\\\") || text.starts_with("//"))) return "network";
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view marker : {"onedrive", "dropbox", "google drive", "googledrive", "yandexdisk", "icloud"}) {
    if (contains(text, marker)) return "cloud";
  }
  // The type of the drive the path's prefix names; only Windows can tell.
  return windows::drive_storage_kind(json::valid_utf8(folder.string()));
}

OpenedStore open_store_step(const fs::path& db_path, std::optional<std::string> problem,
                            const std::function<void(std::string_view)>& diagnostics) {
  OpenedStore opened;
  opened.choice = open_store(db_path, problem, Diagnostics(diagnostics));
  opened.problem = std::move(problem);
  return opened;
}

InstalledStore install_store(state::AppState& state, OpenedStore opened,
                             const std::function<void(std::string_view)>& diagnostics) {
  if (!opened.choice) return InstalledStore::none;
  const bool file_opened = !opened.choice->db_error;
  opened.choice->connection.set_sync_queuing(file_opened ? store::SyncQueuing::on : store::SyncQueuing::off);
  *state.db.lock() = std::move(opened.choice->connection);
  state.startup_problem = std::move(opened.problem);
  state.db_in_use = opened.choice->in_use;
  *state.db_error.lock() = std::move(opened.choice->db_error);
  if (!file_opened) return InstalledStore::stand_in;
  // Without the hold the store still works; only another program's reader could then take it for unused.
  if (auto hold = store::FileHold::take(state.db_path)) {
    *state.store_hold.lock() = std::move(*hold);
  } else {
    Diagnostics(diagnostics).line("holding the database file: " + hold.error().text());
  }
  return InstalledStore::file;
}

StartupFacts find_startup_facts(const StartupSources& sources) {
  const Diagnostics diagnostics(sources.diagnostics);
  StartupFacts facts;

  // Nothing may be touched before we know this is the first instance.
  InstanceClaim claim;
  if (sources.single_instance_guard) claim = claim_single_instance(sources.instance_port);
  if (claim.role == InstanceRole::second) {
    facts.second_instance = true;
    return facts;
  }
  facts.listener = std::move(claim.listener);

  // What a killed backup, restore, takeover or export left in the temporary
  // folder: copies of the whole store that nothing else would ever remove.
  const auto started = std::filesystem::file_time_type::clock::now();
  store::remove_stale_work_folders(sources.temporary_root ? sources.temporary_root() : store::system_temporary_folder(),
                                   started);

  // The data folder. Texts looked up here are always Russian: the language
  // comes from the configuration, which is read only once the folder is known.
  state::DataPaths& paths = facts.paths;
  auto resolved = resolve_data_folder(sources.folder_sources ? sources.folder_sources() : system_folder_sources());
  if (resolved) {
    paths = std::move(*resolved);
    if (paths.fallback_dir) diagnostics.line(state::tr_args("app.fallback_warning", {{"path", *paths.fallback_dir}}));
  } else {
    diagnostics.line(resolved.error().text());
    facts.problem = state::tr("error.cant_open_data_dir");
    paths = sources.temporary_root ? temporary_data_folder(sources.temporary_root()) : temporary_data_folder();
  }

  // What a killed backup, export or snapshot left beside its target: the
  // unfinished file, and a snapshot that never became a whole store.
  store::remove_unfinished_writes(paths.data_dir, started);
  store::remove_unfinished_snapshots(store::backups_dir(paths.data_dir));

  // Nothing reads the lock file back, so a failure to write it changes nothing.
  [[maybe_unused]] const Status lock_written = write_lock_file(paths.data_dir);

  // A damaged configuration is kept aside for the user rather than overwritten.
  records::Config& config = facts.config;
  if (auto loaded = state::load_config(paths)) {
    config = std::move(*loaded);
  } else {
    std::string line = loaded.error().text() + "; falling back to default settings";
    if (auto aside = state::move_aside_damaged_config(paths.config_path)) {
      line += " (damaged file kept at " + aside->string() + ")";
    }
    diagnostics.line(line);
    config = records::default_config();
  }

  // From here on every text is in the user's language.
  state::set_message_language(state::language_from_setting(config.language));

  // The filled values are used for this run even when they cannot be saved.
  bool filled = false;
  if (!config.first_run_at) {
    config.first_run_at = records::current_timestamp(*sources.clock);
    filled = true;
  }
  if (config.client_id.empty()) {
    config.client_id = records::new_record_id();
    filled = true;
  }
  if (filled) {
    if (auto saved = state::write_config(paths, config); !saved) {
      diagnostics.line("saving config: " + saved.error().text());
      if (!facts.problem) {
        facts.problem = state::tr_args("error.cant_write_config", {{"detail", state::error_text(saved.error())}});
      }
    }
  }
  facts.storage_kind = storage_kind_of(paths.data_dir);
  return facts;
}

Status setup_app(state::AppShell& shell, std::optional<InstanceListener> listener,
                 records::OwnedThread& listener_thread) {
  if (listener) {
    listener_thread =
        records::OwnedThread("th-instance", [&shell, socket = std::move(*listener)](std::stop_token stop) mutable {
          serve_single_instance(
              std::move(socket),
              [&shell](const std::string& notice) {
                shell.show_main_window();
                shell.emit(kSingleInstanceEvent, json::Value(notice));
              },
              stop);
        });
  }
  shell.listen_for_deep_links();
  state::TraySpec tray;
  tray.tooltip = std::string(kTrayTooltip);
  tray.entries = {{"show", state::tr("tray.show"), "tray.show"}, {"quit", state::tr("tray.quit"), "tray.quit"}};
  TH_TRY(shell.build_tray(tray));
  // The menu speaks the language the user switches to, not the one it was built in.
  set_locale_listener([&shell, tray] {
    state::TraySpec now = tray;
    for (state::TrayEntry& entry : now.entries) entry.label = state::tr(entry.key);
    (void)shell.relabel_tray(now);
  });
  return {};
}

void quit_cleanup(state::AppState& state) {
  {
    auto db = state.db.lock();
    if (!db.poisoned() && *db) {
      // A failed checkpoint leaves the log for the next start to replay.
      ::sqlite3_wal_checkpoint_v2(db->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
  }
  state.store_hold.lock()->release();
  remove_lock_file(state.data_dir);
}

void confirm_store_hold(state::AppState& state) {
  auto hold = state.store_hold.lock();
  if (hold.poisoned() || hold->path().empty()) return;
  const std::function<void(std::string_view)> to_stderr;
  const Diagnostics diagnostics(to_stderr);
  auto checked = hold->confirm();
  if (!checked) {
    diagnostics.line("holding the database file: " + checked.error().text());
  } else if (*checked == store::HoldState::retaken) {
    diagnostics.line("the database file's hold was missing and is taken again");
  }
}

state::CloseVerdict handle_window_event(state::AppShell& shell, state::AppState* state, std::string_view window,
                                        state::WindowEvent event) {
  if (event != state::WindowEvent::close_requested) return state::CloseVerdict::allow;
  if (!state::quit_requested.load()) {
    // Closing keeps the program in the tray; if hiding fails the window just stays.
    [[maybe_unused]] const Status hidden = shell.hide_window(window);
    return state::CloseVerdict::prevent;
  }
  if (state != nullptr) quit_cleanup(*state);
  return state::CloseVerdict::allow;
}

std::string app_version() { return std::string(kAppVersion); }

std::string read_license() { return std::string(detail::kLicenseText); }

std::optional<std::string> startup_problem(const state::AppState& state) { return state.startup_problem; }

}  // namespace th::shell
