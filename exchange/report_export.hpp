// The reports of a period and its export files, as the commands ask for them.
//
// The command layer reads the call's arguments into these requests and hands
// in the store (its lock held) and a copy of the configuration; a body answers
// the JSON text of its result or the error the command layer turns into the
// user's text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/report.hpp"
#include "records/config.hpp"
#include "records/task_progress.hpp"
#include "records/time/periods.hpp"
#include "store/atomic_file.hpp"
#include "store/database.hpp"

namespace th::exchange {

// report_data's detail lines come a page at a time: one line per counted row
// would make the answer grow with the store (some 420 bytes of JSON a row).
inline constexpr std::uint64_t kDefaultDetailLines = 500;
inline constexpr std::uint64_t kMostDetailLines = 5000;

struct ReportRequest {
  std::string user_id;
  std::string preset;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  ReportFilters filters;
  std::string grouping;  // report_data only
  // report_data only: the detail lines from this one on (newest first), at
  // most this many (capped at kMostDetailLines); the figures count every row.
  std::uint64_t detail_offset = 0;
  std::uint64_t detail_limit = kDefaultDetailLines;
};

struct ExportRequest {
  std::string user_id;
  std::string format;  // "csv", "toggl_csv" or "" (the same file), "xlsx", "pdf"
  std::string preset;
  std::string path;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::vector<std::string>> columns;  // none: the configured export_columns
  ReportFilters filters;
};

// The entries file in the Toggl layout: the user's whole period, no filters.
struct TogglCsvRequest {
  std::string user_id;
  std::string preset;
  std::string path;
};

struct DashboardRequest {
  ReportRequest report;  // with the grouping
  std::string format;    // "pdf" or "xlsx", exact
  std::string path;
  std::string metric;                 // "payment" for payment bars, else hours
  std::vector<std::string> sections;  // empty: every section
};

// --- bodies ---

// The rows and the report data of a period, dated in the viewer's zone.
Result<std::string> report_rows(store::Connection& db, const records::Config& config, const ReportRequest& request);
Result<std::string> report_data(store::Connection& db, const records::Config& config, const ReportRequest& request);
// The period's label for an export's file name, in the user's zone.
Result<std::string> export_period_suffix(store::Connection& db, const std::string& user_id, const std::string& preset,
                                         const std::optional<std::string>& start_date,
                                         const std::optional<std::string>& end_date);

// Answers the number of rows loaded, rows the writer left out included. The
// file is written through a temporary beside it and renamed over it, so a
// failure leaves no partial file and any old one as it was. `fault` is the
// test seam of that write. The three exports tell `progress` their steps:
// reading, writing, finishing. Of `config` they read the viewer, the CSV's
// byte-order mark and the stored columns; `data_dir` holds the note of
// unfinished writes. The store lock is held throughout, so the file shows one
// state of the store.
Result<std::string> export_report(store::Connection& db, const records::Config& config,
                                  const std::filesystem::path& data_dir, const ExportRequest& request,
                                  const store::WriteFault& fault = {}, const records::ProgressReporter& progress = {});
// Answers the number of rows loaded. An empty period is reported before the
// format is looked at; the file is written as export_report writes its own.
Result<std::string> export_dashboard(store::Connection& db, const records::Config& config,
                                     const std::filesystem::path& data_dir, const DashboardRequest& request,
                                     const store::WriteFault& fault = {},
                                     const records::ProgressReporter& progress = {});
// export_report of the CSV format for the request.
Result<std::string> export_toggl_csv(store::Connection& db, const records::Config& config,
                                     const std::filesystem::path& data_dir, const TogglCsvRequest& request,
                                     const records::ProgressReporter& progress = {});

}  // namespace th::exchange
