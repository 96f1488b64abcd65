// The server check against small listeners on loopback, the sync and queue commands, the notification buffer and store maintenance.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "command_fixture.hpp"

namespace th::commands::testing {
namespace {

// Answers every request on 127.0.0.1 with one fixed status and records the
// request lines it saw.
class StatusListener {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads it back
  // for url(). The thread starts last, once the socket listens and port_ is set. A client that
  // connects before the first accept waits in the backlog.
  explicit StatusListener(int status) : status_(status) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0) {
      throw std::runtime_error("listener failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The port comes back in network byte order, so it is converted before it goes into a URL.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag is set first, then shutdown wakes a thread blocked in accept,
  // which on Linux close alone would not do. The join has to come before the members go, because
  // serve() uses them and destroying a joinable std::thread ends the process.
  ~StatusListener() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy under the lock, as the serving thread writes the line. serve() stores it before
  // it sends the reply, so a caller that already has its answer reads the line of that request.
  std::string first_line() {
    std::lock_guard lock(mutex_);
    return first_line_;
  }

 private:
  // Takes one connection at a time and closes it after one reply. A failed accept ends the loop,
  // which is how the destructor gets the thread to return.
  void serve() {
    while (!stopping_) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // The blank line that ends the headers may be split over two reads, so the search runs over
      // all the text gathered so far, not just the last chunk.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        // The peer closed or the read failed: what has arrived is still recorded and answered.
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        // "GET /health HTTP/1.1\r\nHost: ..." leaves "GET /health HTTP/1.1". Without a line break
        // find gives npos, and substr then keeps the whole text.
        first_line_ = request.substr(0, request.find("\r\n"));
      }
      // Content-Length counts the two bytes of "{}". MSG_NOSIGNAL below makes a client that has
      // gone a failed send instead of a SIGPIPE that would end the test process.
      const std::string reply =
          "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int status_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it on the test's thread while serve() reads it on its own.
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string first_line_;
  std::thread thread_;
};

class ServerCommands : public CommandTest {
 protected:
  // A command that starts the session thread: joined, it has woken the worker.
  void await_session_thread() {
    // Joining comes first: the wait below has a zero time-out and merely polls, so it could
    // otherwise look before the session thread has given its wake.
    state_->background.join_all();
    EXPECT_TRUE(state_->sync_wake->wait(std::chrono::milliseconds(0)));
  }
};

TEST_F(ServerCommands, CheckServerConnectionClassifiesTheAnswer) {
  struct Case {
    int status;
    const char* outcome;
    // Kept apart from the status sent, since the two can differ: a 403 is reported as 401.
    int http_status;
    const char* detail;
  } cases[] = {
      {200, "ok", 200, "The server responds — all good."},
      {204, "ok", 204, "The server responds — all good."},
      {401, "unauthorized", 401,
       "The server responds but requires authorization. Check the address — it may be a different service."},
      {403, "unauthorized", 401,
       "The server responds but requires authorization. Check the address — it may be a different service."},
      {404, "server_error", 404, "The server returned error 404."},
      {500, "server_error", 500, "The server returned error 500."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    StatusListener listener(c.status);
    json::Value args = json::Value::object();
    // Typed with the API path and a slash: the root's /health is probed all the same.
    args["url"] = "  " + listener.url() + "/api/v1/ ";
    const json::Value check = ok("check_server_connection", args);
    EXPECT_EQ(check["status"], c.outcome);
    // The blanks around the typed address are gone, but its path and closing slash stay in the
    // reported url, although the probe went to the root.
    EXPECT_EQ(check["url"], listener.url() + "/api/v1/");
    EXPECT_EQ(check["http_status"], c.http_status);
    EXPECT_EQ(check["detail"], c.detail);
    // The time varies from run to run, so just its type is checked.
    EXPECT_TRUE(check["elapsed_ms"].is_number_unsigned());
    EXPECT_EQ(listener.first_line(), "GET /health HTTP/1.1");
  }
}

TEST_F(ServerCommands, CheckServerConnectionWithoutAnswer) {
  EXPECT_EQ(
      *run("check_server_connection", json::Value::object()),
      R"({"status":"not_configured","url":"","http_status":null,"detail":"No server address configured — working locally.","elapsed_ms":0})");
  // Blanks fall back on the configured address.
  state_->config.lock()->server_url = "127.0.0.1:1";
  const json::Value refused = ok("check_server_connection", js(R"({"url":"   "})"));
  EXPECT_EQ(refused["status"], "unreachable");
  EXPECT_EQ(refused["url"], "http://127.0.0.1:1");
  EXPECT_EQ(refused["http_status"], nullptr);
  EXPECT_EQ(refused["detail"], "Server unreachable: no connection could be made to that address")
      << "the client's own words go to the log";
  // A host name that does not resolve is told by the client's code, not its words.
  const json::Value unknown = ok("check_server_connection", js(R"({"url":"http://no-such-host.invalid:8080"})"));
  // The .invalid top-level domain is reserved and never resolves, so this case needs no particular
  // network.
  EXPECT_EQ(unknown["status"], "bad_url");
  EXPECT_EQ(unknown["detail"], "Could not resolve the address. Check the server host name.");
  // An address no server can have is named as such, not as a server that is away; nothing is sent.
  for (const char* typed : {"http://exa mple", "localhost:abc", "ftp://files.example.org"}) {
    // Each address is malformed in its own way: a space in the host, a port that is not a number,
    // a scheme other than HTTP.
    SCOPED_TRACE(typed);
    json::Value args = json::Value::object();
    args["url"] = typed;
    const json::Value malformed = ok("check_server_connection", args);
    EXPECT_EQ(malformed["status"], "bad_url");
    EXPECT_EQ(malformed["detail"], "Could not resolve the address. Check the server host name.");
    EXPECT_EQ(malformed["elapsed_ms"], 0);
  }
}

// A server that takes the connection and then says nothing is a time-out,
// not a server that is away. The listener never accepts: the system
// completes the connection, the request goes out, no answer ever comes.
TEST_F(ServerCommands, CheckServerConnectionOfAHungServerIsATimeOut) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  json::Value args = json::Value::object();
  args["url"] = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // Blocks until the command gives up by itself. The socket must stay open until then, as closing
  // it would end the connection and produce a different failure.
  const json::Value hung = ok("check_server_connection", args);
  ::close(fd);
  EXPECT_EQ(hung["status"], "timeout");
  EXPECT_EQ(hung["http_status"], nullptr);
  EXPECT_EQ(hung["detail"], "The server did not answer in time. Check the address and your network.");
}

TEST_F(ServerCommands, QueueDiscardsAndResync) {
  // discard_queue_item is given no user id, so this setting decides whose items count as its own.
  state_->config.lock()->last_user_id = kUser;
  ASSERT_TRUE(run("create_tag", js(R"({"userId":"user-a","name":"Red"})")));
  ASSERT_TRUE(run("create_tag", js(R"({"userId":"user-b","name":"Blue"})")));
  // count() returns the integer the query yields: here a row id, not a number of rows.
  const std::int64_t own = count("SELECT id FROM sync_queue WHERE user_id = 'user-a'");
  const std::int64_t other = count("SELECT id FROM sync_queue WHERE user_id = 'user-b'");

  struct Case {
    const char* name;
    std::string args;
    const char* answer;
  } cases[] = {
      {"another user's item", R"({"queueId":)" + std::to_string(other) + "}", "false"},
      {"no such item", R"({"queueId":999999})", "false"},
      {"own item", R"({"queueId":)" + std::to_string(own) + "}", "true"},
      {"own item again", R"({"queueId":)" + std::to_string(own) + "}", "false"},
  };
  // The rows depend on their order: "own item again" finds nothing because the row before it
  // removed the item. A miss is a plain false, not an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*run("discard_queue_item", js(c.args)), c.answer);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE user_id = 'user-b'"), 1);
  // The other user's item is still in the table, yet it does not count as pending here.
  EXPECT_EQ(state_->sync_status->lock()->pending, 0);
  EXPECT_FALSE(state_->sync_wake->wait(std::chrono::milliseconds(0))) << "a single discard does not wake the worker";
  EXPECT_EQ(
      error_of("discard_queue_item", js(R"({"queueId":1.5})")),
      "invalid args `queueId` for command `discard_queue_item`: invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(error_of("discard_queue_item", js(R"({"queueId":"1"})")),
            "invalid args `queueId` for command `discard_queue_item`: invalid type: string \"1\", expected i64");

  EXPECT_EQ(*run("discard_workspace_queue", js(R"({"workspaceId":""})")), "0");
  // The workspace discard wakes the worker even when it answers 0, unlike the single discard
  // above.
  EXPECT_TRUE(state_->sync_wake->wait(std::chrono::milliseconds(0)));

  EXPECT_EQ(ok("resync_all", js(R"({"userId":"user-a"})")), nullptr);
  await_session_thread();
  // Compared with the table after the join, so the session thread no longer runs between the two
  // reads. The next check rules out a match of 0 with 0, as user-a's queue was empty before the
  // resync.
  EXPECT_EQ(state_->sync_status->lock()->pending, count("SELECT COUNT(*) FROM sync_queue WHERE user_id = 'user-a'"));
  EXPECT_GT(state_->sync_status->lock()->pending, 0);

  EXPECT_EQ(ok("sync_now", json::Value::object()), nullptr);
  await_session_thread();

  // Comes last, because the store commands after it get the lock's error instead of a result.
  poison_store();
  EXPECT_EQ(error_of("discard_queue_item", js(R"({"queueId":1})")), "poisoned lock: another task failed inside");
  EXPECT_EQ(error_of("resync_all", js(R"({"userId":"user-a"})")), "poisoned lock: another task failed inside");
}

TEST_F(ServerCommands, NotificationsAreTakenOnce) {
  records::TaskNotification first;
  first.id = "n1";
  first.kind = "fix_requested";
  first.text = "<b>not markup</b>";
  // A copy that differs in its id alone, so the ids below show that the order is kept.
  records::TaskNotification second = first;
  second.id = "n2";
  state_->notifications->lock()->assign({first, second});
  const json::Value taken = ok("take_notifications", json::Value::object());
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0]["id"], "n1");
  EXPECT_EQ(taken[1]["id"], "n2");
  EXPECT_EQ(*run("take_notifications", json::Value::object()), "[]");

  // Added before the poisoning, so the empty list below cannot come from an empty buffer: a
  // poisoned buffer answers "[]", where a poisoned store answers with an error.
  state_->notifications->lock()->push_back(first);
  state_->notifications->poison();
  EXPECT_EQ(*run("take_notifications", json::Value::object()), "[]");
}

TEST_F(ServerCommands, StoreMaintenance) {
  const json::Value optimized = ok("optimize_database", json::Value::object());
  EXPECT_TRUE(optimized.contains("freed_bytes")) << optimized;
  const json::Value repaired = ok("repair_database", json::Value::object());
  // A store with nothing wrong is reported as not repaired, which is a normal answer and no error.
  EXPECT_EQ(repaired["repaired"], false) << repaired;
  // A missing archive restores nothing; a folder that is not there takes no backup.
  EXPECT_EQ(error_of("restore_database", js(R"({"path":"/nonexistent/backup.zip"})")),
            state::tr_args("error.backup_not_found", {{"path", "/nonexistent/backup.zip"}}));
  EXPECT_EQ(error_of("backup_database", js(R"({"path":"/nonexistent/x.zip"})")), state::tr("error.not_found"));
  poison_store();
  EXPECT_EQ(error_of("optimize_database", json::Value::object()), "poisoned lock: another task failed inside");
  // The lock's error is what comes back here, not the backup_not_found that the missing archive
  // gave above.
  EXPECT_EQ(error_of("restore_database", js(R"({"path":"x"})")), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace th::commands::testing
