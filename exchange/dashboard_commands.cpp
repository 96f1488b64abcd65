// The dashboard export command: the report data of a period rendered as PDF or XLSX and written to the chosen file.
#include "exchange/command_bodies.hpp"
#include "exchange/dashboard.hpp"
#include "exchange/detail/chosen_file.hpp"
#include "state/messages.hpp"
#include "store/user_settings.hpp"

namespace th::exchange {
namespace {

// The PDF's title is fixed and not translated; the workbook has none.
constexpr std::string_view kDashboardTitle = "Tallyhour report";

Result<std::string> dashboard_pdf(const ReportData& data, std::string_view metric,
                                  const std::vector<std::string>& sections) {
  return render_dashboard_pdf(kDashboardTitle, data, metric, sections);
}

// The dashboard formats by their exact (case-sensitive) name.
struct DashboardFormat {
  std::string_view name;
  Result<std::string> (*render)(const ReportData&, std::string_view, const std::vector<std::string>&);
};
constexpr DashboardFormat kDashboardFormats[] = {
    {"pdf", dashboard_pdf},
    {"xlsx", render_dashboard_xlsx},
};

}  // namespace

Result<std::string> export_dashboard(state::AppState& state, const DashboardRequest& request,
                                     const store::WriteFault& fault, const records::ProgressReporter& progress) {
  const ReportRequest& report = request.report;
  auto zone_text = viewer_timezone(state);
  if (!zone_text) return std::unexpected(std::move(zone_text).error());
  const records::Zone zone = records::parse_timezone(*zone_text);

  // Held to the end, the writing of the file included.
  auto db = state.db.lock();
  if (db.poisoned()) return fail_text(state::poisoned_lock_text());
  records::report(progress, records::steps::reading);
  auto rows = load_report_entries(*db, report.user_id, zone, report.preset,
                                  custom_dates(report.start_date, report.end_date), report.filters);
  if (!rows) return std::unexpected(std::move(rows).error());
  auto settings = store::load_user_settings(*db, report.user_id);
  if (!settings) return fail(std::move(settings).error());
  if (rows->empty()) return fail_text(state::tr("error.no_entries_period"));

  const DashboardFormat* format = nullptr;
  for (const DashboardFormat& f : kDashboardFormats) {
    if (f.name == request.format) format = &f;
  }
  if (format == nullptr) {
    return fail_text(state::tr_args("error.unknown_report_format", {{"other", request.format}}));
  }
  records::report(progress, records::steps::writing);
  const ReportData data = build_report_data(*rows, zone, report.grouping, settings->week_start);
  auto bytes = format->render(data, request.metric, request.sections);
  if (!bytes) return fail(std::move(bytes).error());
  records::report(progress, records::steps::finishing);
  if (auto written = store::replace_file_atomically(request.path, *bytes, fault, store::kUserDocument); !written) {
    return fail_text(detail::chosen_file_failure(written.error()));
  }
  json::Writer writer;
  writer.unsigned_integer(rows->size());
  return writer.take();
}

}  // namespace th::exchange
