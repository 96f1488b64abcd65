// Start-up benchmark: the real tallyhour from process start to its first settled screen, and the
// memory of its processes at that moment, beside a bare WebKitGTK window of the same size.
//
//   startup_bench [--rows N] [--rounds R] [--program PATH]   (defaults 100000, 5, the built tallyhour)
//
// Runs everything on a private Xvfb display and a private session bus with an unlocked keyring of
// its own (in a home of its own), in a private network namespace when the system allows one (the
// program's single-instance port then cannot meet another copy running on this machine). Each
// round starts, in turn: the bare window (startup_bare_window), tallyhour on a fresh data folder
// (it shows the first-run wizard) and tallyhour on a folder filled through the store API with N
// entries of one signed-in account (it shows the timer view with this week's entries). The page reports its first settled screen once
// painted (TALLYHOUR_REPORT_FIRST_SCREEN=1 makes the program print "first-screen <name>"); the
// time runs from just before the spawn to that line. PSS is the sum of /proc/<pid>/smaps_rollup
// over the started process and all its descendants (the WebKit processes) at that line. One
// warm-up round is not counted (it fills the caches a user's home keeps between starts); the
// medians of the others are printed with the medians of each round's ratios.
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/startup_fill.hpp"
#include "bench/startup_session.hpp"

extern char** environ;

namespace {

using namespace th::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kStartupTarget = 1.3;
constexpr double kMemoryTarget = 1.2;
constexpr auto kScreenTimeout = 90s;

struct Arguments {
  long long rows = 100000;
  int rounds = 5;
  fs::path program = TH_TALLYHOUR;  // another build of the program, to compare before and after a change
};

long long whole_number(std::string_view text, long long minimum, const char* what) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < minimum) {
    die(std::string(what) + " needs a whole number of at least " + integer(minimum));
  }
  return value;
}

Arguments read_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      arguments.rows = whole_number(argv[++i], 1, "--rows");
    } else if (arg == "--rounds" && i + 1 < argc) {
      arguments.rounds = static_cast<int>(whole_number(argv[++i], 1, "--rounds"));
    } else if (arg == "--program" && i + 1 < argc) {
      arguments.program = fs::absolute(argv[++i]);
    } else {
      die("usage: startup_bench [--rows N] [--rounds R] [--program PATH]");
    }
  }
  return arguments;
}

// --- one measured start ---

enum class Kind { bare, fresh, filled };

struct Sample {
  double seconds = 0;
  long long pss_kib = 0;
  std::vector<std::pair<std::string, long long>> processes;  // name, PSS KiB
};

struct Setup {
  fs::path work;
  fs::path program;
  fs::path bare_window;
  fs::path filled_template;
  Services services;
};

std::vector<std::string> environment_for(const Setup& setup, const fs::path& home) {
  static constexpr std::string_view kReplaced[] = {"HOME=",
                                                   "DISPLAY=",
                                                   "WAYLAND_DISPLAY=",
                                                   "DBUS_SESSION_BUS_ADDRESS=",
                                                   "XDG_DATA_HOME=",
                                                   "XDG_CONFIG_HOME=",
                                                   "XDG_CACHE_HOME=",
                                                   "XDG_STATE_HOME=",
                                                   "TALLYHOUR_REPORT_FIRST_SCREEN="};
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    if (std::none_of(std::begin(kReplaced), std::end(kReplaced),
                     [&](std::string_view key) { return text.starts_with(key); })) {
      env.emplace_back(text);
    }
  }
  for (const char* folder : {".local/share", ".config", ".cache", ".local/state"})
    fs::create_directories(home / folder);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
  env.push_back("DISPLAY=" + setup.services.display);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + setup.services.bus_address);
  env.push_back("TALLYHOUR_REPORT_FIRST_SCREEN=1");
  return env;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::bare: return "bare";
    case Kind::fresh: return "fresh";
    case Kind::filled: return "filled";
  }
  return "?";
}

const char* expected_screen(Kind kind) {
  switch (kind) {
    case Kind::bare: return "bare";
    case Kind::fresh: return "wizard";
    case Kind::filled: return "timer";
  }
  return "?";
}

std::string tail_of(const fs::path& log) {
  const std::string text = read_file(log);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// One start of `kind` in a folder of its own, ended once measured.
Sample measure(const Setup& setup, Kind kind, int round) {
  const fs::path folder = setup.work / ("round-" + integer(round)) / kind_name(kind);
  fs::create_directories(folder / "bin");
  fs::path program = setup.bare_window;
  if (kind != Kind::bare) {
    // The program keeps its data beside itself: a copy per start, with the filled files beside it.
    program = folder / "bin" / "tallyhour";
    std::error_code linked;
    fs::create_hard_link(setup.program, program, linked);  // the program reads its folder from the link's path
    if (linked) fs::copy_file(setup.program, program);
    if (kind == Kind::filled) {
      for (const auto& file : fs::directory_iterator(setup.filled_template)) {
        if (file.is_regular_file() && file.path().filename() != "tallyhour") {
          fs::copy_file(file.path(), folder / "bin" / file.path().filename());
        }
      }
    }
  }
  // The home (caches of GL shaders, fonts and WebKit) is one per kind for the whole run, as a
  // user's is across starts; the warm-up round fills it.
  const std::vector<std::string> env = environment_for(setup, setup.work / "homes" / kind_name(kind));
  const fs::path log = folder / "stderr.log";

  const auto started = Clock::now();
  Child child = spawn({program.string()}, env, log, true);
  LineReader reader(child.output);
  const auto deadline = started + kScreenTimeout;
  std::optional<std::string> screen;
  while (auto line = reader.next(deadline)) {
    if (line->starts_with("first-screen ")) {
      screen = line->substr(13);
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  Sample sample;
  sample.seconds = seconds;
  const std::vector<pid_t> tree = process_tree(child.pid);
  for (pid_t pid : tree) {
    const long long kib = pss_kib(pid);
    sample.pss_kib += kib;
    sample.processes.emplace_back(process_name(pid), kib);
  }
  stop_tree(child.pid, tree);
  ::close(child.output);
  if (!screen)
    die(std::string(kind_name(kind)) + ": no first screen within the time-out; its standard error:\n" + tail_of(log));
  if (*screen != expected_screen(kind)) {
    die(std::string(kind_name(kind)) + ": the first screen was \"" + *screen + "\", not \"" + expected_screen(kind) +
        "\"");
  }
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
  double seconds = 0;
  double pss_mib = 0;
  double fastest = 0;
  double slowest = 0;
};

Figures figures_of(const std::vector<Sample>& samples) {
  std::vector<double> seconds, pss;
  for (const Sample& s : samples) {
    seconds.push_back(s.seconds);
    pss.push_back(static_cast<double>(s.pss_kib) / 1024.0);
  }
  return {median(seconds), median(pss), *std::min_element(seconds.begin(), seconds.end()),
          *std::max_element(seconds.begin(), seconds.end())};
}

void print_processes(const char* what, const Sample& sample) {
  std::printf("  %-18s", what);
  for (const auto& [name, kib] : sample.processes)
    std::printf(" %s %s MiB;", name.c_str(), number(static_cast<double>(kib) / 1024.0, 1).c_str());
  std::printf("\n");
}

// The ratios are the medians of each round's own ratios: the program and the bare window of a
// round start seconds apart, so a change in the machine's load or in what other processes share
// of the libraries (which moves PSS) touches both alike.
void print_ratios(const std::string& what, const std::vector<Sample>& program, const std::vector<Sample>& bare) {
  std::vector<double> startup, memory;
  for (std::size_t i = 0; i < program.size() && i < bare.size(); ++i) {
    startup.push_back(program[i].seconds / bare[i].seconds);
    memory.push_back(static_cast<double>(program[i].pss_kib) / static_cast<double>(std::max(bare[i].pss_kib, 1LL)));
  }
  target_line(what + " start-up", median(startup), Goal::at_most, kStartupTarget);
  target_line(what + " PSS", median(memory), Goal::at_most, kMemoryTarget);
}

// The work folder and the display and bus started here; ended at exit, also when a failure stops
// the run (die() exits without unwinding).
struct Leftovers {
  fs::path work;
  Services services;
};
Leftovers leftovers;

void clean_up() {
  stop_services(leftovers.services);
  leftovers.services = {};
  if (!leftovers.work.empty()) {
    std::error_code ignored;
    fs::remove_all(leftovers.work, ignored);
    leftovers.work.clear();
  }
}

fs::path make_work_folder() {
  std::string pattern = (fs::temp_directory_path() / "th-startup-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) die("mkdtemp failed");
  return pattern;
}

}  // namespace

int run(const Arguments& arguments);

int main(int argc, char** argv) {
  th::bench::program_name = "startup_bench";
  const Arguments arguments = read_arguments(argc, argv);
  for (const fs::path& program : {arguments.program, fs::path(TH_BARE_WINDOW)}) {
    if (::access(program.c_str(), X_OK) != 0) die("no program at " + program.string());
  }
  try {
    return run(arguments);
  } catch (const std::exception& failure) {
    die(failure.what());  // exits through clean_up
  }
}

int run(const Arguments& arguments) {
  const bool isolated = isolate_network();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  leftovers.work = make_work_folder();
  std::atexit(clean_up);
  Setup setup;
  setup.work = leftovers.work;
  setup.program = arguments.program;
  setup.bare_window = TH_BARE_WINDOW;
  setup.filled_template = setup.work / "filled";
  fs::create_directories(setup.filled_template);
  // The services first: filling signs the account in, which stores its password in the session's
  // keyring (never in the keyring of whoever runs the bench), where the filled starts find it.
  start_services(setup.work, leftovers.services);
  setup.services = leftovers.services;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", setup.services.bus_address.c_str(), 1);
  const double fill_seconds = seconds_of([&] { fill_folder(setup.filled_template, arguments.rows); });
  std::vector<Sample> bare, fresh, filled;
  constexpr Kind kKinds[] = {Kind::bare, Kind::fresh, Kind::filled};
  for (int round = 0; round <= arguments.rounds; ++round) {
    for (Kind kind : kKinds) {
      Sample sample = measure(setup, kind, round);
      if (round == 0) continue;  // the warm-up round fills the caches
      (kind == Kind::bare ? bare : kind == Kind::fresh ? fresh : filled).push_back(std::move(sample));
    }
    std::error_code ignored;
    fs::remove_all(setup.work / ("round-" + integer(round)), ignored);
  }
  clean_up();

  std::printf(
      "start-up to the first painted screen, %d rounds after one warm-up; filled folder: %s entries (filled in %s "
      "s)%s\n",
      arguments.rounds, integer(arguments.rows).c_str(), number(fill_seconds, 1).c_str(),
      isolated ? "" : "; no private network namespace: another running copy of the program may interfere");
  const Figures b = figures_of(bare), f = figures_of(fresh), l = figures_of(filled);
  for (const auto& [what, figures] :
       {std::pair{"bare window", b}, std::pair{"tallyhour, fresh", f}, std::pair{"tallyhour, filled", l}}) {
    std::printf("%-18s median %8s ms  (min %8s, max %8s)   PSS median %7s MiB\n", what,
                number(figures.seconds * 1000, 1).c_str(), number(figures.fastest * 1000, 1).c_str(),
                number(figures.slowest * 1000, 1).c_str(), number(figures.pss_mib, 1).c_str());
  }
  std::printf("processes at the first screen (last round):\n");
  print_processes("bare window", bare.back());
  print_processes("tallyhour, fresh", fresh.back());
  print_processes("tallyhour, filled", filled.back());
  print_ratios("fresh / bare", fresh, bare);
  print_ratios("filled / bare", filled, bare);
  return 0;
}
