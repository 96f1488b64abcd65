// Report benchmark: a year's report data and its CSV and PDF exports beside raw SQLite doing the same reading.
//
//   report_bench [--rows N]   (default 100000)
//
// Each output's size and FNV-1a digest are printed too, so a change meant to
// be faster can be checked to give the same bytes.
//
// Fills a fresh store with N finished entries over 2024 (clients, projects,
// tags, billable and not), then times report_data for "this_year" beside one
// raw SQL aggregate of the same rows (totals by day and by client), and the
// CSV export of the year beside `sqlite3 -csv` writing the same rows to a
// file, the entries PDF of the year beside that CSV export, and the
// dashboard as PDF and XLSX beside report_data. Prints each
// time and the ratios; the best of a few runs counts.
//
// Then fills a second store of N entries over nine years and many groups
// (see fill_report_groups) and runs report_data over all of it, grouped by
// day as the Reports tab asks, in a process of its own: its time, the size of
// its answer and its peak resident memory.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "bench/bench_support.hpp"
#include "bench/child_peak.hpp"
#include "bench/report_fill.hpp"
#include "bench/under_store.hpp"
#include "exchange/report_export.hpp"
#include "records/time/time.hpp"
#include "state/app_state.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"

namespace {

using namespace th::bench;

namespace fs = std::filesystem;

constexpr int kRepeats = 3;
constexpr const char* kUser = kReportUser;

// A shell-safe single-quoted text.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The raw reading of the same rows: totals by day and by client in one pass each.
void raw_aggregate(sqlite3* db) {
  const char* queries[] = {
      "SELECT substr(start_time, 1, 10), SUM(strftime('%s', end_time) - strftime('%s', start_time)), COUNT(*) FROM "
      "time_entries WHERE user_id = 'bench-user' AND deleted_at IS NULL AND start_time >= '2024-01-01T00:00:00+00:00' "
      "AND start_time < '2025-01-01T00:00:00+00:00' GROUP BY 1",
      "SELECT c.name, SUM(strftime('%s', e.end_time) - strftime('%s', e.start_time)), COUNT(*) FROM time_entries e "
      "LEFT JOIN clients c ON c.id = e.client_ref_id WHERE e.user_id = 'bench-user' AND e.deleted_at IS NULL AND "
      "e.start_time >= '2024-01-01T00:00:00+00:00' AND e.start_time < '2025-01-01T00:00:00+00:00' GROUP BY 1",
  };
  for (const char* sql : queries) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    while (sqlite3_step(s) == SQLITE_ROW) {
    }
    sqlite3_finalize(s);
  }
}

// FNV-1a, 64 bits: enough to tell two outputs apart.
std::string digest(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

std::string file_digest(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "?";
  std::string bytes;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
  std::fclose(file);
  return digest(bytes);
}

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

// The child's part: report_data over the many-group store in `dir`; prints its seconds and the answer's bytes.
int report_over_groups(const fs::path& dir) {
  th::records::FixedClock clock(th::records::parse_rfc3339(kGroupsNow).value());
  auto state = open_state(dir, clock);
  th::exchange::ReportRequest request;
  request.user_id = kUser;
  request.preset = "all";
  request.grouping = "day";
  std::size_t bytes = 0;
  const double seconds = seconds_of([&] {
    auto answer = under_store(*state, [&](th::store::Connection& db, const th::records::Config& config) {
      return th::exchange::report_data(db, config, request);
    });
    if (!answer) die("report_data: " + answer.error().text());
    bytes = answer->size();
  });
  std::printf("%s %zu\n", number(seconds, 4).c_str(), bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  th::bench::program_name = "report_bench";
  if (argc == 3 && std::string_view(argv[1]) == "--groups-report") return report_over_groups(argv[2]);
  const long long rows = th::bench::rows_argument(argc, argv, 100000, 1);

  std::string pattern = (fs::temp_directory_path() / "tallyhour_report_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  const fs::path dir = pattern;
  const fs::path db_path = dir / "tallyhour.db";
  th::records::FixedClock clock(th::records::parse_rfc3339("2024-12-31T12:00:00Z").value());

  auto opened = th::store::open_database(db_path);
  if (!opened) die("open: " + opened.error().text());
  opened->set_clock(clock);
  auto state = std::make_unique<th::state::AppState>(std::move(*opened));
  state->data_dir = dir;
  state->config_path = dir / "config.json";
  state->db_path = db_path;
  {
    auto db = state->db.lock();
    fill_report_year(*db, rows);
  }

  th::exchange::ReportRequest report;
  report.user_id = kUser;
  report.preset = "this_year";
  report.grouping = "month";
  std::string report_answer;
  const double ours_report = best_of(kRepeats, [&] {
    auto answer = under_store(*state, [&](th::store::Connection& db, const th::records::Config& config) {
      return th::exchange::report_data(db, config, report);
    });
    if (!answer) die("report_data: " + answer.error().text());
    report_answer = std::move(*answer);
  });
  const std::size_t report_bytes = report_answer.size();
  const std::string report_digest = digest(report_answer);
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("raw open");
  const double raw_report = best_of(kRepeats, [&] { raw_aggregate(raw); });
  sqlite3_close(raw);

  th::exchange::ExportRequest csv;
  csv.user_id = kUser;
  csv.format = "csv";
  csv.preset = "this_year";
  csv.path = (dir / "ours.csv").string();
  const double ours_csv = best_of(kRepeats, [&] {
    auto answer = under_store(*state, [&](th::store::Connection& db, const th::records::Config& config) {
      return th::exchange::export_report(db, config, state->data_dir, csv);
    });
    if (!answer) die("export_report: " + answer.error().text());
  });
  const std::string sqlite_command =
      "sqlite3 -csv " + quoted(db_path.string()) +
      " \"SELECT u.full_name, u.email, c.name, p.name, e.task, e.description, e.is_billable, e.start_time, e.end_time "
      "FROM time_entries e LEFT JOIN local_users u ON u.id = e.user_id LEFT JOIN clients c ON c.id = "
      "e.client_ref_id LEFT JOIN projects p ON p.id = e.project_id WHERE e.user_id = 'bench-user' AND e.deleted_at "
      "IS NULL AND e.start_time >= '2024-01-01T00:00:00+00:00' AND e.start_time < '2025-01-01T00:00:00+00:00' ORDER "
      "BY e.start_time DESC\" > " +
      quoted((dir / "sqlite.csv").string());
  const double sqlite_csv = best_of(kRepeats, [&] {
    if (std::system(sqlite_command.c_str()) != 0) die("sqlite3 -csv failed (is the sqlite3 program installed?)");
  });
  th::exchange::ExportRequest pdf = csv;
  pdf.format = "pdf";
  pdf.path = (dir / "ours.pdf").string();
  const double ours_pdf = best_of(kRepeats, [&] {
    auto answer = under_store(*state, [&](th::store::Connection& db, const th::records::Config& config) {
      return th::exchange::export_report(db, config, state->data_dir, pdf);
    });
    if (!answer) die("export_report pdf: " + answer.error().text());
  });
  // The dashboard of the same year, every section, in both formats.
  th::exchange::DashboardRequest dashboard;
  dashboard.report = report;
  dashboard.metric = "hours";
  double dashboard_time[2] = {0, 0};
  const char* dashboard_formats[2] = {"pdf", "xlsx"};
  for (int f = 0; f < 2; ++f) {
    dashboard.format = dashboard_formats[f];
    dashboard.path = (dir / (std::string("dashboard.") + dashboard_formats[f])).string();
    dashboard_time[f] = best_of(kRepeats, [&] {
      auto answer = under_store(*state, [&](th::store::Connection& db, const th::records::Config& config) {
        return th::exchange::export_dashboard(db, config, state->data_dir, dashboard);
      });
      if (!answer) die(std::string("export_dashboard ") + dashboard_formats[f] + ": " + answer.error().text());
    });
  }
  std::error_code ignored;
  const auto ours_size = fs::file_size(dir / "ours.csv", ignored);
  const auto sqlite_size = fs::file_size(dir / "sqlite.csv", ignored);
  const auto pdf_size = fs::file_size(dir / "ours.pdf", ignored);

  std::printf("rows: %s\n", integer(rows).c_str());
  std::printf("report_data this_year:   %s s (%s bytes of JSON, digest %s)\n", number(ours_report, 4).c_str(),
              integer(static_cast<long long>(report_bytes)).c_str(), report_digest.c_str());
  std::printf("raw SQL aggregate:       %s s\n", number(raw_report, 4).c_str());
  std::printf("CSV export this_year:    %s s (%s bytes, digest %s)\n", number(ours_csv, 4).c_str(),
              integer(static_cast<long long>(ours_size)).c_str(), file_digest(dir / "ours.csv").c_str());
  std::printf("sqlite3 -csv same rows:  %s s (%s bytes)\n", number(sqlite_csv, 4).c_str(),
              integer(static_cast<long long>(sqlite_size)).c_str());
  std::printf("PDF export this_year:    %s s (%s bytes)\n", number(ours_pdf, 4).c_str(),
              integer(static_cast<long long>(pdf_size)).c_str());
  for (int f = 0; f < 2; ++f) {
    const auto size = fs::file_size(dir / (std::string("dashboard.") + dashboard_formats[f]), ignored);
    std::printf("dashboard %-4s this_year: %s s (%s bytes)\n", dashboard_formats[f],
                number(dashboard_time[f], 4).c_str(), integer(static_cast<long long>(size)).c_str());
  }
  target_line("report_data / raw SQL aggregate", ours_report / raw_report, Goal::at_most, 1.5);
  target_line("CSV export / sqlite3 -csv", ours_csv / sqlite_csv, Goal::at_most, 1.3);
  target_line("PDF export / CSV export", ours_pdf / ours_csv, Goal::at_most, 3);
  for (int f = 0; f < 2; ++f) {
    target_line(std::string("dashboard ") + dashboard_formats[f] + " / report_data", dashboard_time[f] / ours_report,
                Goal::at_most, 2);
  }

  state.reset();
  fs::remove_all(dir, ignored);

  // The many-group store, in a fresh folder.
  pattern = (fs::temp_directory_path() / "tallyhour_report_bench_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
  const fs::path groups_dir = pattern;
  {
    th::records::FixedClock groups_clock(th::records::parse_rfc3339(kGroupsNow).value());
    auto groups = open_state(groups_dir, groups_clock);
    auto db = groups->db.lock();
    fill_report_groups(*db, rows);
  }
  const ChildRun run = run_self({"--groups-report", groups_dir.string()}, "report_data over many groups");
  double groups_seconds = 0;
  unsigned long long groups_bytes = 0;
  if (std::sscanf(run.output.c_str(), "%lf %llu", &groups_seconds, &groups_bytes) != 2)
    die("report_data over many groups");
  std::printf("report_data all, many groups: %s s (%s bytes of JSON)\n", number(groups_seconds, 4).c_str(),
              integer(static_cast<long long>(groups_bytes)).c_str());
  target_line("peak RSS of report_data at " + integer(rows) + " rows", run.peak_mb, Goal::at_most, 300, " MB", 0);
  fs::remove_all(groups_dir, ignored);
  return 0;
}
