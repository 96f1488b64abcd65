// What every benchmark program shares: stopping with a message, number texts, the --rows argument, timing,
// and the lines that tell whether a figure met its target.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"

namespace th::bench {

using Clock = std::chrono::steady_clock;

// The program's name before every message; set once at the top of main.
inline std::string_view program_name = "bench";

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program_name.size()), program_name.data(), what.c_str());
  std::exit(1);
}

template <class T>
T must(Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error().text());
  return std::move(*result);
}
inline void must(Status status, const char* what) {
  if (!status) die(std::string(what) + ": " + status.error().text());
}

// Fixed-point and whole numbers written by to_chars, so no locale changes them.
inline std::string number(double value, int decimals = 0) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}
inline std::string integer(long long value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// "--rows N" and nothing else; N of at least `minimum`, `fallback` without the argument.
inline long long rows_argument(int argc, char** argv, long long fallback, long long minimum) {
  long long rows = fallback;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rows);
      if (ec != std::errc() || end != text.data() + text.size() || rows < minimum) {
        die(minimum > 0 ? "--rows needs a positive number" : "--rows needs a whole number");
      }
    } else {
      die("usage: " + std::string(program_name) + " [--rows N]");
    }
  }
  return rows;
}

// One line for a figure that has a target, saying whether it met it:
//   "<what>: <value><unit> (target <= <limit><unit>) met"   (or ">=", "not met")
// `make bench` (scripts/run-benches) gathers every "(target" line into its summary table.
enum class Goal { at_most, at_least };
inline bool target_line(std::string_view what, double value, Goal goal, double limit, std::string_view unit = "x",
                        int decimals = 2) {
  const bool met = goal == Goal::at_most ? value <= limit : value >= limit;
  const std::string line = std::string(what) + ": " + number(value, decimals) + std::string(unit) + " (target " +
                           (goal == Goal::at_most ? "<= " : ">= ") + number(limit, decimals) + std::string(unit) +
                           ") " + (met ? "met" : "not met") + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return met;
}

inline double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}
inline double best_of(int repeats, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) best = std::min(best, seconds_of(work));
  return best;
}

}  // namespace th::bench
