// A program started by a test with pipes on its standard input and output;
// killed and reaped by the guard when the test has not ended it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace th::test_support {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` (not counting its own name) and this
  // process's environment, each pair of `environment` set in place of the
  // variable of that name. Standard error is shared with the test.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& environment = {});

  // One line of its standard output without the newline; what came before
  // the end when it closed its output first.
  std::string read_line();
  // The test reads no more of its output.
  void close_output();
  // Ends its standard input, which some programs take as the signal to stop.
  void close_input();

  // Its exit status once it has ended within `timeout` (-1 when a signal ended
  // it); none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  // SIGKILL, then reaped.
  void kill();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace th::test_support
