// How far a long command is, for commands that have no progress record of their own.
//
// A message names the step under way (a short key the page translates) and,
// when the step knows how much it has to do, how much of it is done. A total
// of 0 means the step cannot tell: the page shows a bar that only says "busy".
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "records/json/json.hpp"

namespace th::records {

struct TaskProgress {
  std::string_view step;  // one of the step keys below
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // 0: not known
};

// Keys in field order: step, done, total.
void write_json(json::Writer& writer, const TaskProgress& progress);

// Where a body reports its steps; an empty one drops them. Called on the
// body's own thread, never while it waits for a message to be taken.
using ProgressReporter = std::function<void(const TaskProgress& progress)>;

inline void report(const ProgressReporter& reporter, std::string_view step, std::uint64_t done = 0,
                   std::uint64_t total = 0) {
  if (reporter) reporter(TaskProgress{step, done, total});
}

// The steps. The page's dictionaries hold a text for each under "progress.<key>".
namespace steps {
inline constexpr std::string_view waiting = "waiting";        // queued behind another long command
inline constexpr std::string_view reading = "reading";        // loading the entries from the store
inline constexpr std::string_view writing = "writing";        // writing the file, rows done of total
inline constexpr std::string_view snapshot = "snapshot";      // a consistent copy of the store
inline constexpr std::string_view archiving = "archiving";    // packing the archive
inline constexpr std::string_view checking = "checking";      // checking what is brought in
inline constexpr std::string_view copying = "copying";        // copying into the live store, pages done of total
inline constexpr std::string_view compacting = "compacting";  // rebuilding the store file
inline constexpr std::string_view repairing = "repairing";    // the repair ladder
inline constexpr std::string_view finishing = "finishing";    // the last writes before the answer
}  // namespace steps

}  // namespace th::records
