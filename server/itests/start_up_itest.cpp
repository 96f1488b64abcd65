// The real tallyhour_server's start: its arguments, the port it takes, and
// the faults that end it before it serves.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/itests/server_itest_support.hpp"
#include "test_support/child_process.hpp"
#include "test_support/temp_folder.hpp"

namespace th::server::itest {
namespace {

// Holds 127.0.0.1 listeners on ports so the server cannot bind them.
struct PortBlocker {
  explicit PortBlocker(std::uint16_t first, std::uint16_t last) {
    // The range includes last. The counter is wider than the port type because a 16-bit one would
    // wrap at 65535 and never pass it.
    for (std::uint32_t port = first; port <= last; ++port) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Earlier servers' closed connections linger in TIME_WAIT on these ports.
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Binding alone is not enough: on Linux two sockets with SO_REUSEADDR may share a port as
      // long as neither listens.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0) {
        fds.push_back(fd);
      } else {
        ::close(fd);  // taken by someone else: busy all the same
      }
    }
  }
  ~PortBlocker() {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

// Asking for the usage, or giving an argument the program does not take, ends
// it at once: no data folder is made and no port is opened.
TEST(StartUp, ArgumentsPrintTheUsageAndStartNothing) {
  // Help is given only when asked for alone: "--help extra" ends with status 2 like an unknown
  // argument.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool usage_on_output;
  } cases[] = {
      {"help", {"--help"}, 0, true},
      {"short help", {"-h"}, 0, true},
      {"unknown", {"--port=9000"}, 2, false},
      {"help and more", {"--help", "extra"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so a serverdata found below can only come from this run.
    test_support::TempFolder folder("th-server-args");
    const fs::path binary = folder / "tallyhour_server";
    fs::copy_file(TH_SERVER_BINARY, binary);
    test_support::ChildProcess child;
    ASSERT_TRUE(child.start(binary.string(), c.args));
    const std::string first_line = child.read_line();
    const auto status = child.wait_exit(std::chrono::seconds(5));
    // Must come before the ASSERT, which leaves the test at once when there is no status.
    if (!status) child.kill();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, c.status);
    // Works both ways: the refused arguments must not have the usage as their first line.
    EXPECT_EQ(first_line.starts_with("Usage: tallyhour_server"), c.usage_on_output) << first_line;
    EXPECT_FALSE(fs::exists(folder / "serverdata"));
  }
}

TEST(StartUp, BusyPortMovesToTheNext) {
  PortBlocker blocker(8080, 8080);
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  // Not pinned to 8081, since another program on the machine may hold that port as well.
  EXPECT_GT(server.port(), 8080);
  EXPECT_NE(server.banner().find("local     http://127.0.0.1:" + std::to_string(server.port()) + "\n"),
            std::string::npos);
  EXPECT_EQ(server.call("GET", "/health").status, 200);
}

// A restart comes up where the last run was, not on a lower port that came
// free meanwhile: the desktops know the server by that port.
TEST(StartUp, ARestartTriesTheLastPortFirst) {
  ServerProcess server;
  ASSERT_TRUE(server.start()) << server.banner();
  // Whichever port was free first; it need not be 8080.
  const std::uint16_t lower = server.port();
  server.stop();
  std::uint16_t moved = 0;
  {
    // Only the port just used is blocked, which forces the second run onto another one. The
    // blocker's scope ends after that run has stopped.
    PortBlocker blocker(lower, lower);
    ASSERT_TRUE(server.start()) << server.banner();
    moved = server.port();
    ASSERT_NE(moved, lower);
    server.stop();
  }
  // Both ports are free again now, so a server that simply searched upwards would return to lower.
  // Coming up on moved shows that the last port is remembered across runs.
  ASSERT_TRUE(server.start()) << server.banner();
  EXPECT_EQ(server.port(), moved);
  EXPECT_TRUE(
      read_file(server.data_folder() / "endpoint.txt").starts_with("http://127.0.0.1:" + std::to_string(moved) + "\n"));
}

TEST(StartUp, AllPortsBusyIsFatal) {
  // Twenty ports, both ends included. The server must give up after these and not look for a port
  // elsewhere.
  PortBlocker blocker(8080, 8099);
  ServerProcess server;
  EXPECT_FALSE(server.start());
  EXPECT_EQ(server.exit_status(), 1);
  // The message names 8080, the first port tried, and not the last one that failed.
  EXPECT_EQ(server.banner(), "tallyhour_server: fatal: binding port 8080: Address already in use\n");
  // The file exists although the start failed, so its presence alone does not show that a server
  // is listening.
  EXPECT_TRUE(read_file(server.data_folder() / "endpoint.txt").starts_with("http://127.0.0.1:8080\n"));
}

TEST(StartUp, ReadOnlyDataFolderIsFatal) {
  // Root is not bound by permission bits, so a test run as root must drop its rights in the child.
  // For other users the option changes nothing, and the folder's mode is enough.
  ServerProcess server(ServerProcess::Options{.as_nobody = true});
  fs::create_directory(server.data_folder());
  // Written before the folder is locked; the known content shows afterwards whether the failed
  // start touched the file.
  std::ofstream(server.data_folder() / "endpoint.txt") << "old\n";
  // mkdtemp left the folder open to its owner only; the child running as another user must be able
  // to enter it and execute the binary.
  fs::permissions(server.folder(), fs::perms(0755));
  // Readable and enterable but not writable. The ServerProcess destructor gives the owner's rights
  // back before it removes the folder.
  fs::permissions(server.data_folder(), fs::perms(0555));
  EXPECT_FALSE(server.start());
  EXPECT_EQ(server.exit_status(), 1);
  EXPECT_EQ(server.banner(), "tallyhour_server: fatal: the data directory " + server.data_folder().string() +
                                 " is not writable; move the server to a writable folder\n");
  EXPECT_EQ(read_file(server.data_folder() / "endpoint.txt"), "old\n");
  EXPECT_FALSE(fs::exists(server.database()));
}

TEST(StartUp, CorruptDatabaseIsFatal) {
  ServerProcess server;
  fs::create_directory(server.data_folder());
  std::string garbage(8192, '\0');
  // A repeating byte pattern (3, 10, 17 and so on) that lacks SQLite's file header. The file must
  // not be empty, because SQLite would accept an empty one as a new database.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7 + 3);
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the server starts.
  std::ofstream(server.database(), std::ios::binary) << garbage;
  EXPECT_FALSE(server.start());
  EXPECT_EQ(server.exit_status(), 1);
  std::string path = server.database().string();
  EXPECT_EQ(server.banner(),
            "tallyhour_server: fatal: opening " + path + ": database corrupt: " + path + " (file is not a database)\n");
  // Unlike the start with all ports busy, this one ends before an endpoint file is written.
  EXPECT_FALSE(fs::exists(server.data_folder() / "endpoint.txt"));
}

TEST(StartUp, RestartKeepsDataAndPort) {
  ServerProcess server;
  ASSERT_TRUE(server.start());
  std::uint16_t first_port = server.port();
  ASSERT_EQ(server.call("POST", "/api/v1/auth/register", R"({"login":"alice","password":"password1"})").status, 200);
  // The server is killed, not shut down, so the account must already be stored when the register
  // call is answered.
  server.stop();
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.port(), first_port);
  EXPECT_NE(server.banner().find("accounts  1\n"), std::string::npos);
  // The hint that the first account becomes administrator must no longer appear once an account
  // exists.
  EXPECT_EQ(server.banner().find("first account"), std::string::npos);
  // Logging in shows that the password survived the restart too, not just the count of accounts.
  EXPECT_EQ(server.call("POST", "/api/v1/auth/login", R"({"login":"alice","password":"password1"})").status, 200);
}

}  // namespace
}  // namespace th::server::itest
