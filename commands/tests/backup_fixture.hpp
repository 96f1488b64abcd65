// The backup and takeover tests' fixture: a store with a client, a project, a tag and two entries, calls through the
// real command table, a second program's data folder, and the readers of a store's rows.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "commands/detail/maintenance.hpp"
#include "commands/tests/exchange_command_fixture.hpp"
#include "records/json/json_reader.hpp"
#include "shell/foreign_data.hpp"
#include "state/config_file.hpp"
#include "store/snapshots.hpp"
#include "test_support/temp_folder.hpp"

namespace th::exchange::testing {

// Every row of every table of the program, as text, table by table.
inline std::string rows_of(sqlite3* db) {
  std::string out;
  std::vector<std::string> tables;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                     -1, &list, nullptr);
  while (sqlite3_step(list) == SQLITE_ROW)
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  sqlite3_finalize(list);
  for (const std::string& table : tables) {
    out += "[" + table + "]\n";
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &rows, nullptr);
    while (rows && sqlite3_step(rows) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(rows); ++c) {
        const unsigned char* text = sqlite3_column_text(rows, c);
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
        out += "|";
      }
      out += "\n";
    }
    sqlite3_finalize(rows);
  }
  return out;
}

inline std::string rows_of_file(const fs::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string rows = rows_of(db);
  sqlite3_close(db);
  return rows;
}

// The text of a message before its first placeholder: what a filled-in text starts with.
inline std::string fixed_part(std::string_view key) {
  const std::string text = state::tr(key);
  return text.substr(0, text.find('{'));
}

// The shared state of a program over the data folder, its store opened (created when missing).
inline std::unique_ptr<state::AppState> open_state(const fs::path& data_dir) {
  auto opened = store::open_database(data_dir / "tallyhour.db");
  if (!opened) throw std::runtime_error(opened.error().text());
  auto state = std::make_unique<state::AppState>(std::move(*opened));
  state->data_dir = data_dir;
  state->config_path = data_dir / "config.json";
  state->db_path = data_dir / "tallyhour.db";
  return state;
}

// A private data folder with its own store, as a second program would have it.
struct DataFolder {
  DataFolder() { dir = th::test_support::make_private_folder("th-backup-other"); }
  ~DataFolder() {
    state.reset();
    th::test_support::remove_folder(dir);
  }
  state::AppState& open(const fs::path& data_dir) {
    state = open_state(data_dir);
    return *state;
  }
  fs::path dir;
  std::unique_ptr<state::AppState> state;
};

class Backup : public ExchangeCommandTest {
 protected:
  void SetUp() override {
    ExchangeCommandTest::SetUp();
    add_client("client-1", "Acme");
    add_project("project-1", "Website", 50.0, 1000.0, "EUR");
    add_tag("tag-1", "urgent", "#ff0000");
    add_entry({.id = "entry-1",
               .start = "2025-03-10T08:00:00Z",
               .end = "2025-03-10T09:30:00Z",
               .task = "Design",
               .project = "project-1",
               .client = "client-1",
               .tags = {"tag-1"},
               .billable = true});
    add_entry({.id = "entry-2", .start = "2025-03-11T10:00:00Z", .end = "2025-03-11T10:45:00Z", .task = "Review"});
    settings(kUser, "hourly", 42.5, "EUR", "sunday");
    records::Config config = records::default_config();
    config.language = "en";
    config.server_url = "http://127.0.0.1:8080";
    config.client_id = "device-of-the-archive";
    config.last_user_id = kUser;
    ASSERT_TRUE(state::write_config(state_->paths(), config));
  }

  std::string live_rows() {
    auto db = state_->db.lock();
    return rows_of(db->handle());
  }

  // What a hostile archive must leave exactly as it was.
  struct Untouched {
    std::string database;
    std::string log;
    std::string config;
    std::string rows;
    bool operator==(const Untouched&) const = default;
  };
  Untouched untouched() {
    return {read_file(dir_ / "tallyhour.db"), read_file(dir_ / "tallyhour.db-wal"), read_file(dir_ / "config.json"),
            live_rows()};
  }

  Result<json::Value> call(std::string_view command, const json::Value& args, state::AppState* state = nullptr) {
    commands::Answer answer = commands::dispatch(state ? *state : *state_, command, args);
    if (!answer) return fail_message(answer.error());
    return json::parse(*answer);
  }

  json::Value path_args(const fs::path& path) {
    json::Value args = json::Value::object();
    args["path"] = path.string();
    return args;
  }

  // A program database's bytes (VACUUM INTO), with an optional touch first.
  std::string database_bytes(std::string_view tweak_sql = "") {
    DataFolder other;
    state::AppState& state = other.open(other.dir);
    auto db = state.db.lock();
    if (!tweak_sql.empty()) {
      EXPECT_TRUE(store::execute_batch(*db, tweak_sql));
    }
    const fs::path copy = other.dir / "copy.db";
    EXPECT_TRUE(store::execute_batch(*db, "VACUUM INTO '" + store::escape_sql_quotes(copy.string()) + "'"));
    return read_file(copy);
  }

  fs::path backup_here(std::string_view name = "backup.zip") {
    const fs::path archive = dir_ / name;
    auto answered = call("backup_database", path_args(archive));
    EXPECT_TRUE(answered) << answered.error().text();
    return archive;
  }
};

class Takeover : public Backup {
 protected:
  void SetUp() override {
    Backup::SetUp();
    home_ = th::test_support::make_private_folder("th-takeover-home");
    other_dir_ = home_ / ".tallyhour";
  }
  void TearDown() override {
    th::test_support::remove_folder(home_);
    Backup::TearDown();
  }

  // The other installation: the program's own store in the home fallback, with its configuration.
  void other_installation() {
    fs::create_directories(other_dir_);
    std::unique_ptr<state::AppState> opened = open_state(other_dir_);
    state::AppState& other = *opened;
    {
      auto db = other.db.lock();
      records::LocalUser user;
      user.id = "user-other";
      user.login = "olga";
      ASSERT_TRUE(store::upsert_local_user(*db, user));
      ASSERT_TRUE(store::execute_batch(*db,
                                       "INSERT INTO clients (id, user_id, name, updated_at) VALUES "
                                       "('client-o', 'user-other', 'Other Co', '2024-01-01T00:00:00+00:00')"));
      other_rows_ = rows_of(db->handle());
    }
    records::Config config = records::default_config();
    config.language = "ru";
    config.server_url = "http://other.example";
    ASSERT_TRUE(state::write_config(other.paths(), config));
  }

  std::optional<records::ForeignData> discover() {
    return shell::foreign_data(dir_, shell::FolderSources{fail_message("no program folder"), home_});
  }

  // The bytes of a copy of this store, the SQL run on it first.
  std::string tweaked_copy(const std::string& tweak_sql) {
    const fs::path copy = dir_ / "incoming.db";
    fs::remove(copy);
    auto db = state_->db.lock();
    EXPECT_TRUE(store::execute_batch(*db, "VACUUM INTO '" + store::escape_sql_quotes(copy.string()) + "'"));
    sqlite3* raw = nullptr;
    sqlite3_open(copy.c_str(), &raw);
    EXPECT_EQ(sqlite3_exec(raw, tweak_sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
    return read_file(copy);
  }

  // The takeover, into `into`, of another installation in the home fallback
  // below `folder` that holds this database and, when not empty, this config.json.
  static Result<records::ForeignImportResult> take_over(state::AppState& into, const fs::path& folder,
                                                        const std::string& database, const std::string& config = "") {
    const fs::path home = folder / "home";
    fs::create_directories(home / ".tallyhour");
    write_file(home / ".tallyhour" / "tallyhour.db", database);
    if (!config.empty()) write_file(home / ".tallyhour" / "config.json", config);
    auto found = shell::foreign_data(folder, shell::FolderSources{fail_message("no program folder"), home});
    return commands::detail::import_foreign_data(into, found, [] {});
  }

  fs::path home_;
  fs::path other_dir_;
  std::string other_rows_;
  int restarts_ = 0;
  std::function<void()> restart_ = [this] { ++restarts_; };
};

}  // namespace th::exchange::testing
