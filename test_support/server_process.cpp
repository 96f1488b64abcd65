// Starting, watching and stopping the real server binary for a test.
#include "test_support/server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "test_support/temp_folder.hpp"

namespace th::test_support {

namespace fs = std::filesystem;

// Runs a private copy of the server as a child, talks to it over HTTP and follows its standard
// error through a pipe. The constructor copies the binary into a new folder, start() forks it and
// learns its port from the endpoint file, and the call methods use that port. start() and log()
// append to the same text, so the banner stays in front of later output. The destructor stops the
// process before it removes the folder under it.
ServerProcess::ServerProcess(Options options, const fs::path& server_binary) : options_(std::move(options)) {
  folder_ = make_private_folder("th_server_it");
  binary_ = folder_ / "tallyhour_server";
  fs::copy_file(server_binary, binary_);
}

ServerProcess::~ServerProcess() {
  stop();
  remove_folder(folder_);
}

bool ServerProcess::start() {
  int pipe_fds[2];
  // dup2() leaves close-on-exec off on the copy, so the server holds the pipe through standard
  // error alone. Once it has ended, the read below returns 0, which is how start() notices.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    for (const auto& [name, value] : options_.environment) ::setenv(name.c_str(), value.c_str(), 1);
    // The group goes first, because after setuid() the process no longer has the right to change
    // it. Exit status 99 means the drop failed, 127 that the binary could not be executed.
    if (options_.as_nobody && ::geteuid() == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    }
    ::execl(binary_.c_str(), binary_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  stderr_fd_ = pipe_fds[0];
  // Text of an earlier run would already hold the banner and end the wait at once.
  stderr_text_.clear();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (stderr_text_.find("press Ctrl+C to stop\n") != std::string::npos) {
      std::string endpoint = read_file(data_folder() / "endpoint.txt");
      std::size_t colon = endpoint.find(':', 7);
      port_ = static_cast<std::uint16_t>(std::atoi(endpoint.c_str() + colon + 1));
      return port_ != 0;
    }
    pollfd entry{stderr_fd_, POLLIN, 0};
    if (::poll(&entry, 1, 100) > 0) {
      char buffer[4096];
      ssize_t n = ::read(stderr_fd_, buffer, sizeof buffer);
      if (n > 0) {
        stderr_text_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // The pipe closed: the process ended.
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return false;
    }
  }
  return false;
}

void ServerProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (stderr_fd_ >= 0) {
    ::close(stderr_fd_);
    stderr_fd_ = -1;
  }
}

int ServerProcess::stop_with(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  int exit_status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    ::usleep(20 * 1000);
  }
  // Kills the server if the deadline passed; otherwise the pid is already -1 and this just closes
  // the pipe.
  stop();
  exit_status_ = exit_status;
  return exit_status;
}

bool ServerProcess::running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

RawReply ServerProcess::call(const std::string& method, const std::string& path, const std::string& body,
                             const std::string& token) const {
  return http_exchange(port_, request_text(method, path, body, token));
}

RawReply ServerProcess::raw(const std::string& bytes, bool half_close) const {
  return http_exchange(port_, bytes, half_close);
}

RawReply ServerProcess::call_from(const char* from, const std::string& method, const std::string& path,
                                  const std::string& body, const std::string& token) const {
  return http_exchange(port_, request_text(method, path, body, token), false, from);
}

// Drains the pipe until it stays quiet for 50 ms or closes. After stop() there is no pipe, and the
// text gathered so far is returned.
const std::string& ServerProcess::log() {
  for (;;) {
    pollfd entry{stderr_fd_, POLLIN, 0};
    if (stderr_fd_ < 0 || ::poll(&entry, 1, 50) <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(stderr_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    stderr_text_.append(buffer, static_cast<std::size_t>(n));
  }
  return stderr_text_;
}

namespace {
// Matches ".db" anywhere in the name, so "tallyhour-server.db-wal" counts as well as
// "tallyhour-server.db".
bool is_database_file(const fs::path& file) { return file.filename().string().find(".db") != std::string::npos; }
}  // namespace

void ServerProcess::copy_database_files(const fs::path& to) const {
  for (const auto& file : fs::directory_iterator(data_folder())) {
    if (is_database_file(file.path())) {
      fs::copy_file(file.path(), to / file.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
}

void ServerProcess::remove_database_files() const {
  for (const auto& file : fs::directory_iterator(data_folder())) {
    if (is_database_file(file.path())) fs::remove(file.path());
  }
}

void ServerProcess::put_back_database_files(const fs::path& from) const {
  // The old files go first: copy_file() throws when its target exists, and a -wal left from the
  // replaced database must not sit beside the restored one.
  remove_database_files();
  for (const auto& file : fs::directory_iterator(from)) {
    fs::copy_file(file.path(), data_folder() / file.path().filename());
  }
}

}  // namespace th::test_support
