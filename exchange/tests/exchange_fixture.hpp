// The exchange tests' fixture: a real store file in a private folder, a configuration, a pinned clock and zone, and row builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/import/import.hpp"
#include "exchange/report_export.hpp"
#include "records/accounts.hpp"
#include "records/encoding.hpp"
#include "records/json/json.hpp"
#include "records/time/time.hpp"
#include "state/messages.hpp"
#include "store/database.hpp"
#include "store/guarded.hpp"
#include "store/local_users.hpp"
#include "store/sql.hpp"
#include "store/workspaces.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/tz_guard.hpp"

namespace th::exchange::testing {

namespace fs = std::filesystem;

inline records::Instant at(std::string_view stamp) { return records::parse_rfc3339(stamp).value(); }

// A result as the user meets it: the value, or the error's text in the user's language.
template <class T>
std::expected<T, std::string> as_text(const Result<T>& result) {
  if (!result) return std::unexpected(state::error_text(result.error()));
  return *result;
}
// A body's answer as the command layer sends it: the JSON text or the user's text of the error.
using records::Answer;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The names of the folder's entries, for checking that nothing was left behind.
inline std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A row as the loader builds it, for the writer and aggregation tests.
inline records::ReportRow row(std::string task, std::string_view start, std::string_view end) {
  records::ReportRow r;
  r.user = r.author = "Anna";
  r.author_id = "user-a";
  r.task = std::move(task);
  r.start = at(start);
  r.end = at(end);
  r.currency = "RUB";
  return r;
}

// One stored time entry; the defaults make a finished, non-billable entry of the main user.
struct EntrySpec {
  std::string id{};
  std::string start{};
  std::optional<std::string> end{};
  std::string task = "Work";
  std::optional<std::string> project{};
  std::optional<std::string> client{};
  std::vector<std::string> tags{};
  bool billable = false;
  std::optional<double> rate{};
  std::optional<std::string> mode{};
  std::optional<std::string> currency{};
  std::optional<std::string> created_by{};
  std::optional<std::string> workspace{};
  bool archived = false;
  std::optional<std::string> description{};
  std::string user = "user-a";
};

// The header of the Toggl CSV layout, the exports' and the imports' alike.
inline constexpr std::string_view kTogglHeader =
    "User,Email,Client,Project,Task,Description,Billable,Start date,Start time,End date,End time,Duration,Tags";

// The device as the bodies meet it: the store behind its lock, the
// configuration, and the data folder.
struct Device {
  explicit Device(store::Connection connection) : db(std::move(connection)) {}
  store::SharedConnection db;
  store::Guarded<records::Config> config;
  fs::path data_dir;
};

// The bodies called as the command layer calls them: under the store lock,
// with a copy of the configuration. `Held` is a Device or the program's
// shared state.
template <class Held>
concept Holds = requires(Held& held) {
  held.db.lock();
  held.config.lock();
  held.data_dir;
};

template <Holds Held>
Result<std::string> export_report(Held& device, const ExportRequest& request, const store::WriteFault& fault = {},
                                  const records::ProgressReporter& progress = {}) {
  const records::Config config = *device.config.lock();
  auto db = device.db.lock();
  return exchange::export_report(*db, config, device.data_dir, request, fault, progress);
}
template <Holds Held>
Result<std::string> export_dashboard(Held& device, const DashboardRequest& request, const store::WriteFault& fault = {},
                                     const records::ProgressReporter& progress = {}) {
  const records::Config config = *device.config.lock();
  auto db = device.db.lock();
  return exchange::export_dashboard(*db, config, device.data_dir, request, fault, progress);
}
template <Holds Held>
Result<std::string> export_toggl_csv(Held& device, const std::string& user_id, const std::string& preset,
                                     const std::string& path, const records::ProgressReporter& progress = {}) {
  const records::Config config = *device.config.lock();
  auto db = device.db.lock();
  return exchange::export_toggl_csv(*db, config, device.data_dir, {.user_id = user_id, .preset = preset, .path = path},
                                    progress);
}
template <Holds Held>
Result<std::string> viewer_timezone(Held& device) {
  const records::Config config = *device.config.lock();
  auto db = device.db.lock();
  return exchange::viewer_timezone(*db, config);
}
template <Holds Held>
Result<std::string> import_toggl_csv(Held& device, const std::string& user_id, const std::string& path,
                                     const ImportMapping& mapping, const ImportProgressSink& progress) {
  auto db = device.db.lock();
  return exchange::import_toggl_csv(*db, device.data_dir, user_id, path, mapping, progress);
}

// The fixture over the device a test calls: the bodies' own here, the
// program's shared state in the command layer's tests.
template <class Held>
class ExchangeTestOn : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "user-a";
  static constexpr const char* kViewer = "viewer";

  void SetUp() override {
    // A zone with daylight saving, so nothing here may lean on the machine's zone.
    zone_.emplace("Europe/Berlin");
    dir_ = th::test_support::make_private_folder("th-exchange");
    state::set_message_language(state::Language::english);

    auto opened = store::open_database(dir_ / "tallyhour.db");
    if (!opened) throw std::runtime_error("open failed: " + opened.error().text());
    opened->set_clock(clock_);
    state_ = std::make_unique<Held>(std::move(*opened));
    state_->data_dir = dir_;
    if constexpr (requires { state_->config_path; }) {
      state_->config_path = dir_ / "config.json";
      state_->db_path = dir_ / "tallyhour.db";
      state_->portable = true;
    }
    add_user(kUser, "UTC", "Anna Smith", "anna", "anna@example.com");
  }

  void TearDown() override {
    state_.reset();
    th::test_support::remove_folder(dir_);
    zone_.reset();
    state::set_message_language(state::Language::russian);
  }

  template <class... Args>
  void sql(std::string_view statement, const Args&... args) {
    auto db = state_->db.lock();
    auto done = store::execute(*db, statement, args...);
    if (!done) throw std::runtime_error(std::string(statement) + ": " + done.error().text());
  }

  void add_user(const std::string& id, const std::string& timezone, const std::string& full_name = "",
                const std::string& login = "", const std::string& email = "") {
    records::LocalUser user;
    user.id = id;
    user.login = login.empty() ? id : login;
    user.full_name = full_name;
    user.email = email;
    user.timezone = timezone;
    auto db = state_->db.lock();
    auto added = store::upsert_local_user(*db, user);
    if (!added) throw std::runtime_error(added.error().text());
  }

  // The user signed in on this device: the zone every report is dated in.
  void sign_in(const std::optional<std::string>& user_id) {
    auto config = state_->config.lock();
    config->last_user_id = user_id;
  }

  void settings(const std::string& user, const std::string& billing_mode, std::optional<double> default_rate,
                const std::string& currency = "RUB", const std::string& week_start = "monday") {
    sql("INSERT INTO user_settings (user_id, billing_mode, default_hourly_rate, currency, week_start) VALUES (?1, ?2, "
        "?3, ?4, ?5) ON CONFLICT(user_id) DO UPDATE SET billing_mode = excluded.billing_mode, default_hourly_rate = "
        "excluded.default_hourly_rate, currency = excluded.currency, week_start = excluded.week_start",
        user, billing_mode, default_rate, currency, week_start);
  }

  void add_client(const std::string& id, const std::string& name, const std::string& user = kUser) {
    sql("INSERT INTO clients (id, user_id, name, updated_at) VALUES (?1, ?2, ?3, '2025-01-01T00:00:00+00:00')", id,
        user, name);
  }

  void add_project(const std::string& id, const std::string& name, std::optional<double> hourly_rate = std::nullopt,
                   std::optional<double> budget = std::nullopt, std::optional<std::string> currency = std::nullopt) {
    sql("INSERT INTO projects (id, user_id, name, hourly_rate, budget, currency, updated_at) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, '2025-01-01T00:00:00+00:00')",
        id, std::string(kUser), name, hourly_rate, budget, currency);
  }

  void add_tag(const std::string& id, const std::string& name, std::optional<std::string> color = std::nullopt) {
    sql("INSERT INTO tags (id, user_id, name, color, updated_at) VALUES (?1, ?2, ?3, ?4, "
        "'2025-01-01T00:00:00+00:00')",
        id, std::string(kUser), name, color);
  }

  void add_entry(const EntrySpec& e) {
    // Stored stamps are in the store's own form, which the range queries compare.
    auto stamp = [](const std::string& text) { return records::timestamp_text(at(text)); };
    std::optional<std::string> end;
    if (e.end) end = stamp(*e.end);
    sql("INSERT INTO time_entries (id, user_id, workspace_id, created_by, project_id, task, description, start_time, "
        "end_time, is_billable, is_running, archived, billable_rate, billing_mode, currency, client_ref_id, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
        "'2025-01-01T00:00:00+00:00')",
        e.id, e.user, e.workspace, e.created_by, e.project, e.task, e.description, stamp(e.start), end, e.billable,
        !e.end.has_value(), e.archived, e.rate, e.mode, e.currency, e.client);
    for (const std::string& tag : e.tags) {
      sql("INSERT INTO time_entry_tags (time_entry_id, tag_id) VALUES (?1, ?2)", e.id, tag);
    }
  }

  // A team workspace made active for the main user, with its cached members.
  void team_workspace(const std::string& id, const std::vector<records::RemoteMember>& members) {
    sql("INSERT INTO workspaces (workspace_id, user_id, name, is_personal) VALUES (?1, ?2, 'Team', 0)", id,
        std::string(kUser));
    auto db = state_->db.lock();
    if (!store::store_active_workspace(*db, kUser, id)) throw std::runtime_error("active workspace");
    if (!store::replace_workspace_members(*db, id, members)) throw std::runtime_error("members");
  }

  std::vector<records::ReportRow> load(std::string_view preset, const ReportFilters& filters = {},
                                       const std::optional<CustomDates>& dates = std::nullopt,
                                       const records::Zone& zone = records::Zone()) {
    auto db = state_->db.lock();
    auto rows = load_report_entries(
        *db, {.user_id = kUser, .zone = zone, .preset = preset, .dates = dates, .filters = filters});
    if (!rows) {
      ADD_FAILURE() << "load_report_entries: " << rows.error().text();
      return {};
    }
    return *rows;
  }

  // A file of the test's folder with the given content.
  fs::path file(std::string_view name, std::string_view content) {
    const fs::path path = dir_ / name;
    write_file(path, content);
    return path;
  }

  void poison_store() {
    try {
      auto guard = state_->db.lock();
      throw std::runtime_error("a task failed inside");
    } catch (const std::runtime_error&) {
    }
  }

  fs::path dir_;
  // Friday 2025-03-14 12:00 UTC.
  records::FixedClock clock_{at("2025-03-14T12:00:00Z")};
  std::unique_ptr<Held> state_;

 private:
  std::optional<th::test_support::TzGuard> zone_;
};

using ExchangeTest = ExchangeTestOn<Device>;

}  // namespace th::exchange::testing
