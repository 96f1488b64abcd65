// The real tallyhour_testhost on 127.0.0.1: pages with the shim, command calls with progress, events, stopping.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "records/json.hpp"
#include "ui/assets.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

HttpAnswer http(std::uint16_t port, const std::string& raw) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  HttpAnswer answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string bytes;
  char buffer[65536];
  ssize_t got;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) bytes.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string::npos || bytes.size() < 12) return answer;
  answer.status = std::stoi(bytes.substr(9, 3));
  answer.head = bytes.substr(0, end);
  answer.body = bytes.substr(end + 4);
  return answer;
}

HttpAnswer get(std::uint16_t port, const std::string& path) {
  return http(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

HttpAnswer post(std::uint16_t port, const std::string& path, const std::string& body) {
  return http(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The host from a temporary folder, stopped by closing its standard input.
class TestHost : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("th_testhost_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string data = (folder_ / "data").string();
    const char* argv[] = {TH_TESTHOST, "--data-dir", data.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, TH_TESTHOST, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_TRUE(line.starts_with("listening http://127.0.0.1:")) << line;
    ASSERT_TRUE(line.ends_with("/"));
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(27)));
    ASSERT_TRUE(std::filesystem::is_directory(data));
  }

  void TearDown() override {
    if (pid_ > 0) {
      if (stdin_ >= 0) ::close(stdin_);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }

  // Waits up to five seconds for the host to end; its exit status, or -1.
  int wait_exit() {
    for (int i = 0; i < 50; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(TestHost, ServesTheAssetTableWithTheShimInThePage) {
  const th::ui::AssetTable& table = th::ui::embedded_assets();
  for (const th::ui::Asset& asset : table.files) {
    if (asset.path.ends_with(".html")) continue;
    SCOPED_TRACE(std::string(asset.path));
    const HttpAnswer answer = get(port_, std::string(asset.path));
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("Content-Type: " + std::string(th::ui::content_type_for(asset.path))), std::string::npos);
    EXPECT_EQ(answer.body, th::ui::decompress(asset).value());
  }
  for (const char* path : {"/", "/index.html", "/no/such/route", "/index.html?x=1"}) {
    SCOPED_TRACE(path);
    const HttpAnswer answer = get(port_, path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.head.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(answer.body.find("<div id=\"app\"></div>"), std::string::npos);
    const auto shim = answer.body.find("window.__TALLYHOUR__");
    const auto first_module = answer.body.find("type=\"module\"");
    ASSERT_NE(shim, std::string::npos);
    EXPECT_LT(shim, first_module);
  }
}

TEST_F(TestHost, AnswersCommandCalls) {
  struct Case {
    const char* name;
    const char* body;
    const char* answer;
  } cases[] = {
      {"a command", R"({"cmd":"app_version","args":{}})", R"({"ok":true,"value":"0.11.28"})"},
      {"no args", R"({"cmd":"app_version"})", R"({"ok":true,"value":"0.11.28"})"},
      {"unknown name", R"({"cmd":"Read_Config","args":{}})", R"({"error":"Command Read_Config not found","ok":false})"},
      {"progress before the answer", R"({"cmd":"demo_progress","args":{"count":3,"onProgress":{"__channel":1}}})",
       R"({"ok":true,"progress":[{"processed":1,"total":3},{"processed":2,"total":3},{"processed":3,"total":3}],"value":3})"},
      {"a channel without messages", R"({"cmd":"demo_progress","args":{"count":0,"onProgress":{"__channel":1}}})",
       R"({"ok":true,"progress":[],"value":0})"},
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
    EXPECT_EQ(answer.body, c.answer);
  }
}

TEST_F(TestHost, RefusesMalformedRequestsAndKeepsServing) {
  struct Case {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"not JSON", "POST /invoke HTTP/1.1\r\nContent-Length: 3\r\n\r\n{{{", 400},
      {"no command", "POST /invoke HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"args not an object", "POST /invoke HTTP/1.1\r\nContent-Length: 26\r\n\r\n{\"cmd\":\"x\",\"args\":[1,2,3]}", 400},
      {"bad request line", "BROKEN\r\n\r\n", 400},
      {"bad length", "POST /invoke HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400},
      {"too large", "POST /invoke HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", 413},
      {"another method", "DELETE / HTTP/1.1\r\n\r\n", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http(port_, c.raw).status, c.status);
  }
  EXPECT_EQ(post(port_, "/invoke", R"({"cmd":"app_version"})").body, R"({"ok":true,"value":"0.11.28"})");
}

TEST_F(TestHost, EventsSinceTheLastCallInOrder) {
  EXPECT_EQ(post(port_, "/events", "").body, "[]");
  post(port_, "/invoke", R"({"cmd":"demo_emit","args":{"event":"first","payload":{"n":1}}})");
  post(port_, "/invoke", R"({"cmd":"demo_emit","args":{"event":"second"}})");
  EXPECT_EQ(post(port_, "/events", "").body,
            R"([{"event":"first","payload":{"n":1}},{"event":"second","payload":null}])");
  EXPECT_EQ(post(port_, "/events", "").body, "[]");
}

TEST_F(TestHost, StopsAtTheEndOfStandardInput) {
  ::close(stdin_);
  stdin_ = -1;
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(TestHost, StopsOnSigterm) {
  ::kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(), 0);
}

}  // namespace
