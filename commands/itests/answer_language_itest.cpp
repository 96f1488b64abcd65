// Failed commands answer in the user's language and name their cause: files, disk, periods and the real server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "records/json/json.hpp"
#include "state/app_state.hpp"
#include "state/credential_store.hpp"
#include "state/messages.hpp"
#include "state/tests/answer_faults.hpp"
#include "state/tests/message_language_guard.hpp"
#include "store/database.hpp"
#include "store/local_users.hpp"
#include "store/sql.hpp"
#include "sync/http.hpp"
#include "test_support/server_process.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/tz_guard.hpp"

namespace th::commands {
namespace {

namespace fs = std::filesystem;
using state::Language;
using state::test::faults;

// One desktop program on its own data folder, pointed at `server_url`.
struct Desk {
  explicit Desk(const std::string& server_url) {
    dir = test_support::make_private_folder("th-answer-language");
    auto opened = store::open_database(dir / "tallyhour.db");
    state = std::make_unique<state::AppState>(std::move(*opened));
    state->data_dir = dir;
    state->config_path = dir / "config.json";
    state->db_path = dir / "tallyhour.db";
    state->client_id = "device-1";
    state->keychain = std::make_shared<state::Keychain>(secrets, [d = dir] { return d; });
    state->config.lock()->server_url = server_url;
    state->sync_settings->lock()->api_base = state::api_base_url(server_url);
    // One entry, so that every export has something to write.
    (void)store::execute_batch(
        *state->db.lock(),
        "INSERT INTO time_entries (id, user_id, task, start_time, end_time, updated_at, version) "
        "VALUES ('e1', 'user-a', 'Write report', '2025-03-10T08:00:00+00:00', "
        "'2025-03-10T09:30:00+00:00', 'x', 1)")
        .value();
    records::LocalUser user;
    user.id = "user-a";
    user.login = "user-a";
    user.timezone = "UTC";
    auto db = state->db.lock();
    (void)store::upsert_local_user(*db, user).value();
  }
  ~Desk() {
    state.reset();
    test_support::remove_folder(dir);
  }
  Answer run(std::string_view name, const json::Value& args) { return dispatch(*state, name, args); }

  fs::path dir;
  std::shared_ptr<state::MemoryCredentialStore> secrets = std::make_shared<state::MemoryCredentialStore>();
  std::unique_ptr<state::AppState> state;
  // Another program's connection to the same file, when a case needs one.
  std::optional<store::Connection> other;
};

// The process as an unprivileged user until the guard goes: root passes every
// file mode, so a refusal for lack of permission needs someone it applies to.
// seteuid acts on every thread, the command lanes' included; the saved root
// id brings the rights back.
struct AsUnprivilegedUser {
  AsUnprivilegedUser() {
    if (::geteuid() != 0) return;
    dropped = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
  }
  ~AsUnprivilegedUser() {
    if (!dropped) return;
    (void)::seteuid(0);
    (void)::setegid(0);
  }
  AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
  AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;
  bool dropped = false;
};

// A folder everyone may enter and read but only its owner (root) may write
// in, with a file only its owner may read.
fs::path locked_folder(const fs::path& dir) {
  ::chmod(dir.c_str(), 0755);
  const fs::path locked = dir / "locked";
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0755);
  std::ofstream(locked / "private.csv") << "User,Email,Task\n";
  ::chmod((locked / "private.csv").c_str(), 0600);
  return locked;
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A tiny file system filled to the last byte; empty when this machine cannot mount one.
struct FullDisk {
  FullDisk() {
    folder = test_support::make_private_folder("th-full-disk");
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return;
    mounted = true;
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
      filler.flush();
    }
  }
  ~FullDisk() {
    if (mounted) ::umount(folder.c_str());
    test_support::remove_folder(folder);
  }
  fs::path folder;
  bool mounted = false;
};

class AnswerLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)sync::command_http_agent();
    ASSERT_TRUE(server_.start()) << server_.banner();
    url_ = "http://127.0.0.1:" + std::to_string(server_.port());
  }
  // First, so the server started below inherits the zone; each case sets its own language.
  test_support::TzGuard zone_{"Europe/Berlin"};
  state::test::MessageLanguageGuard language_;
  test_support::ServerProcess server_;
  std::string url_;
};

json::Value js(std::string_view text) { return json::parse(text).value(); }

struct Case {
  const char* name;
  const char* command;
  // The arguments, given the desk's folder and the full disk's folder.
  std::function<json::Value(const fs::path& dir, const fs::path& full)> args;
  // A piece of the cause in each language.
  const char* english_cause;
  const char* russian_cause;
  bool needs_full_disk = false;
  bool signed_in = false;
  bool server_down = false;
  // Run as an unprivileged user, against the desk's locked folder.
  bool unprivileged = false;
  // What the desk needs before the command, run in English; none by default.
  std::function<void(Desk& desk)> prepare = {};
};

json::Value with_path(std::string_view args, const fs::path& path) {
  json::Value value = js(args);
  value["path"] = path.string();
  return value;
}

TEST_F(AnswerLanguage, FailedCommandsAnswerInTheUsersLanguageAndNameTheCause) {
  const Case cases[] = {
      {"backup into a missing folder", "backup_database",
       [](const fs::path& dir, const fs::path&) { return with_path("{}", dir / "missing" / "backup.zip"); },
       "not found", "не найден"},
      {"backup onto a full disk", "backup_database",
       [](const fs::path&, const fs::path& full) { return with_path("{}", full / "backup.zip"); }, "disk space", "мест",
       true},
      {"export into a missing folder", "export_toggl_csv",
       [](const fs::path& dir, const fs::path&) {
         return with_path(R"({"userId":"user-a","preset":"all"})", dir / "missing" / "entries.csv");
       },
       "not found", "не найден"},
      {"export onto a folder", "export_toggl_csv",
       [](const fs::path& dir, const fs::path&) { return with_path(R"({"userId":"user-a","preset":"all"})", dir); },
       "folder", "папк"},
      {"export onto a full disk", "export_toggl_csv",
       [](const fs::path&, const fs::path& full) {
         return with_path(R"({"userId":"user-a","preset":"all"})", full / "entries.csv");
       },
       "disk space", "мест", true},
      {"spreadsheet into a missing folder", "export_report",
       [](const fs::path& dir, const fs::path&) {
         return with_path(R"({"userId":"user-a","format":"xlsx","preset":"all"})", dir / "missing" / "r.xlsx");
       },
       "not found", "не найден"},
      {"unknown preset", "export_toggl_csv",
       [](const fs::path& dir, const fs::path&) {
         return with_path(R"({"userId":"user-a","preset":"bogus"})", dir / "entries.csv");
       },
       "period", "период"},
      {"custom preset without dates", "export_toggl_csv",
       [](const fs::path& dir, const fs::path&) {
         return with_path(R"({"userId":"user-a","preset":"custom"})", dir / "entries.csv");
       },
       "date", "дат"},
      {"import of a missing file", "import_toggl_csv",
       [](const fs::path& dir, const fs::path&) {
         return with_path(R"({"userId":"user-a","mapping":{},"onProgress":{"__channel":1}})", dir / "gone.csv");
       },
       "not found", "не найден"},
      {"inspecting a missing backup", "inspect_backup",
       [](const fs::path& dir, const fs::path&) { return with_path("{}", dir / "gone.zip"); }, "not found",
       "не найден"},
      {"inspecting an archive that breaks off", "inspect_backup",
       [](const fs::path& dir, const fs::path&) {
         std::ofstream(dir / "damaged.zip") << "PK\x03\x04 this is not an archive";
         return with_path("{}", dir / "damaged.zip");
       },
       "breaks off", "обрывается"},
      {"inspecting a file that is no archive", "inspect_backup",
       [](const fs::path& dir, const fs::path&) {
         std::ofstream(dir / "notes.zip") << "these are notes";
         return with_path("{}", dir / "notes.zip");
       },
       "not a ZIP archive", "не является ZIP-архивом"},
      {"wrong password", "login_online",
       [](const fs::path&, const fs::path&) { return js(R"({"login":"ann","password":"wrong-one"})"); }, "password",
       "парол", false, true},
      {"joining with the server down", "join_workspace",
       [](const fs::path&, const fs::path&) { return js(R"({"code":"ABCD-EFGH"})"); }, "server", "ервер", false, false,
       true},
      {"the server refusing a blank workspace", "create_workspace",
       [](const fs::path&, const fs::path&) { return js(R"({"name":"   "})"); }, "server", "ервер", false, true},
      {"wrong invite code", "join_workspace",
       [](const fs::path&, const fs::path&) { return js(R"({"code":"WRONG-CODE-0000"})"); }, "invite", "приглаш", false,
       true},
      // Without permission: the kernel's refusal for an ordinary user.
      {"backup into a folder it may not write in", "backup_database",
       [](const fs::path& dir, const fs::path&) { return with_path("{}", locked_folder(dir) / "backup.zip"); },
       "Permission denied", "Доступ запрещён", false, false, false, true},
      {"export into a folder it may not write in", "export_toggl_csv",
       [](const fs::path& dir, const fs::path&) {
         return with_path(R"({"userId":"user-a","preset":"all"})", locked_folder(dir) / "entries.csv");
       },
       "Permission denied", "Доступ запрещён", false, false, false, true},
      {"import of a file it may not read", "import_toggl_csv",
       [](const fs::path& dir, const fs::path&) {
         return with_path(R"({"userId":"user-a","mapping":{},"onProgress":{"__channel":1}})",
                          locked_folder(dir) / "private.csv");
       },
       "Permission denied", "Доступ запрещён", false, false, false, true},
      {"restore whose safety copy cannot be kept", "restore_database",
       [](const fs::path& dir, const fs::path&) { return with_path("{}", dir / "good.zip"); }, "not a folder",
       "не папка", false, false, false, false,
       [](Desk& desk) {
         ASSERT_TRUE(desk.run("backup_database", with_path("{}", desk.dir / "good.zip")));
         // The backups folder is a file: the snapshot before the restore has nowhere to go.
         fs::remove_all(desk.dir / "backups");
         std::ofstream(desk.dir / "backups") << "not a folder";
       }},
      // The store held by another program: the workspace commands name that,
      // not SQLite's own words.
      {"choosing a workspace while another program writes", "set_active_workspace",
       [](const fs::path&, const fs::path&) { return js(R"({"workspaceId":"w1"})"); }, "in use", "занята", false, false,
       false, false,
       [](Desk& desk) {
         auto opened = store::open_database(desk.dir / "tallyhour.db");
         ASSERT_TRUE(opened);
         desk.other = std::move(*opened);
         ASSERT_TRUE(store::execute_batch(*desk.other, "BEGIN IMMEDIATE"));
       }},
      // The temporary folder and the archive's own folder full, one at a time.
      {"backup with the temporary folder full", "backup_database",
       [](const fs::path& dir, const fs::path& full) {
         ::setenv("TMPDIR", full.c_str(), 1);
         return with_path("{}", dir / "backup.zip");
       },
       "disk space", "мест", true},
  };
  FullDisk full;
  const std::string down_url = "http://127.0.0.1:" + std::to_string(closed_port());
  for (const Language language : {Language::english, Language::russian}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (language == Language::english ? " (English)" : " (Russian)"));
      if (c.needs_full_disk && !full.mounted) {
        ADD_FAILURE() << "no tiny file system could be mounted here";
        continue;
      }
      Desk desk(url_);
      state::set_message_language(Language::english);
      if (c.signed_in || c.server_down) {
        ASSERT_TRUE(desk.run("login_online", js(R"({"login":"ann","password":"password1"})")));
      }
      if (c.server_down) desk.state->sync_settings->lock()->api_base = state::api_base_url(down_url);
      if (c.prepare) {
        ASSERT_NO_FATAL_FAILURE(c.prepare(desk));
      }
      state::set_message_language(language);
      const json::Value args = c.args(desk.dir, full.folder);
      Answer answer;
      {
        std::optional<AsUnprivilegedUser> user;
        if (c.unprivileged) {
          user.emplace();
          ASSERT_TRUE(user->dropped || ::geteuid() != 0) << "could not become an unprivileged user";
        }
        answer = desk.run(c.command, args);
      }
      ::unsetenv("TMPDIR");
      if (answer) {
        ADD_FAILURE() << "succeeded with " << *answer;
        continue;
      }
      const std::string& text = answer.error();
      std::vector<std::string> quoted = {desk.dir.string(), full.folder.string(), url_, down_url};
      if (args.contains("path")) quoted.push_back(args["path"].get<std::string>());
      for (const std::string& fault : faults(text, language, quoted)) ADD_FAILURE() << fault << " in: " << text;
      const char* cause = language == Language::english ? c.english_cause : c.russian_cause;
      EXPECT_NE(text.find(cause), std::string::npos) << "the cause \"" << cause << "\" is not named in: " << text;
    }
  }
}

// Wrong invite codes past the server's free few make the account wait: the
// join says for how long, in the user's language, not "Server error".
TEST_F(AnswerLanguage, AThrottledJoinSaysHowLongToWait) {
  for (const Language language : {Language::english, Language::russian}) {
    SCOPED_TRACE(language == Language::english ? "English" : "Russian");
    Desk desk(url_);
    state::set_message_language(Language::english);
    ASSERT_TRUE(desk.run("login_online", js(R"({"login":"ann","password":"password1"})")));
    state::set_message_language(language);
    std::string text;
    for (int i = 0; i < 10 && (text.empty() || text == state::tr("error.invite_invalid")); ++i) {
      const Answer answer = desk.run("join_workspace", js(R"({"code":"TH-WRNG-0000"})"));
      ASSERT_FALSE(answer) << *answer;
      text = answer.error();
    }
    for (const std::string& fault : faults(text, language, {})) ADD_FAILURE() << fault << " in: " << text;
    const std::regex wait(language == Language::english ? "Try again in [1-9][0-9]* s" : "через [1-9][0-9]* с");
    EXPECT_TRUE(std::regex_search(text, wait)) << text;
  }
}

// A first sign-in while the server's disk is full says so and leaves the
// choice to the person; it never becomes an account of this computer alone
// without a word.
TEST_F(AnswerLanguage, AFirstSignInOnAFullServerSaysSo) {
  test_support::ServerProcess full_server;
  fs::create_directories(full_server.data_folder());
  if (::mount("tmpfs", full_server.data_folder().c_str(), "tmpfs", 0, "size=3m") != 0) {
    GTEST_SKIP() << "no rights to mount a small file system here";
  }
  struct Unmount {
    fs::path folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{full_server.data_folder()};
  ASSERT_TRUE(full_server.start()) << full_server.banner();
  const test_support::RawReply first =
      full_server.call("POST", "/api/v1/auth/register", R"({"login":"first","password":"password1"})");
  ASSERT_EQ(first.status, 200);
  // Large entries until the disk is full, then what is left of it.
  const std::string text(4000, 'x');
  int status = 200;
  for (int batch = 0; batch < 200 && status != 507; ++batch) {
    json::Value entries = json::Value::array();
    for (int i = 0; i < 50; ++i) {
      const std::string id = "e" + std::to_string(batch) + "-" + std::to_string(i);
      entries.push_back(json::Value{{"id", id},
                                    {"entity_type", "time_entry"},
                                    {"action", "create"},
                                    {"payload",
                                     {{"id", id},
                                      {"task", text},
                                      {"description", text},
                                      {"start_time", "2024-03-01T09:00:00+00:00"},
                                      {"updated_at", "2024-03-01T10:00:00+00:00"}}}});
    }
    status = full_server
                 .call("POST", "/api/v1/sync/push", json::write(json::Value{{"entries", entries}}),
                       first.json["access_token"].get<std::string>())
                 .status;
  }
  ASSERT_EQ(status, 507);
  {
    std::ofstream filler(full_server.data_folder() / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  const std::string full_url = "http://127.0.0.1:" + std::to_string(full_server.port());
  int said = 0;
  int login = 0;
  // A write may still fit in the room the database holds already; new
  // accounts until the server cannot take one.
  for (const Language language : {Language::english, Language::russian}) {
    SCOPED_TRACE(language == Language::english ? "English" : "Russian");
    bool refused = false;
    for (int i = 0; i < 10 && !refused; ++i) {
      Desk desk(full_url);
      state::set_message_language(language);
      json::Value args = json::Value::object();
      args["login"] = "newcomer-" + std::to_string(login++);
      args["password"] = "password1";
      const Answer answer = desk.run("login_online", args);
      if (answer) {
        EXPECT_EQ(json::parse(*answer).value()["offline"], false) << "signed in on this computer alone: " << *answer;
        continue;
      }
      refused = true;
      ++said;
      const std::string& text = answer.error();
      for (const std::string& fault : faults(text, language, {full_url})) ADD_FAILURE() << fault << " in: " << text;
      EXPECT_NE(text.find(language == Language::english ? "disk is full" : "заполнен"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(said, 2);
  full_server.stop();
}

// A server check that gets no answer says why in the user's language: the
// client's own words never reach the page.
TEST_F(AnswerLanguage, AServerCheckWithoutAnswerSpeaksTheUsersLanguage) {
  const std::string down_url = "http://127.0.0.1:" + std::to_string(closed_port());
  for (const Language language : {Language::english, Language::russian}) {
    for (const std::string& address : {down_url, std::string("http://no-such-host.invalid:8080")}) {
      SCOPED_TRACE(address + (language == Language::english ? " (English)" : " (Russian)"));
      Desk desk(url_);
      state::set_message_language(language);
      json::Value args = json::Value::object();
      args["url"] = address;
      const Answer answer = desk.run("check_server_connection", args);
      ASSERT_TRUE(answer) << answer.error();
      const json::Value check = json::parse(*answer).value();
      EXPECT_NE(check["status"], "ok");
      const std::string text = check["detail"].get<std::string>();
      for (const std::string& fault : faults(text, language, {address})) ADD_FAILURE() << fault << " in: " << text;
    }
  }
}

}  // namespace
}  // namespace th::commands
