// The real tallyhour_server copied into a fresh private folder, started there,
// its port read from serverdata/endpoint.txt; killed and removed by the guard.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support/loopback_http.hpp"

namespace th::test_support {

class ServerProcess {
 public:
  struct Options {
    bool as_nobody = false;  // drop root rights in the child (read-only folder test)
    // Set in the child's environment before it starts.
    std::vector<std::pair<std::string, std::string>> environment = {};
  };

#ifdef TH_SERVER_BINARY
  // The test program names the server binary it was built with.
  ServerProcess() : ServerProcess(Options{}, TH_SERVER_BINARY) {}
  explicit ServerProcess(Options options) : ServerProcess(std::move(options), TH_SERVER_BINARY) {}
#endif
  ServerProcess(Options options, const std::filesystem::path& server_binary);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path data_folder() const { return folder_ / "serverdata"; }
  std::filesystem::path database() const { return data_folder() / "tallyhour-server.db"; }
  std::uint16_t port() const { return port_; }
  const std::string& banner() const { return stderr_text_; }

  // Starts and waits for the banner's last line (true) or the process's end
  // (false, with exit_status() set).
  bool start();
  void stop();
  // Asks the server to stop with the signal (SIGTERM, SIGINT) and waits up
  // to 30 s for it to end; its exit status, or -1 when it had to be killed.
  int stop_with(int signal);

  pid_t pid() const { return pid_; }
  bool running() const;
  int exit_status() const { return exit_status_; }

  RawReply call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "") const;
  RawReply raw(const std::string& bytes, bool half_close = false) const;
  // The same call from another loopback address.
  RawReply call_from(const char* from, const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& token = "") const;
  // What the server has written to standard error since it started.
  const std::string& log();

  // The database and its -wal and -shm, as a backup taken with the server
  // stopped would hold them; call these only while it is stopped.
  void copy_database_files(const std::filesystem::path& to) const;
  void remove_database_files() const;
  // Removes the files there are and puts the copy's in their place.
  void put_back_database_files(const std::filesystem::path& from) const;

 private:
  Options options_;
  std::filesystem::path folder_;
  std::filesystem::path binary_;
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::string stderr_text_;
  std::uint16_t port_ = 0;
  int exit_status_ = -1;
};

}  // namespace th::test_support
