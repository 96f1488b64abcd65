// The real tallyhour_testhost on 127.0.0.1: pages with the shim, the real start-up and commands, progress, back-end events, a damaged store, stopping.
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/json/json.hpp"
#include "state/messages.hpp"
#include "store/tests/wal_fixture.hpp"
#include "test_support/child_process.hpp"
#include "test_support/loopback_http.hpp"
#include "test_support/temp_folder.hpp"
#include "ui/assets.hpp"

namespace {

using namespace std::chrono_literals;

using HttpAnswer = th::test_support::RawReply;

// Sends the text exactly as given, with no header added or corrected, so a test can also send
// requests that break HTTP.
HttpAnswer http(std::uint16_t port, const std::string& raw) { return th::test_support::http_exchange(port, raw); }

HttpAnswer get(std::uint16_t port, const std::string& path) {
  return http(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Content-Length is taken from the body's size in bytes, so UTF-8 text is counted right and an
// empty body is sent as length 0.
HttpAnswer post(std::uint16_t port, const std::string& path, const std::string& body) {
  return http(port, "POST " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The host from a temporary folder, stopped by closing its standard input.
class TestHost : public ::testing::Test {
 protected:
  // Folder and start are separate steps so that a derived fixture can put files in the folder, or
  // add arguments, before the host runs. A fatal failure here makes GoogleTest skip the test body,
  // but TearDown still runs.
  void SetUp() override {
    make_folder();
    start();
  }

  void make_folder() { folder_.emplace("th_testhost"); }
  // Only a path: nothing is created here. The host makes this folder itself, so a fixture that
  // plants files in it has to create it before start().
  std::filesystem::path data_dir() const { return folder_->path() / "data"; }

  // No --port is passed, so the host listens on port 0, where the system picks a free one, and the
  // real number is read back from its first line of output. Tests can therefore run side by side.
  void start(std::vector<std::string> extra = {}) {
    const std::string data = data_dir().string();
    std::vector<std::string> args = {"--data-dir", data};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(host_.start(TH_TESTHOST, args));
    // Waiting for this line is what makes the first request possible. The host prints it from a
    // set-up step, after it has begun to listen and after the web view is in place, so later calls
    // are not answered with 503 "starting".
    const std::string line = host_.read_line();
    host_.close_output();
    ASSERT_TRUE(line.starts_with("listening http://127.0.0.1:")) << line;
    ASSERT_TRUE(line.ends_with("/"));
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(27)));
    ASSERT_TRUE(std::filesystem::is_directory(data));
  }

  // Gives the body alone and drops the status. A command that fails still answers 200 with
  // "ok":false, so tests that care about the status call post() themselves.
  std::string invoke(const std::string& body) { return post(port_, "/invoke", body).body; }

  // The end of input asks the host to stop, the kill deals with one that did not, and the folder
  // goes last because the host works in it. Some tests have already closed the input or seen the
  // host end, so both calls must bear being repeated.
  void TearDown() override {
    host_.close_input();
    host_.kill();
    folder_.reset();
  }

  // Waits up to five seconds for the host to end; its exit status, or -1.
  int wait_exit() { return host_.wait_exit(5s).value_or(-1); }

  std::optional<th::test_support::TempFolder> folder_;
  th::test_support::ChildProcess host_;
  std::uint16_t port_ = 0;
};

TEST_F(TestHost, ServesTheAssetTableWithTheShimInThePage) {
  const th::ui::AssetTable& table = th::ui::embedded_assets();
  for (const th::ui::Asset& asset : table.files) {
    // Pages are left out because the host puts the shim into them, so their bytes differ from the
    // table's; the second loop checks them.
    if (asset.path.ends_with(".html")) continue;
    SCOPED_TRACE(std::string(asset.path));
    const HttpAnswer answer = get(port_, std::string(asset.path));
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("Content-Type: " + std::string(th::ui::content_type_for(asset.path))),
              std::string::npos);
    // The table holds compressed files and the request names no accepted encoding, so the body has
    // to be the unpacked content.
    EXPECT_EQ(answer.body, th::ui::decompress(asset).value());
  }
  // All four get the same page: the root, its own name, a path that matches no asset, which the
  // page's own routing may know, and a name with a query behind it.
  for (const char* path : {"/", "/index.html", "/no/such/route", "/index.html?x=1"}) {
    SCOPED_TRACE(path);
    const HttpAnswer answer = get(port_, path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(answer.body.find("<div id=\"app\"></div>"), std::string::npos);
    const auto shim = answer.body.find("window.__TALLYHOUR__");
    const auto first_module = answer.body.find("type=\"module\"");
    // Fatal, because a missing shim gives npos, the largest size_t, and the order check below
    // would then have nothing to compare. The shim must stand before the first module script so
    // that its global exists when the page's code runs.
    ASSERT_NE(shim, std::string::npos);
    EXPECT_LT(shim, first_module);
  }
}

// Each answer is compared whole, so key order and the wording of errors count as part of the
// contract. Refused and unknown commands also come with status 200; the failure is in the body.
TEST_F(TestHost, AnswersCommandCalls) {
  struct Case {
    const char* name;
    const char* body;
    const char* answer;
  } cases[] = {
      {"a command", R"({"cmd":"app_version","args":{}})", R"({"ok":true,"value":"0.11.28"})"},
      {"no args", R"({"cmd":"app_version"})", R"({"ok":true,"value":"0.11.28"})"},
      {"unknown name", R"({"cmd":"Read_Config","args":{}})", R"({"error":"Command Read_Config not found","ok":false})"},
      {"a layer command", R"({"cmd":"db_health"})",
       R"({"ok":true,"value":{"corrupt":false,"detail":null,"path":"DATA/tallyhour.db","backups_dir":"DATA/backups"}})"},
      {"a layer argument error", R"({"cmd":"list_projects","args":{"includeArchived":false}})",
       R"({"error":"invalid args `userId` for command `list_projects`: command list_projects missing required key userId","ok":false})"},
      {"an admitted shell command", R"({"cmd":"plugin:window|is_visible","args":{}})", R"({"ok":true,"value":true})"},
      {"a refused shell command", R"({"cmd":"plugin:window|close","args":{}})",
       R"({"error":"plugin:window|close not allowed on window \"main\"","ok":false})"},
      {"a missing argument", R"({"cmd":"read_file_bytes","args":{}})",
       R"({"error":"invalid args `path` for command `read_file_bytes`: command read_file_bytes missing required key path","ok":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = post(port_, "/invoke", c.body);
    EXPECT_EQ(answer.status, 200);
    std::string expected = c.answer;
    // DATA stands for this run's folder and may occur more than once: db_health has it in both
    // "path" and "backups_dir". The search begins again from the start after each replacement, so
    // it ends only if the folder's own path has no upper-case DATA in it.
    for (auto at = expected.find("DATA"); at != std::string::npos; at = expected.find("DATA")) {
      expected.replace(at, 4, data_dir().string());
    }
    EXPECT_EQ(answer.body, expected);
  }
}

TEST_F(TestHost, RunsTheProgramsStartUpOverTheDataFolder) {
  // Checked before any command is sent, so both files must come from start-up itself and not from
  // the first call that needs them.
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "config.json"));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "tallyhour.db"));
  // The path is put into the JSON as it is, which holds as long as it has no character that JSON
  // escapes. The same goes for the other tests that build a body from a path.
  EXPECT_EQ(invoke(R"({"cmd":"data_dir"})"), R"({"ok":true,"value":")" + data_dir().string() + "\"}");
  EXPECT_EQ(invoke(R"({"cmd":"startup_problem"})"), R"({"ok":true,"value":null})");
  // The configuration start-up filled in is the one the commands read.
  std::ifstream config(data_dir() / "config.json");
  const auto stored = th::json::parse(std::string(std::istreambuf_iterator<char>(config), {})).value();
  const auto read = th::json::parse(invoke(R"({"cmd":"read_config"})")).value();
  EXPECT_EQ(read["value"]["client_id"], stored["client_id"]);
  EXPECT_FALSE(stored["client_id"].get<std::string>().empty());
}

// Two starts and one stop leave two entries, so the delete reports 0 of 2, then 2 of 2, and
// returns 2. The argument with "__channel" marks where progress goes; over HTTP the messages are
// gathered in the reply's "progress" array, in order, and the list is empty afterwards.
TEST_F(TestHost, ProgressOfARealCommandArrivesBeforeItsAnswer) {
  for (const char* task : {"One", "Two"}) {
    SCOPED_TRACE(task);
    EXPECT_NE(
        invoke(std::string(R"({"cmd":"start_timer","args":{"userId":"u1","task":")") + task + R"(","tagIds":[]}})")
            .find(R"("ok":true)"),
        std::string::npos);
  }
  EXPECT_NE(invoke(R"({"cmd":"stop_timer","args":{"userId":"u1"}})").find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(
      invoke(R"({"cmd":"bulk_delete_period","args":{"userId":"u1","preset":"all","onProgress":{"__channel":1}}})"),
      R"({"ok":true,"progress":[{"processed":0,"total":2},{"processed":2,"total":2}],"value":2})");
  EXPECT_EQ(invoke(R"({"cmd":"list_time_entries","args":{"userId":"u1","from":null,"to":null,"preset":null}})"),
            R"({"ok":true,"value":[]})");
}

TEST_F(TestHost, ImportsATogglCsvFileWithItsProgress) {
  const std::filesystem::path csv = folder_->path() / "toggl.csv";
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the host is asked to read it. The byte order mark and the CRLF line ends are part of
  // what the import has to cope with.
  std::ofstream(csv, std::ios::binary)
      << "\xEF\xBB\xBFUser,Email,Client,Project,Task,Description,Billable,Start date,Start time,End date,End time\r\n"
         "Anna,anna@example.com,Acme,Site,,Landing page,Yes,2025-03-10,09:00:00,2025-03-10,10:00:00\r\n"
         "Bob,,Acme,Site,Review,,No,2025-03-10,11:00:00,2025-03-10,11:30:00\r\n";
  EXPECT_EQ(invoke(R"({"cmd":"import_csv_users","args":{"path":")" + csv.string() + R"("}})"),
            R"({"ok":true,"value":[{"key":"anna@example.com","user":"Anna","email":"anna@example.com","count":1},)"
            R"({"key":"bob","user":"Bob","email":"","count":1}]})");
  EXPECT_EQ(invoke(R"({"cmd":"import_toggl_csv","args":{"userId":"u1","path":")" + csv.string() +
                   R"(","mapping":{"bob":"__skip__"},"onProgress":{"__channel":1}}})"),
            R"({"ok":true,"progress":[{"processed":0,"total":2,"imported":0,"skipped":0},)"
            R"({"processed":2,"total":2,"imported":1,"skipped":1}],"value":{"imported":1,"skipped":1,"mapped":0,)"
            R"("clients_created":1,"projects_created":1,"tags_created":0,)"
            R"("skip_reasons":[{"reason":"mapped_to_skip","rows":1,"lines":[3]}]}})");
  const std::string listed =
      invoke(R"({"cmd":"list_time_entries","args":{"userId":"u1","from":null,"to":null,"preset":null}})");
  // Anna's row has an empty Task column, so the entry takes its name from the Description.
  // "Review" is the task in Bob's skipped row and must not turn up.
  EXPECT_NE(listed.find(R"("task":"Landing page")"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Review"), std::string::npos) << listed;
}

TEST_F(TestHost, WindowCommandsAreAnsweredByTheWindowLayer) {
  struct Case {
    const char* body;
    const char* answer;
  } cases[] = {
      {R"({"cmd":"toggle_main_window"})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"plugin:window|is_visible"})", R"({"ok":true,"value":false})"},
      {R"({"cmd":"focus_main_window"})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"plugin:window|is_visible"})", R"({"ok":true,"value":true})"},
      {R"({"cmd":"read_file_bytes","args":{"path":7}})",
       R"({"error":"invalid args `path` for command `read_file_bytes`: invalid type: integer `7`, expected a string","ok":false})"},
  };
  // The rows depend on their order, as they all talk to one host: the toggle hides the window, the
  // next row sees it hidden, the focus brings it back and the row after that sees it visible.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(invoke(c.body), c.answer);
  }
  const auto bytes = data_dir() / "three.bin";
  // The length is given so that exactly these three bytes are written. 0xff must come back as 255,
  // which shows that bytes are read as unsigned.
  std::ofstream(bytes, std::ios::binary) << std::string("\x01\x02\xff", 3);
  EXPECT_EQ(invoke(R"({"cmd":"read_file_bytes","args":{"path":")" + bytes.string() + "\"}}"),
            R"({"ok":true,"value":[1,2,255]})");
}

// An opened invitation link joins nothing: the hidden window comes forward and
// the page hears of it, then takes the code once.
TEST_F(TestHost, OpenedLinksWaitForThePage) {
  // Hides the window first; otherwise the later visibility check would pass without the link
  // having done anything.
  EXPECT_EQ(invoke(R"({"cmd":"toggle_main_window"})"), R"({"ok":true,"value":null})");
  EXPECT_EQ(post(port_, "/events", "").body, "[]");
  // The route takes a JSON array of links, so an object is refused although it is valid JSON.
  EXPECT_EQ(post(port_, "/deep-link", "{}").status, 400);
  // The second link carries no code. Both are accepted in one call, yet only one code can be taken
  // below.
  EXPECT_EQ(post(port_, "/deep-link", R"(["tallyhour://join?code=TH-AB23-CD45","tallyhour://join"])").body, "null");
  EXPECT_EQ(invoke(R"({"cmd":"plugin:window|is_visible"})"), R"({"ok":true,"value":true})");
  // One event for the whole batch, and without the code: the page is only told to ask, and
  // take_join_links hands the code over and empties the list.
  EXPECT_EQ(post(port_, "/events", "").body, R"([{"event":"join-link","payload":null}])");
  EXPECT_EQ(invoke(R"({"cmd":"take_join_links"})"), R"({"ok":true,"value":["TH-AB23-CD45"]})");
  EXPECT_EQ(invoke(R"({"cmd":"take_join_links"})"), R"({"ok":true,"value":[]})");
}

TEST_F(TestHost, RefusesMalformedRequestsAndKeepsServing) {
  struct Case {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"not JSON", "POST /invoke HTTP/1.1\r\nContent-Length: 3\r\n\r\n{{{", 400},
      {"no command", "POST /invoke HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"args not an object", "POST /invoke HTTP/1.1\r\nContent-Length: 26\r\n\r\n{\"cmd\":\"x\",\"args\":[1,2,3]}",
       400},
      {"bad request line", "BROKEN\r\n\r\n", 400},
      {"bad length", "POST /invoke HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400},
      {"too large", "POST /invoke HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", 413},
      {"another method", "DELETE / HTTP/1.1\r\n\r\n", 405},
  };
  // The "too large" request sends no body, so its 413 has to come from the header alone; a host
  // that waited for the announced bytes would never answer. The length given also does not fit in
  // 32 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http(port_, c.raw).status, c.status);
  }
  // An ordinary call after all the refusals shows that none of them stopped the host or left it
  // stuck.
  EXPECT_EQ(post(port_, "/invoke", R"({"cmd":"app_version"})").body, R"({"ok":true,"value":"0.11.28"})");
}

// With a guard port the host's start-up listens for second starts, which the
// page hears as "single-instance" events.
class GuardedTestHost : public TestHost {
 protected:
  // The guard port has to be chosen here, because the host refuses 0 for --instance-port and does
  // not report which guard port it uses.
  void SetUp() override {
    make_folder();
    guard_port_ = th::test_support::free_port();
    start({"--instance-port", std::to_string(guard_port_)});
  }
  // Plays a second start: connects to the guard, sends the bytes and closes. With an empty string
  // nothing is sent, so the guard sees just a connection that opens and ends.
  void knock(const std::string& bytes) {
    const int fd = th::test_support::connect_loopback(guard_port_);
    ASSERT_GE(fd, 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  // Events reach the host's queue some time after the knock, so this asks repeatedly. Each /events
  // call hands over only what came since the last one, hence the joining into one array. It
  // returns once count events are in or the time is up; a short result then shows up in the
  // caller's comparison.
  std::string events_within(std::chrono::milliseconds timeout, std::size_t count) {
    std::string all = "[";
    std::size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen < count && std::chrono::steady_clock::now() < deadline) {
      const auto got = th::json::parse(post(port_, "/events", "").body).value();
      for (const auto& event : got) {
        // Puts a comma before every event but the first, across calls as well as within one, so
        // the result reads as a single JSON array.
        if (seen++ > 0) all += ",";
        all += th::json::write(event);
      }
      std::this_thread::sleep_for(50ms);
    }
    return all + "]";
  }
  std::uint16_t guard_port_ = 0;
};

TEST_F(GuardedTestHost, EventsFromTheBackEndSinceTheLastCallInOrder) {
  EXPECT_EQ(post(port_, "/events", "").body, "[]");
  // The window is hidden first so that the visibility check at the end proves the second start
  // raised it.
  EXPECT_EQ(invoke(R"({"cmd":"toggle_main_window"})"), R"({"ok":true,"value":null})");
  knock("show\n");
  knock("");
  // Both knocks give the same event, whether or not bytes came with the connection. The empty
  // answer that follows shows there was exactly one event for each.
  EXPECT_EQ(events_within(10s, 2), R"([{"event":"single-instance","payload":"Tallyhour уже запущен"},)"
                                   R"({"event":"single-instance","payload":"Tallyhour уже запущен"}])");
  EXPECT_EQ(post(port_, "/events", "").body, "[]");
  // The second start brought the hidden window forward.
  EXPECT_EQ(invoke(R"({"cmd":"plugin:window|is_visible"})"), R"({"ok":true,"value":true})");
}

// A store file that is not a database: start-up goes on over memory and the page hears of the damage.
class DamagedStoreTestHost : public TestHost {
 protected:
  void SetUp() override {
    make_folder();
    std::filesystem::create_directories(data_dir());
    // Every byte is the letter Z, so the file lacks the header SQLite looks for. It must be in
    // place before start(), since start-up is what opens the store.
    std::ofstream(data_dir() / "tallyhour.db", std::ios::binary) << std::string(8192, '\x5a');
    start();
  }
};

TEST_F(DamagedStoreTestHost, ReportsTheDamageAndKeepsTheFile) {
  const auto health = th::json::parse(invoke(R"({"cmd":"db_health"})")).value();
  // The call itself succeeds; the damage is reported inside its value.
  EXPECT_EQ(health["ok"], true);
  EXPECT_EQ(health["value"]["corrupt"], true);
  EXPECT_TRUE(health["value"]["detail"].is_string());
  EXPECT_FALSE(health["value"]["detail"].get<std::string>().empty());
  // Damage alone is no start-up problem; the page shows its own screen for it.
  EXPECT_EQ(invoke(R"({"cmd":"startup_problem"})"), R"({"ok":true,"value":null})");
  // Changes live in memory only; the damaged file is left as it was for a repair.
  EXPECT_NE(invoke(R"({"cmd":"start_timer","args":{"userId":"u1","task":"One","tagIds":[]}})").find(R"("ok":true)"),
            std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(data_dir() / "tallyhour.db"), 8192u);
}

// A WAL-mode store damaged with its last changes still in the log, as a crash leaves it.
class DamagedWalStoreTestHost : public TestHost {
 protected:
  void SetUp() override {
    make_folder();
    std::filesystem::create_directories(data_dir());
    th::store::testing::make_damaged_wal_store(data_dir() / "tallyhour.db");
    // Taken after the damage is done and before the host runs, so it holds the exact bytes the
    // host met.
    found_ = th::store::testing::files_in(data_dir());
    start();
  }
  // File name to full content, for every file in the data folder before the start.
  std::map<std::string, std::string> found_;
};

TEST_F(DamagedWalStoreTestHost, ComesUpOnTheStandInAndLeavesTheFilesAsFound) {
  // SQLite keeps the log and the shared-memory index of a WAL store in files beside the database,
  // which makes three. Without them the comparison at the end would prove little.
  ASSERT_EQ(found_.size(), 3u);
  const auto health = th::json::parse(invoke(R"({"cmd":"db_health"})")).value();
  EXPECT_EQ(health["value"]["corrupt"], true);
  EXPECT_EQ(health["value"]["path"], (data_dir() / "tallyhour.db").string());
  EXPECT_EQ(invoke(R"({"cmd":"startup_problem"})"), R"({"ok":true,"value":null})");
  EXPECT_NE(invoke(R"({"cmd":"start_timer","args":{"userId":"u1","task":"One","tagIds":[]}})").find(R"("ok":true)"),
            std::string::npos);
  EXPECT_NE(invoke(R"({"cmd":"stop_timer","args":{"userId":"u1"}})").find(R"("ok":true)"), std::string::npos);
  // The files are compared only after the host has ended. SQLite normally folds the log into the
  // database and deletes it when the last connection closes, so closing is a moment at which the
  // evidence could be lost.
  host_.close_input();
  ASSERT_EQ(wait_exit(), 0);

  auto after = th::store::testing::files_in(data_dir());
  // The configuration and the lock file are the host's own and were not there before, so they are
  // taken out. Equal counts and every old name present then mean the same set of files.
  after.erase("config.json");
  after.erase(".tallyhour.lock");
  ASSERT_EQ(after.size(), found_.size()) << "no file made or removed beside the store";
  for (const auto& [name, bytes] : found_) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.contains(name));
    // Compared inside EXPECT_TRUE so that a failure does not print whole binary files.
    EXPECT_TRUE(after.at(name) == bytes) << "changed since it was found";
  }
}

// A store file another program holds locked (the SQLite shell inside an
// exclusive transaction): not damage, so no repair is offered; the problem
// says the file is in use.
class LockedStoreTestHost : public TestHost {
 protected:
  void SetUp() override {
    make_folder();
    std::filesystem::create_directories(data_dir());
    const std::string db = (data_dir() / "tallyhour.db").string();
    // Creating a table makes the shell write a real, healthy database, so being locked is the only
    // thing wrong with it.
    ASSERT_EQ(std::system(("/usr/bin/sqlite3 '" + db + "' 'CREATE TABLE t (x)'").c_str()), 0);
    // The sleep holds no lock of its own; its streams are not the test's, so nothing waits for it.
    ASSERT_TRUE(locker_.start("/usr/bin/sqlite3",
                              {db, "-cmd", "BEGIN EXCLUSIVE;", ".shell exec sleep 30 </dev/null >/dev/null 2>&1"}));
    // The shell takes its lock in a process of its own, at an unknown moment; starting the host
    // earlier could let it open the store unhindered. The lock lasts while the shell waits for its
    // sleep, so the test has about thirty seconds.
    ASSERT_TRUE(wait_until_locked(db));
    start();
  }
  void TearDown() override {
    locker_.kill();
    TestHost::TearDown();
  }
  // Tries up to 100 times with 50 ms between, about five seconds. The probe opens read-only so
  // that it cannot change the file, and sets no busy timeout, so a held lock shows at once as
  // SQLITE_BUSY.
  static bool wait_until_locked(const std::string& db) {
    for (int i = 0; i < 100; ++i) {
      sqlite3* handle = nullptr;
      const bool opened = sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
      const bool busy = opened && sqlite3_exec(handle, "PRAGMA quick_check", nullptr, nullptr, nullptr) == SQLITE_BUSY;
      // Closed on every round, also after a failed open, since SQLite may hand back a handle even
      // then. A probe left open could itself get in the way of the host.
      sqlite3_close(handle);
      if (busy) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  th::test_support::ChildProcess locker_;
};

TEST_F(LockedStoreTestHost, SaysTheFileIsInUseAndOffersNoRepair) {
  const auto health = th::json::parse(invoke(R"({"cmd":"db_health"})")).value();
  EXPECT_EQ(health["ok"], true);
  EXPECT_EQ(health["value"]["corrupt"], false);
  const auto problem = th::json::parse(invoke(R"({"cmd":"startup_problem"})")).value();
  // A null value would mean that start-up saw no problem, so the text is compared only once it is
  // known to be there.
  ASSERT_TRUE(problem["value"].is_string()) << problem;
  EXPECT_EQ(problem["value"], "База данных занята другим процессом. Закройте другие копии Tallyhour и повторите.")
      << "said once, without the open failure's wrapping around it";
  // The diagnostics must agree with db_health that a locked file is not a damaged one.
  const auto diagnostics = th::json::parse(invoke(R"({"cmd":"startup_diagnostics"})")).value();
  EXPECT_EQ(diagnostics["value"]["corrupt"], false) << diagnostics;
}

// Every command that reads a path a person chose answers at once when no
// regular file stands there, saying what does; the queue behind it moves on,
// and the host still stops when asked.
TEST_F(TestHost, RefusesPathsThatAreNoRegularFileAtOnceAndStaysAnswerable) {
  namespace fs = std::filesystem;
  namespace state = th::state;
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // here, so a command that simply opened the path would hang.
  const fs::path fifo = folder_->path() / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = folder_->path() / "folder.zip";
  fs::create_directory(folder);
  const fs::path socket_path = folder_->path() / "socket.csv";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because sun_path also has to hold the closing zero that strcpy writes.
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding is what creates the socket file in the folder; nothing needs to listen on it.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  ASSERT_EQ(invoke(R"({"cmd":"set_locale","args":{"language":"en"}})"), R"({"ok":true,"value":null})");
  // The expected texts are looked up in this process, which has its own language setting, so it is
  // switched to English along with the host.
  state::set_message_language(state::Language::english);
  struct Place {
    const char* name;
    fs::path path;
    const char* cause;  // the user's sentence of what stands there
    const char* noun;   // the same in a word, for the backup's text
  } places[] = {
      {"a named pipe", fifo, "error.is_a_pipe", "error.kind_fifo"},
      {"a device that never ends", "/dev/zero", "error.is_a_device", "error.kind_device"},
      {"a folder", folder, "error.is_a_folder", "error.kind_folder"},
      {"a socket", socket_path, "error.is_a_socket", "error.kind_socket"},
  };
  struct Command {
    const char* name;
    // Plain function pointers are enough, as the lambdas in the table capture nothing.
    std::string (*body)(const std::string& path);
    std::string (*refusal)(const Place& place);
  } commands[] = {
      {"import_csv_users",
       [](const std::string& path) { return R"({"cmd":"import_csv_users","args":{"path":")" + path + R"("}})"; },
       [](const Place& place) {
         return state::tr_args("error.import_open", {{"path", place.path.string()}}) + ". " + state::tr(place.cause);
       }},
      {"import_toggl_csv",
       [](const std::string& path) {
         return R"({"cmd":"import_toggl_csv","args":{"userId":"u1","path":")" + path +
                R"(","mapping":{},"onProgress":{"__channel":1}}})";
       },
       [](const Place& place) {
         return state::tr_args("error.import_open", {{"path", place.path.string()}}) + ". " + state::tr(place.cause);
       }},
      {"inspect_backup",
       [](const std::string& path) { return R"({"cmd":"inspect_backup","args":{"path":")" + path + R"("}})"; },
       [](const Place& place) {
         // A folder has a message of its own for backups; the other places share one text,
         // completed by the noun for what stands there.
         if (place.path.filename() == "folder.zip") {
           return state::tr_args("error.backup_is_folder", {{"path", place.path.string()}});
         }
         return state::tr_args("error.backup_not_a_file",
                               {{"path", place.path.string()}, {"detail", state::tr(place.noun)}});
       }},
      {"restore_database",
       [](const std::string& path) {
         return R"({"cmd":"restore_database","args":{"path":")" + path + R"(","onProgress":{"__channel":1}}})";
       },
       [](const Place& place) {
         if (place.path.filename() == "folder.zip") {
           return state::tr_args("error.backup_is_folder", {{"path", place.path.string()}});
         }
         return state::tr_args("error.backup_not_a_file",
                               {{"path", place.path.string()}, {"detail", state::tr(place.noun)}});
       }},
      {"read_file_bytes",
       [](const std::string& path) { return R"({"cmd":"read_file_bytes","args":{"path":")" + path + R"("}})"; },
       [](const Place& place) { return state::tr(place.cause); }},
  };
  // Five commands over four places make twenty refusals on one host, each followed by a call that
  // has to succeed.
  for (const Command& command : commands) {
    for (const Place& place : places) {
      SCOPED_TRACE(std::string(command.name) + " of " + place.name);
      // An answer that does not come within the client's deadline reads as no answer at all.
      const auto answer = th::json::parse(invoke(command.body(place.path.string())));
      ASSERT_TRUE(answer.has_value()) << "no answer";
      EXPECT_EQ((*answer)["ok"], false);
      EXPECT_EQ((*answer)["error"], command.refusal(place));
      // The first 11 characters are {"ok":true, so success is checked without fixing the value
      // behind it.
      EXPECT_EQ(invoke(R"({"cmd":"foreign_data"})").substr(0, 11), R"({"ok":true,)") << "the queue moves on";
    }
  }
  ::close(listener);
  ::kill(host_.pid(), SIGTERM);
  EXPECT_EQ(wait_exit(), 0);
}

// The host's waiting thread reads zero bytes at the end of input and asks the web view to exit
// with 0, which becomes the process's status.
TEST_F(TestHost, StopsAtTheEndOfStandardInput) {
  host_.close_input();
  EXPECT_EQ(wait_exit(), 0);
}

// Status 0 shows an orderly stop. The host blocks SIGTERM and reads it through a signalfd; under
// the default action the signal would kill the process and leave no exit status.
TEST_F(TestHost, StopsOnSigterm) {
  ::kill(host_.pid(), SIGTERM);
  EXPECT_EQ(wait_exit(), 0);
}

}  // namespace
