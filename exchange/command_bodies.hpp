// The bodies of the report and export commands, and their argument decoding for the command layer.
//
// Each prepare_* function reads the call's camelCase arguments (a failure is
// the command layer's argument error) and gives back the body to run; the
// body answers the JSON text of its result or the error the command layer
// turns into the user's text.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/report.hpp"
#include "records/json.hpp"
#include "records/periods.hpp"
#include "records/task_progress.hpp"
#include "state/app_state.hpp"
#include "store/atomic_file.hpp"
#include "store/database.hpp"

namespace th::exchange {

using CommandAnswer = Result<std::string>;
using CommandBody = std::function<CommandAnswer()>;

// The command layer's period of the command arguments, in the zone of the
// user named: handed down so this module never reaches up into it.
using PeriodResolver = std::function<Result<records::Period>(
    store::Connection& db, std::string_view user_id, std::string_view preset,
    const std::optional<std::string>& start_date, const std::optional<std::string>& end_date, records::Instant now)>;

struct ReportRequest {
  std::string user_id;
  std::string preset;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  ReportFilters filters;
  std::string grouping;  // report_data only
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

struct DashboardRequest {
  ReportRequest report;  // with the grouping
  std::string format;    // "pdf" or "xlsx", exact
  std::string path;
  std::string metric;                 // "payment" for payment bars, else hours
  std::vector<std::string> sections;  // empty: every section
};

// --- bodies ---

CommandAnswer report_rows(state::AppState& state, const ReportRequest& request);
CommandAnswer report_data(state::AppState& state, const ReportRequest& request);
CommandAnswer save_report_preset(state::AppState& state, const std::string& preset);
CommandAnswer save_export_columns(state::AppState& state, const std::vector<std::string>& columns);
CommandAnswer save_export_preset(state::AppState& state, const std::string& preset);
CommandAnswer export_period_suffix(state::AppState& state, const std::string& user_id, const std::string& preset,
                                   const std::optional<std::string>& start_date,
                                   const std::optional<std::string>& end_date, const PeriodResolver& period_from_args);
// Answers the number of rows loaded, rows the writer left out included. The
// file is written through a temporary beside it and renamed over it, so a
// failure leaves no partial file and any old one as it was. `fault` is the
// test seam of that write. The three exports tell `progress` their steps:
// reading, writing, finishing.
CommandAnswer export_report(state::AppState& state, const ExportRequest& request,
                            const PeriodResolver& period_from_args, const store::WriteFault& fault = {},
                            const records::ProgressReporter& progress = {});
// Answers the number of rows loaded. An empty period is reported before the
// format is looked at; the file is written as export_report writes its own.
CommandAnswer export_dashboard(state::AppState& state, const DashboardRequest& request,
                               const store::WriteFault& fault = {}, const records::ProgressReporter& progress = {});
CommandAnswer export_toggl_csv(state::AppState& state, const std::string& user_id, const std::string& preset,
                               const std::string& path, const PeriodResolver& period_from_args,
                               const records::ProgressReporter& progress = {});

// --- argument decoding for the command table ---

using PreparedBody = Result<CommandBody>;

PreparedBody prepare_report_rows(state::AppState& state, std::string_view command, const json::Value& args);
PreparedBody prepare_report_data(state::AppState& state, std::string_view command, const json::Value& args);
PreparedBody prepare_save_report_preset(state::AppState& state, std::string_view command, const json::Value& args);
PreparedBody prepare_save_export_columns(state::AppState& state, std::string_view command, const json::Value& args);
PreparedBody prepare_save_export_preset(state::AppState& state, std::string_view command, const json::Value& args);
PreparedBody prepare_export_period_suffix(state::AppState& state, std::string_view command, const json::Value& args,
                                          PeriodResolver period_from_args);
PreparedBody prepare_export_report(state::AppState& state, std::string_view command, const json::Value& args,
                                   PeriodResolver period_from_args);
PreparedBody prepare_export_dashboard(state::AppState& state, std::string_view command, const json::Value& args);
PreparedBody prepare_export_toggl_csv(state::AppState& state, std::string_view command, const json::Value& args,
                                      PeriodResolver period_from_args);
// The same three, their bodies telling `progress` the export's steps.
PreparedBody prepare_export_report_with_progress(state::AppState& state, std::string_view command,
                                                 const json::Value& args, PeriodResolver period_from_args,
                                                 records::ProgressReporter progress);
PreparedBody prepare_export_dashboard_with_progress(state::AppState& state, std::string_view command,
                                                    const json::Value& args, records::ProgressReporter progress);
PreparedBody prepare_export_toggl_csv_with_progress(state::AppState& state, std::string_view command,
                                                    const json::Value& args, PeriodResolver period_from_args,
                                                    records::ProgressReporter progress);

}  // namespace th::exchange
