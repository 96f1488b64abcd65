// Export benchmark: time and peak memory of each of the five exports and of the report data over a big store.
//
//   export_bench [--rows N]   (default 100000)
//
// Fills a fresh store with N finished entries over nine years and many
// groups (see fill_report_groups), then runs each export of the period "all"
// (entries CSV, XLSX and PDF, the dashboard as PDF and XLSX, every section)
// and the report data the Reports tab asks for (grouping by day), each in a
// process of its own, started afresh from this program, so its peak resident
// memory is the work's alone: the opened store and the work, nothing of the
// filling. Prints each time, peak and size, a target line per peak, and the
// PDF / CSV time ratio. The restore of a backup has a bench of its own
// (restore_bench).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/child_peak.hpp"
#include "bench/report_fill.hpp"
#include "bench/under_store.hpp"
#include "exchange/backup/backup.hpp"
#include "exchange/report_export.hpp"
#include "records/time/time.hpp"
#include "state/app_state.hpp"
#include "store/database.hpp"

namespace {

using namespace th::bench;
namespace fs = std::filesystem;

constexpr double kPeakTargetMb = 300;
constexpr double kPdfOverCsvTarget = 3;
constexpr const char* kNow = kGroupsNow;
constexpr const char* kPreset = "all";

struct Export {
  const char* name;  // as the target lines call it
  const char* kind;  // "entries", "dashboard" or "report" (the answer goes to `file`)
  const char* format;
  const char* file;
};
constexpr Export kExports[] = {
    {"entries CSV", "entries", "csv", "entries.csv"},          {"entries XLSX", "entries", "xlsx", "entries.xlsx"},
    {"entries PDF", "entries", "pdf", "entries.pdf"},          {"dashboard PDF", "dashboard", "pdf", "dashboard.pdf"},
    {"dashboard XLSX", "dashboard", "xlsx", "dashboard.xlsx"}, {"report_data", "report", "", "report.json"},
};

std::unique_ptr<th::state::AppState> open_state(const fs::path& dir, th::records::FixedClock& clock) {
  auto opened = th::store::open_database(dir / "tallyhour.db");
  if (!opened) die("open: " + opened.error().text());
  opened->set_clock(clock);
  auto state = std::make_unique<th::state::AppState>(std::move(*opened));
  state->data_dir = dir;
  state->config_path = dir / "config.json";
  state->db_path = dir / "tallyhour.db";
  return state;
}

// The child's part: one export of the year into `dir`, its seconds on standard output.
int run_one(const Export& e, const fs::path& dir) {
  th::records::FixedClock clock(th::records::parse_rfc3339(kNow).value());
  auto state = open_state(dir, clock);
  const std::string path = (dir / e.file).string();
  const double seconds = seconds_of([&] {
    if (std::strcmp(e.kind, "entries") == 0) {
      th::exchange::ExportRequest request;
      request.user_id = kReportUser;
      request.format = e.format;
      request.preset = kPreset;
      request.path = path;
      auto answer = under_store(*state, [&](th::store::Connection& db, const th::records::Config& config) {
        return th::exchange::export_report(db, config, state->data_dir, request);
      });
      if (!answer) die(std::string(e.name) + ": " + answer.error().text());
    } else if (std::strcmp(e.kind, "report") == 0) {
      // As the Reports tab asks: the period's figures by day, the detail lines left to their own pages.
      th::exchange::ReportRequest request;
      request.user_id = kReportUser;
      request.preset = kPreset;
      request.grouping = "day";
      auto answer = under_store(*state, [&](th::store::Connection& db, const th::records::Config& config) {
        return th::exchange::report_data(db, config, request);
      });
      if (!answer) die(std::string(e.name) + ": " + answer.error().text());
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr || std::fwrite(answer->data(), 1, answer->size(), file) != answer->size()) die("report.json");
      std::fclose(file);
    } else {
      th::exchange::DashboardRequest request;
      request.report.user_id = kReportUser;
      request.report.preset = kPreset;
      request.report.grouping = "day";
      request.format = e.format;
      request.path = path;
      request.metric = "hours";
      auto answer = under_store(*state, [&](th::store::Connection& db, const th::records::Config& config) {
        return th::exchange::export_dashboard(db, config, state->data_dir, request);
      });
      if (!answer) die(std::string(e.name) + ": " + answer.error().text());
    }
  });
  std::printf("%s\n", number(seconds, 4).c_str());
  return 0;
}

struct Measured {
  double seconds = 0;
  double peak_mb = 0;
  std::uintmax_t bytes = 0;
};

// Runs this program again for one export and reads its time and its peak resident memory.
Measured measure(std::size_t index, const fs::path& dir) {
  const ChildRun run = run_self({"--one", std::to_string(index), dir.string()}, kExports[index].name);
  Measured m;
  m.seconds = std::strtod(run.output.c_str(), nullptr);
  m.peak_mb = run.peak_mb;
  std::error_code ignored;
  m.bytes = fs::file_size(dir / kExports[index].file, ignored);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  th::bench::program_name = "export_bench";
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0) {
    const std::size_t index = std::strtoul(argv[2], nullptr, 10);
    if (index >= std::size(kExports)) die("no such export");
    return run_one(kExports[index], argv[3]);
  }
  const long long rows = th::bench::rows_argument(argc, argv, 100000, 1);

  std::string pattern = (fs::temp_directory_path() / "tallyhour_export_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  const fs::path dir = pattern;
  {
    th::records::FixedClock clock(th::records::parse_rfc3339(kNow).value());
    auto state = open_state(dir, clock);
    auto db = state->db.lock();
    fill_report_groups(*db, rows);
  }

  std::printf("rows: %s\n", integer(rows).c_str());
  std::vector<Measured> figures;
  for (std::size_t i = 0; i < std::size(kExports); ++i) {
    figures.push_back(measure(i, dir));
    std::printf("%-15s %s s, peak RSS %s MB, %s bytes\n", kExports[i].name, number(figures[i].seconds, 3).c_str(),
                number(figures[i].peak_mb, 0).c_str(), integer(static_cast<long long>(figures[i].bytes)).c_str());
    std::fflush(stdout);
  }
  for (std::size_t i = 0; i < std::size(kExports); ++i) {
    target_line("peak RSS of " + std::string(kExports[i].name) + " at " + integer(rows) + " rows", figures[i].peak_mb,
                Goal::at_most, kPeakTargetMb, " MB", 0);
  }
  target_line("PDF export / CSV export", figures[2].seconds / figures[0].seconds, Goal::at_most, kPdfOverCsvTarget);

  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
