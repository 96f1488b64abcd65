// Start-up over real temporary folders with a recording shell: data folder, config.json, store, worker, quit.
#include "app/startup.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <thread>

#include "records/base/ids.hpp"
#include "shell/device_settings.hpp"
#include "shell/tests/shell_fixture.hpp"
#include "state/config_file.hpp"
#include "state/messages.hpp"
#include "store/sql.hpp"
#include "store/sync_queue.hpp"
#include "store/tests/wal_fixture.hpp"
#include "test_support/version.hpp"

namespace th::app {
namespace {

namespace fs = std::filesystem;
namespace test_support = shell::test_support;
using shell::app_version;
using shell::bind_instance_listener;
using shell::data_paths_in;
using shell::FolderKind;
using shell::FolderSources;
using shell::handle_window_event;
using shell::kFatalExitStatus;
using shell::read_license;
using shell::set_locale;
using shell::startup_problem;
using shell::storage_kind_of;
using test_support::read_file;
using test_support::RecordingShell;
using test_support::write_file;

// std::to_chars writes no terminator, so the string is cut at the end pointer it returns. 24
// characters are enough for a 64-bit value, which needs at most 19 digits and a sign.
std::string decimal(long long value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Takes the store's lock itself, so the tests close their own block with `db` before calling it.
// -1 stands for a query that gave no integer; no COUNT can equal it, so a missing table is never
// mistaken for an empty one.
std::int64_t count_rows(state::AppState& state, std::string_view sql) {
  auto db = state.db.lock();
  return store::query_one_integer(*db, sql).value_or(-1);
}

// Gives each test its own program, home and temporary folders under one root, and options that
// point start-up at them with a fixed clock and a recorder in place of the sync worker. Several
// tests run the program on a second thread, so lines_ and worker_starts_ are filled under mutex_
// and read through lines() and worker_starts().
class StartupTest : public test_support::TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    program_ = root_ / "program";
    home_ = root_ / "home";
    temp_ = root_ / "tmp";
    fs::create_directories(program_);
    fs::create_directories(home_);
    fs::create_directories(temp_);
    // The message language and the quit flag belong to the whole process. Expected texts such as
    // the read-only notice are written in Russian, and a quit flag left set would turn a hiding
    // close into a real one, so both are reset before and after each test.
    state::set_message_language(state::Language::russian);
    state::quit_requested = false;
  }
  void TearDown() override {
    state::set_message_language(state::Language::russian);
    state::quit_requested = false;
    TempRootTest::TearDown();
  }

  // The callbacks capture the fixture and read its members when start-up calls them, not when the
  // options are made. The options must therefore not outlive the test, and sources_ may still be
  // set up to the moment of the start.
  StartupOptions options() {
    StartupOptions o;
    o.instance_port = port_;
    // The first source is the path of the executable, not its folder: "program/tallyhour" makes
    // "program" the data folder. Tests that need a failing or different source fill sources_.
    o.folder_sources = [this] { return sources_ ? *sources_ : FolderSources{program_ / "tallyhour", home_}; };
    o.temporary_root = [this] { return temp_; };
    o.clock = &clock_;
    // Only notes which store the worker was asked to serve and returns an empty thread, so nothing
    // syncs in the background. The number of notes tells whether start-up wanted a worker.
    o.start_worker = [this](state::SyncWorkerHandles, fs::path db_path) {
      std::lock_guard lock(mutex_);
      worker_starts_.push_back(std::move(db_path));
      return records::OwnedThread();
    };
    o.diagnostics = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    return o;
  }
  // For starts that must succeed; a second instance or a fatal end is reported as a failure here.
  // The result holds the state, so it has to stay alive for as long as a test uses a reference
  // into it.
  PreparedApp prepare() {
    PreparedApp prepared = prepare_app(options());
    EXPECT_FALSE(prepared.second_instance);
    EXPECT_FALSE(prepared.fatal);
    EXPECT_TRUE(prepared.state);
    return prepared;
  }
  // Returns a copy made under the lock, so a test can compare it while the program's thread goes
  // on adding lines. Two calls give two separate vectors.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t worker_starts() {
    std::lock_guard lock(mutex_);
    return worker_starts_.size();
  }

  fs::path program_, home_, temp_;
  // Chosen once per test, so every start made from options() in the same test meets on the same
  // port. That is how the second start finds the first.
  std::uint16_t port_ = test_support::free_loopback_port();
  std::optional<FolderSources> sources_;
  records::FixedClock clock_{records::parse_rfc3339("2025-03-09T14:05:00Z").value()};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<fs::path> worker_starts_;
};

TEST_F(StartupTest, WritableProgramFolderRunsPortableAndFillsFirstRunAndDeviceId) {
  PreparedApp prepared = prepare();
  state::AppState& state = *prepared.state;
  EXPECT_TRUE(state.portable);
  EXPECT_EQ(state.data_dir, program_);
  EXPECT_EQ(state.config_path, program_ / "config.json");
  EXPECT_EQ(state.db_path, program_ / "tallyhour.db");
  EXPECT_FALSE(state.fallback_dir);
  EXPECT_FALSE(state.startup_problem);
  EXPECT_TRUE(lines().empty()) << lines().front();
  // symlink_status does not follow links, so even a dangling link left under the probe's name
  // would be noticed, where a plain exists() would miss it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(program_ / ".tallyhour_write_probe")));
  // The lock file holds the process id as bare decimal digits; even a trailing newline would fail
  // this comparison.
  EXPECT_EQ(read_file(program_ / ".tallyhour.lock"), decimal(::getpid()));
  EXPECT_TRUE(prepared.listener);

  // Filled in memory and saved at once.
  const records::Config saved = state::load_config(state.paths()).value();
  // The clock was set from a text ending in "Z"; the saved form spells the same offset as
  // "+00:00".
  EXPECT_EQ(saved.first_run_at, "2025-03-09T14:05:00+00:00");
  EXPECT_EQ(saved.client_id.size(), 36u);
  EXPECT_EQ(state.client_id, saved.client_id);
  // The file, the configuration in memory and the sync settings must agree on the device id. An id
  // that was filled in but not saved would differ at the next start.
  EXPECT_EQ(*state.config.lock(), saved);
  EXPECT_EQ(state.sync_settings->lock()->client_id, saved.client_id);

  EXPECT_FALSE(*state.db_error.lock());
  EXPECT_FALSE(state.db.lock()->is_memory());
  EXPECT_TRUE(state.db.lock()->queues_sync());
  EXPECT_EQ(worker_starts(), 1u);
  EXPECT_EQ(worker_starts_.front(), state.db_path);
}

// A read-only program folder is a notice, not a problem: fallback_dir is set and one line is
// logged, while startup_problem stays empty.
TEST_F(StartupTest, UnwritableProgramFolderUsesTheHomeFolderAndSaysSo) {
  // Works as root too: the probe's name is held by a folder that cannot be replaced.
  fs::create_directories(program_ / ".tallyhour_write_probe" / "keep");
  PreparedApp prepared = prepare();
  state::AppState& state = *prepared.state;
  const fs::path fallback = home_ / ".tallyhour";
  EXPECT_FALSE(state.portable);
  EXPECT_EQ(state.data_dir, fallback);
  EXPECT_EQ(state.fallback_dir, fallback.string());
  EXPECT_FALSE(state.startup_problem);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "Каталог программы только для чтения. Данные сохраняются в " + fallback.string());
  EXPECT_TRUE(fs::exists(fallback / "config.json"));
  EXPECT_TRUE(fs::exists(fallback / ".tallyhour.lock"));
  EXPECT_FALSE(fs::exists(program_ / "config.json"));
}

TEST_F(StartupTest, NoUsableFolderFallsBackToTheTemporaryFolderWithAProblem) {
  sources_ = FolderSources{fail_message("no /proc"), fail_message("no home")};
  PreparedApp prepared = prepare();
  state::AppState& state = *prepared.state;
  EXPECT_EQ(state.data_dir, temp_ / "tallyhour");
  EXPECT_FALSE(state.portable);
  // fallback_dir stays empty although the data went elsewhere: here the temporary folder is
  // reported through startup_problem instead.
  EXPECT_FALSE(state.fallback_dir);
  EXPECT_EQ(state.startup_problem, state::tr("error.cant_open_data_dir"));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "resolving current executable path");
  EXPECT_TRUE(fs::exists(temp_ / "tallyhour" / "config.json"));
  EXPECT_FALSE(*state.db_error.lock()) << "the store opens normally in the temporary folder";
}

TEST_F(StartupTest, DamagedConfigIsMovedAsideAndDefaultsAreUsed) {
  struct Case {
    const char* name;
    std::string_view content;
  } cases[] = {{"invalid JSON", "{\"theme\": "}, {"empty file", ""}, {"wrong type", R"({"language": 1})"}};
  // The cases share one folder on purpose. Each later run finds the config.json.corrupt of the one
  // before and must replace it: after the second case it holds the empty text, no longer the
  // broken JSON of the first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    write_file(program_ / "config.json", c.content);
    PreparedApp prepared = prepare();
    const fs::path aside = program_ / "config.json.corrupt";
    EXPECT_EQ(read_file(aside), c.content);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0],
              "parsing config.json; falling back to default settings (damaged file kept at " + aside.string() + ")");
    records::Config expected = records::default_config();
    expected.first_run_at = "2025-03-09T14:05:00+00:00";
    // The device id is made during the run and cannot be known beforehand, so it is taken from the
    // state; every other field is compared with the defaults.
    expected.client_id = prepared.state->client_id;
    EXPECT_EQ(state::load_config(prepared.state->paths()).value(), expected);
    EXPECT_FALSE(prepared.state->startup_problem);
  }
}

TEST_F(StartupTest, SettingsThatCannotBeSavedStayInMemoryWithAProblem) {
  // A config.json that is a folder cannot be read, moved over a full folder, or replaced.
  fs::create_directories(program_ / "config.json");
  fs::create_directories(program_ / "config.json.corrupt" / "keep");
  PreparedApp prepared = prepare();
  state::AppState& state = *prepared.state;
  const std::string config_path = (program_ / "config.json").string();
  // The first line has no "damaged file kept at" part, because the move aside failed too. The
  // order shows that start-up goes on with defaults and fails a second time when it tries to save
  // them.
  const std::vector<std::string> expected_lines = {
      "reading " + config_path + "; falling back to default settings",
      "saving config: writing " + config_path,
  };
  EXPECT_EQ(lines(), expected_lines);
  const std::string detail = state::tr("error.file_not_saved") + " " + state::tr("error.is_a_folder");
  EXPECT_EQ(state.startup_problem, state::tr_args("error.cant_write_config", {{"detail", detail}}));
  EXPECT_EQ(state.config.lock()->first_run_at, "2025-03-09T14:05:00+00:00");
  EXPECT_FALSE(state.client_id.empty());
}

TEST_F(StartupTest, CompleteConfigIsNotRewrittenAndSetsTheLanguage) {
  struct Case {
    const char* language;
    // Language codes are matched by exact case. "EN" runs right after "en" has switched the
    // process to English, so getting Russian there shows that an unknown code selects Russian and
    // does not just keep the current language.
    state::Language expected;
  } cases[] = {{"en", state::Language::english}, {"EN", state::Language::russian}, {"ru", state::Language::russian}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    records::Config config = records::default_config();
    config.language = c.language;
    // With both the device id and the first-run time present, start-up has nothing to fill in and
    // so no reason to save. Leaving out either one would make it rewrite the file.
    config.client_id = "device-1";
    config.first_run_at = "2024-01-01T00:00:00+00:00";
    const std::string text = records::write_config_pretty(config) + " ";  // any rewrite would drop the blank
    write_file(program_ / "config.json", text);
    PreparedApp prepared = prepare();
    EXPECT_EQ(state::message_language(), c.expected);
    EXPECT_EQ(read_file(program_ / "config.json"), text);
    EXPECT_EQ(prepared.state->client_id, "device-1");
  }
}

TEST_F(StartupTest, SyncSettingsComeFromTheConfigWithTheIntervalClamped) {
  struct Case {
    std::uint64_t configured;
    // The interval in use is held between 5 and 3600 seconds: 0 and 1 become 5, 15 stays, 100000
    // becomes 3600. Only the sync settings are clamped; the configuration keeps the number it was
    // given.
    std::uint64_t used;
  } cases[] = {{0, 5}, {1, 5}, {5, 5}, {15, 15}, {3600, 3600}, {100000, 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    records::Config config = records::default_config();
    config.sync_interval_sec = c.configured;
    config.sync_calm_mode = false;
    // The blanks around the address and its final slash must go before "/api/v1" is added;
    // otherwise the base would contain a blank or a double slash.
    config.server_url = " http://192.168.1.5:8080/ ";
    ASSERT_TRUE(state::write_config(data_paths_in(program_, std::nullopt, FolderKind::program_folder), config));
    PreparedApp prepared = prepare();
    const state::SyncSettings settings = *prepared.state->sync_settings->lock();
    EXPECT_EQ(settings.interval_sec, c.used);
    EXPECT_FALSE(settings.calm);
    EXPECT_EQ(settings.api_base, "http://192.168.1.5:8080/api/v1");
    EXPECT_EQ(prepared.state->config.lock()->sync_interval_sec, c.configured) << "the file keeps what it holds";
  }
}

TEST_F(StartupTest, DamagedDatabaseRunsOnMemoryWithoutQueueOrWorker) {
  // A run of 'x' lacks the header every SQLite file starts with, so the file cannot be taken for
  // an empty or new store.
  const std::string garbage(8192, 'x');
  write_file(program_ / "tallyhour.db", garbage);
  PreparedApp prepared = prepare();
  state::AppState& state = *prepared.state;

  const std::optional<std::string> db_error = *state.db_error.lock();
  ASSERT_TRUE(db_error);
  EXPECT_TRUE(db_error->starts_with("database corrupt: " + (program_ / "tallyhour.db").string() + " ("));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], *db_error);
  EXPECT_FALSE(state.startup_problem) << "damage is reported through the store's health, not as a problem";
  EXPECT_TRUE(state.db.lock()->is_memory());
  EXPECT_EQ(count_rows(state, "SELECT COUNT(*) FROM local_users"), 0) << "the stand-in has the full schema";
  EXPECT_FALSE(state.db.lock()->queues_sync());
  EXPECT_EQ(worker_starts(), 0u);
  EXPECT_EQ(read_file(program_ / "tallyhour.db"), garbage) << "the damaged file is left for repair";

  {
    auto db = state.db.lock();
    ASSERT_TRUE(store::enqueue_sync_op(*db, "u1", "time_entry", "create", "{}"));
  }
  EXPECT_EQ(count_rows(state, "SELECT COUNT(*) FROM sync_queue"), 0);
}

// A WAL-mode store damaged with its last changes still in the log: the whole run, quitting included, works on
// the stand-in and leaves the file, its -wal and its -shm byte for byte as they were found.
TEST_F(StartupTest, DamagedWalDatabaseIsLeftAsFoundThroughTheWholeRun) {
  store::testing::make_damaged_wal_store(program_ / "tallyhour.db");
  const auto found = store::testing::files_in(program_);
  // The store, its -wal and its -shm. The snapshot is taken before the start so that it can be
  // compared byte for byte after the quit.
  ASSERT_EQ(found.size(), 3u);

  RecordingShell shell;
  // Set by the install callback on the program's thread before the shell reports that it is
  // running, hence the wait before it is read. It points into the state of run_app and must not be
  // used once that has returned.
  state::AppState* state = nullptr;
  int status = -1;
  std::thread program([&] {
    status = run_app(
        shell, [&](state::AppState& s, state::AppShell&) { state = &s; }, options());
  });
  ASSERT_TRUE(shell.wait_running());
  ASSERT_NE(state, nullptr);
  const std::optional<std::string> db_error = *state->db_error.lock();
  ASSERT_TRUE(db_error);
  EXPECT_EQ(*db_error, "database corrupt: " + (program_ / "tallyhour.db").string() + " (integrity check failed)");
  EXPECT_FALSE(state->startup_problem);
  EXPECT_TRUE(state->db.lock()->is_memory());
  EXPECT_FALSE(state->db.lock()->queues_sync());
  EXPECT_EQ(worker_starts(), 0u);
  {
    auto db = state->db.lock();
    ASSERT_TRUE(store::execute_batch(*db, "INSERT INTO local_users (id, email) VALUES ('u1', 'a@b.c');"));
  }
  // Without this flag the close would only hide the window, and the quit clean-up, which must also
  // leave the damaged files alone, would not be exercised.
  state::quit_requested = true;
  EXPECT_EQ(shell.request_close("main"), state::CloseVerdict::allow);
  ASSERT_TRUE(shell.exit(0));
  program.join();
  EXPECT_EQ(status, 0);

  auto after = store::testing::files_in(program_);
  // The run itself writes config.json, so it is taken out of the comparison. The lock file is not:
  // if quitting left it behind, four names would remain instead of three.
  after.erase("config.json");
  ASSERT_EQ(after.size(), found.size()) << "no file made or removed beside the store";
  for (const auto& [name, bytes] : found) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.contains(name));
    EXPECT_TRUE(after.at(name) == bytes) << "changed since it was found";
  }
}

// Unlike damage, a store that cannot be opened at all also sets startup_problem, with the same
// text as db_error. Both cases run on memory without queue or worker.
TEST_F(StartupTest, UnusableDatabaseIsAProblemAndRunsOnMemory) {
  fs::create_directories(program_ / "tallyhour.db");
  PreparedApp prepared = prepare();
  state::AppState& state = *prepared.state;
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(
      lines()[0].starts_with("opening database: the data file is a folder: " + (program_ / "tallyhour.db").string()))
      << lines()[0];
  const std::optional<std::string> db_error = *state.db_error.lock();
  ASSERT_TRUE(db_error);
  // The log keeps the path; the user reads what is wrong and what to do, once.
  EXPECT_EQ(*db_error, state::tr("error.store_is_folder"));
  EXPECT_EQ(state.startup_problem, state::tr("error.store_is_folder"));
  EXPECT_TRUE(state.db.lock()->is_memory());
  EXPECT_FALSE(state.db.lock()->queues_sync());
  EXPECT_EQ(worker_starts(), 0u);
}

TEST_F(StartupTest, StorageKindOfTheDataFolder) {
  // Cloud folders are recognised by name in any case, as "Dropbox" and "DROPBOX" show, and network
  // shares by two leading slashes or backslashes. A single "/" is an ordinary local path.
  struct Case {
    const char* folder;
    std::optional<std::string> kind;
  } cases[] = {
      {"/home/u/Dropbox/x", "cloud"},       {"/home/u/DROPBOX", "cloud"},
      {"/home/u/OneDrive/time", "cloud"},   {"/home/u/Google Drive", "cloud"},
      {"/home/u/YandexDisk", "cloud"},      {"/Users/u/iCloud/t", "cloud"},
      {"//server/share", "network"},        {"\\\\server\\share", "network"},
      {"/home/u/.tallyhour", std::nullopt}, {"/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(storage_kind_of(c.folder), c.kind);
  }
}

TEST_F(StartupTest, FixedFacts) {
  EXPECT_EQ(app_version(), th::test_support::version_text());
  // The page's package carries the same version as the program.
  const std::string package = test_support::read_file(fs::path(TH_SOURCE_DIR) / "ui" / "package.json");
  // A plain text search, so package.json must keep exactly one blank between the colon and the
  // version.
  EXPECT_NE(package.find("\"version\": \"" + std::string(kProgramVersion) + "\""), std::string::npos);
  const std::string license = read_license();
  EXPECT_TRUE(license.starts_with("Лицензия MIT\n\nCopyright (c) 2026 The Tallyhour developers\n"));
  EXPECT_TRUE(license.ends_with("\n"));
  EXPECT_EQ(json::valid_utf8(license), license);
  const std::string english = read_file(fs::path(TH_SOURCE_DIR) / "LICENSE");
  EXPECT_NE(english.find("Copyright (c) 2026 The Tallyhour developers"), std::string::npos)
      << "both texts name the same holder";

  sources_ = FolderSources{fail_message("no /proc"), fail_message("no home")};
  PreparedApp prepared = prepare();
  EXPECT_EQ(startup_problem(*prepared.state), state::tr("error.cant_open_data_dir"));
}

// The whole run: set-up registers its pieces, closing hides, quitting checkpoints and removes the lock file.
TEST_F(StartupTest, RunHidesOnCloseAndCleansUpOnQuit) {
  RecordingShell shell;
  state::AppState* state = nullptr;
  int status = -1;
  // run_app returns only when the loop ends, so it needs a thread of its own while the test plays
  // the user. The thread has to be joined before status is read.
  std::thread program([&] {
    status = run_app(
        shell, [&](state::AppState& s, state::AppShell&) { state = &s; }, options());
  });
  ASSERT_TRUE(shell.wait_running());
  ASSERT_NE(state, nullptr);
  EXPECT_GE(shell.window_count(), 1u) << "the real application context was built";
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"listen_for_deep_links", "build_tray"}));
  const state::TraySpec tray = shell.tray().value();
  EXPECT_EQ(tray.tooltip, "Tallyhour");
  ASSERT_EQ(tray.entries.size(), 2u);
  EXPECT_EQ(tray.entries[0].id, "show");
  EXPECT_EQ(tray.entries[0].label, state::tr("tray.show"));
  EXPECT_EQ(tray.entries[1].id, "quit");
  EXPECT_EQ(tray.entries[1].label, state::tr("tray.quit"));
  EXPECT_TRUE(shell.emitted().empty()) << "nothing is emitted at start-up";

  // A change of language relabels the tray's menu in the new one, ids and order kept.
  const state::Language before = state::message_language();
  for (const char* language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    // set_locale changes the message language as well as the tray, so the tr() calls below already
    // give the expected labels in the new language.
    set_locale(language);
    const state::TraySpec relabelled = shell.tray().value();
    ASSERT_EQ(relabelled.entries.size(), 2u);
    EXPECT_EQ(relabelled.entries[0].id, "show");
    EXPECT_EQ(relabelled.entries[0].label, state::tr("tray.show"));
    EXPECT_EQ(relabelled.entries[1].id, "quit");
    EXPECT_EQ(relabelled.entries[1].label, state::tr("tray.quit"));
  }
  state::set_message_language(before);

  // Something in the log for the checkpoint to fold in.
  {
    auto db = state->db.lock();
    ASSERT_TRUE(store::execute_batch(*db, "INSERT INTO local_users (id, email) VALUES ('u1', 'a@b.c');"));
  }
  const fs::path wal = program_ / "tallyhour.db-wal";
  // The log must hold something now, or its size of 0 after quitting would prove nothing about the
  // checkpoint.
  ASSERT_GT(fs::file_size(wal), 0u);

  EXPECT_EQ(shell.request_close("main"), state::CloseVerdict::prevent);
  EXPECT_EQ(shell.calls().back(), "hide:main");
  EXPECT_TRUE(fs::exists(program_ / ".tallyhour.lock"));

  state::quit_requested = true;
  // The clean-up is finished by the time the close is answered: the lock file is gone and the log
  // is cut to zero length while the loop still runs. The row counted afterwards shows that the
  // change reached the store and that the store still answers.
  EXPECT_EQ(shell.request_close("main"), state::CloseVerdict::allow);
  EXPECT_FALSE(fs::exists(program_ / ".tallyhour.lock"));
  EXPECT_EQ(fs::file_size(wal), 0u);
  EXPECT_EQ(count_rows(*state, "SELECT COUNT(*) FROM local_users"), 1);

  ASSERT_TRUE(shell.exit(0));
  program.join();
  EXPECT_EQ(status, 0);
}

// The window opens in the theme of the configuration's page theme, before the page can ask for it.
TEST_F(StartupTest, WindowsOpenInTheConfiguredTheme) {
  struct Case {
    const char* theme;
    // An empty theme name opens the window dark.
    const char* window;
  } cases[] = {{"nord_light", "light"}, {"gruvbox_dark", "dark"}, {"", "dark"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    records::Config config = records::default_config();
    config.theme = c.theme;
    write_file(program_ / "config.json", records::write_config_pretty(config));
    RecordingShell shell;
    int status = -1;
    std::thread program([&] { status = run_app(shell, {}, options()); });
    ASSERT_TRUE(shell.wait_running());
    const auto themes = shell.window_themes();
    ASSERT_FALSE(themes.empty());
    for (const auto& theme : themes) EXPECT_EQ(theme, std::optional<std::string>(c.window));
    ASSERT_TRUE(shell.exit(0));
    program.join();
    EXPECT_EQ(status, 0);
  }
}

TEST_F(StartupTest, QuitStillRemovesTheLockFileWhenTheStoreLockIsPoisoned) {
  PreparedApp prepared = prepare();
  RecordingShell shell;
  state::quit_requested = true;
  // The exception leaves the block while the guard is held, which marks the store's lock as
  // poisoned. Quitting must get past that, or the lock file would stay behind.
  try {
    auto db = prepared.state->db.lock();
    throw std::runtime_error("a command failed inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(prepared.state->db.poisoned());
  EXPECT_EQ(handle_window_event(shell, prepared.state.get(), "main", state::WindowEvent::close_requested),
            state::CloseVerdict::allow);
  EXPECT_FALSE(fs::exists(program_ / ".tallyhour.lock"));
  EXPECT_EQ(handle_window_event(shell, nullptr, "main", state::WindowEvent::close_requested),
            state::CloseVerdict::allow)
      << "without state there is nothing to clean";
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(StartupTest, FailuresThatStopTheProgram) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing and get what they
    // change through the parameters.
    void (*arrange)(StartupOptions& options, RecordingShell& shell);
    std::string line_start;
  } cases[] = {
      {"set-up hook fails", [](StartupOptions&, RecordingShell& shell) { shell.fail_tray(); },
       "error while running Tallyhour"},
      {"context creation fails",
       [](StartupOptions& options, RecordingShell&) {
         options.build_context = []() -> ui::AppContext { throw std::runtime_error("no icons"); };
       },
       "creating the generated application context failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    RecordingShell shell;
    StartupOptions o = options();
    c.arrange(o, shell);
    // Called directly on the test's thread: in both cases start-up fails before the loop, so the
    // call returns by itself.
    EXPECT_EQ(run_app(shell, {}, o), kFatalExitStatus);
    ASSERT_FALSE(lines().empty());
    EXPECT_TRUE(lines().back().starts_with(c.line_start)) << lines().back();
  }
}

// A second start in the same environment hands over without touching a file;
// the first brings its window forward and tells the page.
TEST_F(StartupTest, SecondStartHandsOverAndTheFirstAnnouncesIt) {
  RecordingShell first_shell;
  int first_status = -1;
  std::thread first([&] { first_status = run_app(first_shell, {}, options()); });
  ASSERT_TRUE(first_shell.wait_running());

  const fs::path second_program = root_ / "second";
  fs::create_directories(second_program);
  StartupOptions second_options = options();
  second_options.folder_sources = [&] { return FolderSources{second_program / "tallyhour", root_ / "second-home"}; };
  RecordingShell second_shell;
  // Handing over counts as a normal end, status 0. The empty folder checked next shows that the
  // guard comes before the write probe, the lock file and the configuration.
  EXPECT_EQ(run_app(second_shell, {}, second_options), 0);
  EXPECT_TRUE(fs::is_empty(second_program));
  EXPECT_FALSE(fs::exists(root_ / "second-home"));
  EXPECT_TRUE(second_shell.calls().empty());

  // The first program handles the hand-over on its own time, so the test waits for the event
  // before it reads what was emitted.
  ASSERT_TRUE(first_shell.wait_for_event("single-instance"));
  const auto emitted = first_shell.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].payload, json::Value("Tallyhour уже запущен"));
  EXPECT_EQ(first_shell.calls().back(), "show_main_window");

  ASSERT_TRUE(first_shell.exit(0));
  first.join();
  EXPECT_EQ(first_status, 0);
}

TEST_F(StartupTest, WithoutTheGuardNeitherStartListensNorHandsOver) {
  StartupOptions o = options();
  o.single_instance_guard = false;
  // Both starts use the same folder and port and are alive together; with the guard on, the second
  // would have handed over to the first.
  PreparedApp first = prepare_app(o);
  PreparedApp second = prepare_app(o);
  ASSERT_TRUE(first.state && second.state);
  EXPECT_FALSE(first.listener);
  EXPECT_FALSE(second.second_instance);
  EXPECT_TRUE(bind_instance_listener(port_)) << "the port stays free";
}

}  // namespace
}  // namespace th::app
