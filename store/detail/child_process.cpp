// posix_spawn with pipes read through poll, bounded by a deadline.
#include "store/detail/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

// Runs an outside program under one deadline that covers both reading its output and waiting for
// its end. When output is captured, the child's streams go into two pipes, which drain empties
// together so that neither can fill up and block the child; wait_until then collects the exit
// status. A missing status from either step means the time ran out, and the child's whole process
// group is killed and the child reaped. The child gets this process's environment through environ.
extern char** environ;

namespace th::store::detail {
namespace {

using Clock = std::chrono::steady_clock;

// An end is -1 once closed or never opened, so closing twice does nothing and early returns leak
// no descriptor.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() { close_both(); }
  void close_read() {
    if (read_end >= 0) ::close(std::exchange(read_end, -1));
  }
  void close_write() {
    if (write_end >= 0) ::close(std::exchange(write_end, -1));
  }
  void close_both() {
    close_read();
    close_write();
  }
};

Status open_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Error::from_errno("pipe", errno));
  pipe.read_end = ends[0];
  pipe.write_end = ends[1];
  return {};
}

// Owns the two spawn structures, so every return from run_child releases them; a copy would
// destroy them twice.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Capped at 1000, so 2500 ms left gives 1000 and the caller's loop asks again. Less than a whole
// millisecond left counts as 0, which drain takes as the timeout.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// Reads both pipes until they close or the deadline passes; false on timeout.
bool drain(Pipe& out, Pipe& err, ChildOutcome& outcome, Clock::time_point deadline) {
  char buffer[1 << 16];
  while (out.read_end >= 0 || err.read_end >= 0) {
    // poll skips a negative descriptor, so a pipe already closed drops out while the other is
    // still read.
    pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
    const int wait = milliseconds_until(deadline);
    if (wait == 0) return false;
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno != EINTR) return true;
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Pipe& pipe = i == 0 ? out : err;
      std::string& sink = i == 0 ? outcome.out : outcome.err;
      const ssize_t got = ::read(pipe.read_end, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // End of file or a real read error finishes this pipe; an interrupted read is tried again
        // on the next round.
        pipe.close_read();
      }
    }
  }
  return true;
}

// Waits for the child's end until the deadline; none on timeout.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // -1 stands for a status that could not be collected; run_child counts it as not succeeded,
    // not as a timeout.
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Result<ChildOutcome> run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               ChildStreams streams, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::vector<std::string> texts;
  texts.push_back(program.string());
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into texts, so texts must not change from here until the spawn.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  // Its own process group, so a time-out also ends whatever it started.
  posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid the group id, which is what the kill of -pid below relies on.
  posix_spawnattr_setpgroup(&setup.attributes_, 0);
  Pipe out;
  Pipe err;
  if (streams == ChildStreams::capture) {
    TH_TRY_VOID(open_pipe(out));
    TH_TRY_VOID(open_pipe(err));
    posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates on 1 and 2 stay open across exec, while the pipe's own descriptors close
    // there.
    posix_spawn_file_actions_adddup2(&setup.actions_, out.write_end, 1);
    posix_spawn_file_actions_adddup2(&setup.actions_, err.write_end, 2);
  }

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attributes_, argv.data(), environ);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) return fail(Error::from_errno("spawn", spawned).with_context("starting " + program.string()));
  // While this process holds a write end, the read end never reports end of file.
  out.close_write();
  err.close_write();

  ChildOutcome outcome;
  std::optional<int> status;
  if (streams == ChildStreams::capture && !drain(out, err, outcome, deadline)) {
    status = std::nullopt;
  } else {
    status = wait_until(pid, deadline);
  }
  if (!status) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // Reaps the killed child so no zombie remains; output read before the timeout stays in the
    // outcome.
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    outcome.timed_out = true;
    return outcome;
  }
  outcome.succeeded = *status >= 0 && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return outcome;
}

}  // namespace th::store::detail
