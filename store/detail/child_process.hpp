// Running an outside program (the SQLite shell) with its arguments as separate argv elements.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "records/base/error.hpp"

namespace th::store::detail {

enum class ChildStreams {
  capture,  // standard input from /dev/null, output and error read back
  inherit,  // the program's own three streams
};

struct ChildOutcome {
  bool succeeded = false;  // exited by itself with status 0
  bool timed_out = false;  // killed after the time limit
  std::string out;         // captured standard output
  std::string err;         // captured standard error
};

// Starts `program` with `arguments` (argv[1..]); no shell and no PATH search
// is involved, so no argument is ever re-read as a command. Waits for the end
// at most `limit`, then kills the child. An error only when it cannot start.
Result<ChildOutcome> run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               ChildStreams streams, std::chrono::milliseconds limit);

}  // namespace th::store::detail
