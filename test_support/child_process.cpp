// Spawning a test's child program with pipes, and its end.
#include "test_support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>

// Runs a program as a child with its standard input and output on two pipes and keeps the test's
// ends of them. start() fills the pid and both descriptors, read_line() takes output, and the
// closing methods end either side on its own. wait_exit(), running() and kill() share the pid;
// whichever of them reaps the child sets it to -1, so later calls do not act on a number the
// system may have given to another process.
extern char** environ;

namespace th::test_support {

ChildProcess::~ChildProcess() {
  close_input();
  close_output();
  kill();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  int in[2], out[2];
  // Both pipes close on exec, so the child keeps just the copies put on 0 and 1. If it also held
  // the write end of its own input, it would not see end of input when the test closes its side.
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);

  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    // The "=" is part of the match: a pair named TH drops "TH=1" from the inherited list but
    // leaves "THEME=1".
    for (const auto& [name, value] : environment) replaced = replaced || text.starts_with(name + "=");
    if (!replaced) env_text.emplace_back(text);
  }
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  std::vector<char*> env;
  // Pointers are taken after env_text has stopped growing, since a reallocation would move the
  // strings under them.
  for (std::string& text : env_text) env.push_back(text.data());
  env.push_back(nullptr);

  const int spawned =
      posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  input_ = in[1];
  output_ = out[0];
  return true;
}

// Reads byte by byte so that nothing past the newline is taken from the pipe. An empty line and
// the end of output both give an empty string.
std::string ChildProcess::read_line() {
  std::string line;
  char c = 0;
  while (output_ >= 0 && ::read(output_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void ChildProcess::close_output() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

void ChildProcess::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  // The status is not kept: when this call reaps the child, a later wait_exit() returns none.
  const pid_t ended = ::waitpid(pid_, nullptr, WNOHANG);
  if (ended == pid_) pid_ = -1;  // reaped: the number may be reused, so it is forgotten
  return ended == 0;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace th::test_support
