// Shared test pieces of the shell: the state layer's temporary root and file helpers, a recording application shell.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/single_instance.hpp"
#include "state/app_shell.hpp"
#include "state/tests/state_fixture.hpp"
#include "ui/app_context.hpp"
#include "ui/assets.hpp"

namespace th::shell::test_support {

namespace fs = std::filesystem;

using state::test_support::read_file;
using state::test_support::TempRootTest;
using state::test_support::write_file;

// A port nobody listens on right now, for tests that must not meet a running program.
inline std::uint16_t free_loopback_port() {
  // Port 0 asks the system for any unused port. The listener is a local, so it is gone by the time
  // the caller has the number; 0 comes back when binding failed.
  auto listener = bind_instance_listener(0);
  return listener ? listener->port() : 0;
}

// The application shell without a display: run() runs the set-up hook and
// then waits for exit(); everything asked of it is recorded.
class RecordingShell final : public state::AppShell {
 public:
  struct Emitted {
    std::string event;
    json::Value payload;
  };

  Result<int> run(state::ShellHooks hooks, const ui::AppContext& context, const ui::AssetTable&) override {
    {
      // This lock ends with the block, before the set-up hook runs. The hook may call emit() or
      // build_tray(), which take the same non-recursive mutex, so holding it across the hook would
      // deadlock.
      std::lock_guard lock(mutex_);
      hooks_ = std::move(hooks);
      window_count_ = context.windows.size();
      window_themes_.clear();
      for (const ui::WindowConfig& window : context.windows) window_themes_.push_back(window.theme);
    }
    // A failing hook returns before running_ is set, so wait_running() then runs into its timeout
    // and exit() keeps answering false.
    if (auto set_up = hooks_.setup(); !set_up) return fail(std::move(set_up).error());
    std::unique_lock lock(mutex_);
    running_ = true;
    changed_.notify_all();
    // Waiting releases the mutex, so exit() and the recording calls can get in. Each emit() wakes
    // this wait too, hence the test for a stored code instead of trusting the wake-up.
    changed_.wait(lock, [this] { return exit_code_.has_value(); });
    running_ = false;
    return *exit_code_;
  }
  bool exit(int code) override {
    std::lock_guard lock(mutex_);
    // running_ is still false while the set-up hook runs, so an exit requested from inside the
    // hook is refused and its code is not kept.
    if (!running_) return false;
    exit_code_ = code;
    changed_.notify_all();
    return true;
  }
  // The signature forbids returning, so a restart cannot be recorded like the other calls; it ends
  // the test process instead.
  [[noreturn]] void restart() override { std::abort(); }
  void show_main_window() override { record("show_main_window"); }
  Status hide_window(std::string_view window) override {
    record("hide:" + std::string(window));
    return {};
  }
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), payload});
    changed_.notify_all();
  }
  Status build_tray(const state::TraySpec& tray) override {
    std::lock_guard lock(mutex_);
    // The spec and the call are stored before the failure check, so a test that used fail_tray()
    // can still read what was asked for.
    tray_ = tray;
    calls_.push_back("build_tray");
    if (fail_tray_) return fail_message("tray icon unavailable");
    return {};
  }
  Status relabel_tray(const state::TraySpec& tray) override {
    std::lock_guard lock(mutex_);
    tray_ = tray;
    calls_.push_back("relabel_tray");
    return {};
  }
  void listen_for_deep_links() override { record("listen_for_deep_links"); }

  // --- test side ---
  void fail_tray() { fail_tray_ = true; }
  bool wait_running(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // True only while run() is waiting: asked after the loop has ended, this waits out the timeout
    // and answers false.
    return changed_.wait_for(lock, timeout, [this] { return running_; });
  }
  bool wait_for_event(std::string_view event, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // The whole record is searched, so an event emitted before this call satisfies it at once. A
    // second event of the same name cannot be awaited this way.
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : emitted_) {
        if (e.event == event) return true;
      }
      return false;
    });
  }
  // What the platform does when a window's close button is pressed.
  state::CloseVerdict request_close(std::string_view window) {
    return hooks_.window_event(window, state::WindowEvent::close_requested);
  }
  std::vector<Emitted> emitted() {
    // Answers a copy made under the lock, so a test can walk through it while other threads go on
    // emitting.
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::optional<state::TraySpec> tray() {
    std::lock_guard lock(mutex_);
    return tray_;
  }
  std::size_t window_count() {
    std::lock_guard lock(mutex_);
    return window_count_;
  }
  std::vector<std::optional<std::string>> window_themes() {
    std::lock_guard lock(mutex_);
    return window_themes_;
  }

 private:
  // Takes the mutex itself, so a caller must not hold it already; build_tray() and relabel_tray()
  // do, and therefore append to calls_ directly.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  state::ShellHooks hooks_;
  bool running_ = false;
  bool fail_tray_ = false;
  // Empty until exit() stores a code. Being optional, it lets an exit code of 0 end the wait like
  // any other.
  std::optional<int> exit_code_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> calls_;
  std::optional<state::TraySpec> tray_;
  std::size_t window_count_ = 0;
  std::vector<std::optional<std::string>> window_themes_;
};

}  // namespace th::shell::test_support
