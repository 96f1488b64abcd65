// Device settings: each change written to config.json and the shared state that follows it.
#include "commands/detail/device_commands.hpp"

#include <gtest/gtest.h>

#include "commands/commands.hpp"

#include "shell/tests/shell_fixture.hpp"
#include "state/app_state.hpp"
#include "state/config_file.hpp"
#include "state/messages.hpp"

namespace th::commands::detail {
namespace {

using shell::DeviceSettings;
using shell::set_locale;
using shell::test_support::TempRootTest;

using state::Language;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pairs a store in memory with a real config.json in a temporary folder, so a test can compare
// what reached the disk with what the shared state holds.
class DeviceSettingsTest : public TempRootTest {
 protected:
  void SetUp() override {
    // The base goes first, because the paths below are built from its root folder.
    TempRootTest::SetUp();
    state::set_message_language(Language::russian);
    state_ = std::make_unique<state::AppState>(store::open_memory_database().value());
    state_->data_dir = root_;
    state_->config_path = root_ / "config.json";
    state_->db_path = root_ / "tallyhour.db";
  }
  void TearDown() override {
    // The message language belongs to the whole process, so it is put back for the tests that
    // follow.
    state::set_message_language(Language::russian);
    TempRootTest::TearDown();
  }
  // Reads the file again on each call, so it shows what was really written and not what memory
  // holds.
  records::Config saved() { return state::load_config(state_->paths()).value(); }
  // Returns a copy and lets go of the lock at the end of the statement, so a test can compare
  // freely and then call code that locks the configuration.
  records::Config in_memory() { return *state_->config.lock(); }
  // A change of the shell's on the configuration in memory, as its command makes it under the lock.
  template <class Change>
  auto in_config(Change change) {
    // The lock is held until the change returns, so the change must work on the reference it is
    // given and not call in_memory or lock the configuration itself.
    auto config = state_->config.lock();
    return change(*config, state_->paths());
  }
  // A config.json that is a folder cannot be replaced, whoever runs the test.
  void make_config_unwritable() { fs::create_directories(state_->config_path / "keep"); }
  // The configuration's path is a folder here: the save names that cause.
  std::string write_failure_text() { return state::tr("error.file_not_saved") + " " + state::tr("error.is_a_folder"); }

  std::unique_ptr<state::AppState> state_;
};

TEST_F(DeviceSettingsTest, LanguageIsEnglishOnlyForExactlyEn) {
  struct Case {
    const char* language;
    state::Language messages;
    const char* stored;
  } cases[] = {{"en", Language::english, "en"},
               {"EN", Language::russian, "ru"},
               {"ru", Language::russian, "ru"},
               {"de", Language::russian, "ru"},
               {"", Language::russian, "ru"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Starts from the opposite language, otherwise a call that did nothing would pass whenever the
    // expected language was already set.
    state::set_message_language(Language::english == c.messages ? Language::russian : Language::english);
    const records::Config before = in_memory();
    set_locale(c.language);
    EXPECT_EQ(state::message_language(), c.messages);
    EXPECT_EQ(in_memory(), before) << "set_locale leaves the configuration alone";

    // The opposite language again, so that the saving path has to switch it on its own and can't
    // lean on set_locale above.
    state::set_message_language(Language::english == c.messages ? Language::russian : Language::english);
    ASSERT_TRUE(in_config([&](records::Config& config, const state::DataPaths& paths) {
      return shell::save_device_language(config, paths, c.language);
    }));
    EXPECT_EQ(state::message_language(), c.messages);
    // The file gets the normalised code, not the given one: "de" and "EN" are both stored as "ru".
    EXPECT_EQ(saved().language, c.stored);
  }
}

// Intervals are held between 5 and 3600 seconds, so 0 becomes 5 and 4000 becomes 3600. The clamped
// value must reach both the file and the settings shared with the worker.
TEST_F(DeviceSettingsTest, SyncSettingsAreClampedSavedAndWakeTheWorker) {
  struct Case {
    std::uint64_t given;
    std::uint64_t stored;
  } cases[] = {{0, 5}, {5, 5}, {60, 60}, {4000, 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_TRUE(save_sync_settings(*state_, c.given, false));
    EXPECT_EQ(saved().sync_interval_sec, c.stored);
    EXPECT_FALSE(saved().sync_calm_mode);
    EXPECT_EQ(state_->sync_settings->lock()->interval_sec, c.stored);
    EXPECT_FALSE(state_->sync_settings->lock()->calm);
    // A zero timeout asks whether a wake-up is already pending, so a missing one fails at once and
    // doesn't hang the test.
    EXPECT_TRUE(state_->sync_wake->wait(0ms));
  }
}

TEST_F(DeviceSettingsTest, DeviceSettingsClampOnlyThePollIntervals) {
  DeviceSettings settings;
  settings.hotkey_enabled = true;
  settings.hotkey_combo = "Ctrl+Alt+S";
  settings.toggle_hotkey_combo = "Ctrl+F10";
  // Far above 3600 on purpose: this value must pass through unchanged while the two poll intervals
  // around it are clamped.
  settings.notify_long_timer_min = 100000;
  settings.idle_poll_interval_sec = 1;
  settings.tracking_poll_interval_sec = 99999;
  settings.tracking_sound_source = "custom";
  settings.tracking_sound_file = "/home/u/ding.ogg";
  settings.tracking_notify_source = "in_app";
  settings.tracking_notify_text = "Tracking {app}";
  settings.tracking_bring_to_front = true;
  ASSERT_TRUE(in_config([&](records::Config& config, const state::DataPaths& paths) {
    return shell::save_device_settings(config, paths, settings);
  }));
  const records::Config config = saved();
  EXPECT_EQ(config.idle_poll_interval_sec, 5u);
  EXPECT_EQ(config.tracking_poll_interval_sec, 3600u);
  EXPECT_EQ(config.notify_long_timer_min, 100000u);
  EXPECT_TRUE(config.hotkey_enabled);
  EXPECT_EQ(config.hotkey_combo, "Ctrl+Alt+S");
  EXPECT_EQ(config.toggle_hotkey_combo, "Ctrl+F10");
  EXPECT_FALSE(config.notifications_enabled);
  EXPECT_EQ(config.tracking_sound_source, "custom");
  EXPECT_EQ(config.tracking_sound_file, "/home/u/ding.ogg");
  EXPECT_EQ(config.tracking_notify_source, "in_app");
  EXPECT_EQ(config.tracking_notify_text, "Tracking {app}");
  EXPECT_TRUE(config.tracking_bring_to_front);
  // Comparing whole configurations shows that memory got the clamped values too and that no field
  // is lost on the way through the file.
  EXPECT_EQ(config, in_memory());
}

TEST_F(DeviceSettingsTest, FailedWriteAnswersTheSaveMessageAndKeepsTheChangeInMemory) {
  // With a folder in the file's place, loading by saved() would be no use here, so the checks look
  // at memory and at the error.
  make_config_unwritable();
  const auto themed = in_config([](records::Config& config, const state::DataPaths& paths) {
    return shell::save_device_theme(config, paths, "forest");
  });
  ASSERT_FALSE(themed);
  EXPECT_EQ(state::error_text(themed.error()), write_failure_text());
  // The cause is kept apart from the translated text, so code can tell failures apart without
  // reading messages.
  EXPECT_EQ(themed.error().cause(), ErrorKind::is_a_folder);
  EXPECT_EQ(in_memory().theme, "forest");

  // Saving the file comes before updating the shared interval and waking the worker; the interval
  // therefore stays at 15, its value in a fresh state, and no wake-up is pending.
  const auto synced = save_sync_settings(*state_, 60, true);
  ASSERT_FALSE(synced);
  EXPECT_EQ(state_->sync_settings->lock()->interval_sec, 15u) << "nothing after the failed write runs";
  EXPECT_FALSE(state_->sync_wake->wait(0ms));
}

TEST_F(DeviceSettingsTest, PoisonedConfigurationLockChangesNothing) {
  state_->config.poison();
  json::Value theme = json::Value::object();
  theme["theme"] = "forest";
  // Goes through dispatch, because in_config would take the poisoned lock itself, outside the
  // command under test.
  const Answer themed = dispatch(*state_, "save_device_theme", theme);
  ASSERT_FALSE(themed);
  EXPECT_EQ(themed.error(), state::poisoned_lock_text());
  EXPECT_FALSE(fs::exists(state_->config_path));
  const Answer prompt = dispatch(*state_, "maybe_support_prompt", json::Value::object());
  ASSERT_FALSE(prompt);
  EXPECT_EQ(prompt.error(), state::poisoned_lock_text());
}

// Starts with u1 signed in to a known server and swaps the two outside effects of an address
// change for recorders, so tests can check for whom data was cleared and a session thread started,
// without running either.
class ServerUrlTest : public DeviceSettingsTest {
 protected:
  void SetUp() override {
    DeviceSettingsTest::SetUp();
    state_->config.lock()->last_user_id = "u1";
    // The trailing slash is deliberate: it lets one test save the same server in a different
    // spelling.
    state_->config.lock()->server_url = "http://sync.example.org/";
    *state_->session->lock() = state::OnlineSession{"u1", "token"};
    services_.clear_sync_data = [this](store::Connection&, std::string_view user_id) -> Status {
      cleared_.emplace_back(user_id);
      return {};
    };
    services_.start_session_thread = [this](std::string user_id) { session_threads_.push_back(std::move(user_id)); };
  }
  ServerChangeServices services_;
  std::vector<std::string> cleared_;
  std::vector<std::string> session_threads_;
};

// Addresses are compared in normalised form, so the session survives and nothing is cleared. The
// new spelling is still stored, and the session thread is started even so.
TEST_F(ServerUrlTest, AddressDifferingOnlyByTrailingSlashIsNoChange) {
  ASSERT_TRUE(save_server_url(*state_, "http://sync.example.org", services_));
  EXPECT_EQ(saved().server_url, "http://sync.example.org");
  EXPECT_EQ(state_->sync_settings->lock()->api_base, "http://sync.example.org/api/v1");
  EXPECT_TRUE(state_->session->lock()->has_value());
  EXPECT_TRUE(cleared_.empty());
  EXPECT_EQ(session_threads_, std::vector<std::string>{"u1"});
}

TEST_F(ServerUrlTest, NewAddressForgetsThePreviousServer) {
  ASSERT_TRUE(save_server_url(*state_, " https://192.168.1.5:8080 ", services_));
  // The spaces around the address are dropped and, for this address, https is stored as http; the
  // API base is then built from the stored form by adding /api/v1.
  EXPECT_EQ(saved().server_url, "http://192.168.1.5:8080");
  EXPECT_EQ(state_->sync_settings->lock()->api_base, "http://192.168.1.5:8080/api/v1");
  EXPECT_FALSE(state_->session->lock()->has_value());
  EXPECT_EQ(cleared_, std::vector<std::string>{"u1"});
  EXPECT_EQ(session_threads_, std::vector<std::string>{"u1"});
}

TEST_F(ServerUrlTest, EmptyAddressSwitchesSyncOff) {
  ASSERT_TRUE(save_server_url(*state_, "", services_));
  EXPECT_EQ(saved().server_url, "");
  // Without an address the API base is empty too, not a bare /api/v1.
  EXPECT_EQ(state_->sync_settings->lock()->api_base, "");
  EXPECT_FALSE(state_->session->lock()->has_value());
}

TEST_F(ServerUrlTest, MalformedAddressIsRefusedAndChangesNothing) {
  // The set-up changed only the configuration in memory; writing it out gives the later checks a
  // file that a wrong save would visibly alter.
  write_config(state_->paths(), *state_->config.lock()).value();
  // No address has been saved yet to derive this from, so it is set by hand; otherwise an
  // unchanged value would prove little.
  state_->sync_settings->lock()->api_base = "http://sync.example.org/api/v1";
  // A space in the host, a port above 65535 and a scheme other than http or https: three different
  // faults that share one message.
  for (const char* address : {"exa mple.org", "http://host:99999", "ftp://files.example.org"}) {
    SCOPED_TRACE(address);
    set_message_language(Language::english);
    const auto refused = save_server_url(*state_, address, services_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(state::error_text(refused.error()), "Could not resolve the address. Check the server host name.");
    EXPECT_EQ(saved().server_url, "http://sync.example.org/");
    EXPECT_EQ(in_memory().server_url, "http://sync.example.org/");
    EXPECT_EQ(state_->sync_settings->lock()->api_base, "http://sync.example.org/api/v1");
    EXPECT_TRUE(state_->session->lock()->has_value());
  }
  EXPECT_TRUE(cleared_.empty());
  EXPECT_TRUE(session_threads_.empty());
}

// Fixes the order of the steps: the file and the API base are updated before the session is
// touched, so a failure there leaves the new address in place and starts no session thread.
TEST_F(ServerUrlTest, PoisonedSessionLockFailsAfterTheAddressIsStored) {
  state_->session->poison();
  const auto saved_url = save_server_url(*state_, "http://other.example.org", services_);
  ASSERT_FALSE(saved_url);
  EXPECT_EQ(state::error_text(saved_url.error()), state::poisoned_lock_text());
  EXPECT_EQ(saved().server_url, "http://other.example.org");
  EXPECT_EQ(state_->sync_settings->lock()->api_base, "http://other.example.org/api/v1");
  EXPECT_TRUE(session_threads_.empty());
}

// Counted in whole UTC days from the first start; the span crosses a
// daylight-saving change of the pinned zone, which must not matter.
TEST_F(DeviceSettingsTest, SupportPromptOnEveryHundredthDayOnce) {
  const records::Instant first = records::parse_rfc3339("2025-03-01T12:00:00Z").value();
  records::FixedClock clock(first);
  // Moves the clock to the given day, counted from the first start, and runs the prompt check
  // under the configuration lock. A failed save throws through value() and isn't taken for "not
  // offered".
  const auto at_day = [&](int days, std::chrono::seconds extra = 0s) {
    clock.set(first + std::chrono::days(days) + extra);
    return in_config([&](records::Config& config, const state::DataPaths& paths) {
             return shell::maybe_support_prompt(config, paths, clock);
           })
        .value();
  };

  EXPECT_FALSE(at_day(0)) << "no first run recorded yet: it is recorded now";
  EXPECT_EQ(saved().first_run_at, "2025-03-01T12:00:00+00:00");
  struct Case {
    int day;
    std::chrono::seconds extra;
    bool offered;
  } cases[] = {{0, 3600s, false}, {99, 86399s, false}, {100, 0s, true}, {100, 7200s, false},
               {101, 0s, false},  {200, 1s, true},     {300, 0s, true}};
  // The rows share one configuration, so their order matters. Day 99 plus 86,399 seconds is one
  // second short of day 100; two hours into day 100 the prompt is already recorded and stays away.
  // Day 0 never counts as a hundredth day.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(at_day(c.day, c.extra), c.offered);
  }
  EXPECT_EQ(saved().last_support_prompt_day, 300);

  // An unreadable first start is treated like a missing one: day 400 would be due, but the count
  // begins again from the current time and nothing is offered.
  state_->config.lock()->first_run_at = "yesterday";
  EXPECT_FALSE(at_day(400));
  EXPECT_EQ(saved().first_run_at, records::timestamp_text(clock.now()));
}

}  // namespace
}  // namespace th::commands::detail
