// The processes of the start-up benchmark: a private network namespace, spawned children and their
// lines, the process tree and its PSS, and the display, session bus and keyring the starts run on.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"

namespace th::bench {

// A user namespace of our own (same ids) holding a network namespace whose loopback is up.
// Must run before any thread exists. False where the system refuses one.
bool isolate_network();

struct Child {
  pid_t pid = -1;
  int output = -1;  // read end of its standard output, or -1
};

// Starts `argv` with `env`; its standard input from `input`, its standard output on a pipe (or the
// descriptor `keep_fd` left open as the pipe's write end when >= 0), standard error into `error_log`.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::filesystem::path& error_log, bool pipe_output, int keep_fd = -1,
            const std::filesystem::path& input = "/dev/null");

// One line from `fd` within the deadline; none on end of file or time-out.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next(Clock::time_point deadline);

 private:
  int fd_;
  std::string buffer_;
};

// Whether `pid` still runs; children that ended (ours, and descendants handed to us as their
// subreaper) are reaped first.
bool process_exists(pid_t pid);

std::string read_file(const std::filesystem::path& path);

// `root` and every process descended from it.
std::vector<pid_t> process_tree(pid_t root);

// The "Pss:" line of smaps_rollup in KiB; 0 when the process is gone.
long long pss_kib(pid_t pid);

std::string process_name(pid_t pid);

// Ends `pid` and, after it, whatever of `tree` is left; all were started by this program.
void stop_tree(pid_t pid, const std::vector<pid_t>& tree);

struct Services {
  pid_t display_server = -1;
  pid_t bus = -1;
  pid_t keyring = -1;
  std::string display;
  std::string bus_address;
};

// Xvfb, a session bus and an unlocked keyring of the session's own, in a home below `work`. Fills
// `services` as each one starts, so a failure half-way still ends the one already running.
void start_services(const std::filesystem::path& work, Services& services);

void stop_services(const Services& services);

}  // namespace th::bench
