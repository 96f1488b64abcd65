// The command layer: every command the interface can call, by name, with JSON arguments and one answer.
//
// A call names a command and carries one JSON object of camelCase arguments.
// It ends with exactly one answer: the JSON text of the result, or one
// finished message text. Every call is decoded on the calling thread. The
// bodies of serial commands run one at a time, in call order, on the layer's
// serial lane; caller commands answer at once on the calling thread;
// asynchronous ones run on one of the layer's two blocking pools. Answers and
// progress messages come from the thread that ran the body.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "records/encoding.hpp"
#include "records/json/json.hpp"
#include "state/app_shell.hpp"
#include "state/app_state.hpp"

namespace th::commands {

// The JSON text of a result, or the message text of a failure.
using records::Answer;
// Takes the one answer of a call; may be called from any thread.
using Responder = std::function<void(Answer)>;
// One message of a progress channel (its JSON text), delivered before the answer.
using ProgressSink = std::function<void(std::string message_json)>;

// Where a command's body runs. A caller command reads only what start-up
// fixed, a record under its own small lock, or a platform probe that answers
// at once, so the window's loop never waits on the store or a file for it.
enum class CommandKind {
  serial,              // on the serial lane, one at a time in call order
  caller,              // at once, on the thread that called
  asynchronous_store,  // body on the pool, under the store lock
  asynchronous_state,  // body on the pool with the shared state, locks its own
  asynchronous_own,    // the body decides where its work runs
};

// What the command's `onProgress` channel carries, when it has one.
enum class CommandProgress {
  none,           // no channel
  own_messages,   // the command's own progress records
  task_progress,  // TaskProgress steps; a call that waits its turn is told so at once
};

// A long command keeps the program from quitting until it has ended (the
// quit guard waits for the serial lane's backlog while one is queued).
enum class CommandLength {
  short_command,
  long_command,
};

// One row of the command table as tests and tools see it: everything about
// a command but its handler.
struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  std::string_view keys;  // JSON argument keys in parameter order, space-separated
  CommandProgress progress = CommandProgress::none;
  CommandLength length = CommandLength::short_command;
};

// Every command, sorted by name bytes.
std::span<const CommandInfo> command_list();
// Whether the table hands the command to the program's window layer.
bool is_window_command(std::string_view name);

// The shell's rejection of a name that is no command.
std::string unknown_command_text(std::string_view name);

namespace detail {
struct CommandPools;
}

// Threads of each blocking pool. Store bodies run on one pool and serialise on
// the store lock there; the bodies that wait on the server (the state and own
// kinds) run on the other, in parallel, so a server that never answers holds
// only their threads and never a store command's.
inline constexpr std::size_t kDefaultPoolThreads = 8;

// The dispatcher of one program run. `shell` is the application handle
// (windows, events, restart); null when running headless.
class CommandLayer {
 public:
  // `pool_threads` is the size of each of the two pools.
  explicit CommandLayer(state::AppState& state, state::AppShell* shell = nullptr,
                        std::size_t pool_threads = kDefaultPoolThreads);
  // Waits for the bodies still running on the pools.
  ~CommandLayer();
  CommandLayer(const CommandLayer&) = delete;
  CommandLayer& operator=(const CommandLayer&) = delete;

  // False when `name` is no command (nothing is answered then). Otherwise the
  // call is answered exactly once through `respond`, now or later.
  bool invoke(std::string_view name, const json::Value& args, ProgressSink progress, Responder respond);
  // The same call, waiting for its answer; an unknown name answers unknown_command_text.
  Answer call(std::string_view name, const json::Value& args, ProgressSink progress = {});

  // The long commands (the ones that report progress) on the serial lane,
  // running or waiting their turn.
  std::size_t long_commands_pending();
  // Blocks until the serial lane has run every body handed to it before this
  // call; calls made later are not waited for.
  void wait_for_serial_backlog();

 private:
  state::AppState& state_;
  state::AppShell* shell_;
  std::unique_ptr<detail::CommandPools> pools_;
};

// Headless dispatch for tests and tools: a call on a shared pool without an
// application handle, waiting for its answer.
Answer dispatch(state::AppState& state, std::string_view name, const json::Value& args, ProgressSink progress = {});

}  // namespace th::commands
