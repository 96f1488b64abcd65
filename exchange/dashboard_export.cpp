// The dashboard export command: the report data of a period rendered as PDF or XLSX and written to the chosen file.
#include <algorithm>

#include "exchange/dashboard.hpp"
#include "exchange/detail/chosen_file.hpp"
#include "exchange/export.hpp"
#include "exchange/report_export.hpp"
#include "state/messages.hpp"
#include "store/user_settings.hpp"
#include "store/work_folders.hpp"

namespace th::exchange {
namespace {

const std::string_view kDashboardFormats[] = {"pdf", "xlsx"};

// The PDF's bytes go to the file a megabyte at a time.
constexpr std::size_t kPdfPiece = 1 << 20;

}  // namespace

Result<std::string> export_dashboard(store::Connection& db, const records::Config& config,
                                     const std::filesystem::path& data_dir, const DashboardRequest& request,
                                     const store::WriteFault& fault, const records::ProgressReporter& progress) {
  const ReportRequest& report = request.report;
  const records::Zone zone = records::parse_timezone(TH_TRY(viewer_timezone(db, config)));

  records::report(progress, records::steps::reading);
  const std::optional<CustomDates> dates = custom_dates(report.start_date, report.end_date);
  const ReportScope scope{
      .user_id = report.user_id, .zone = zone, .preset = report.preset, .dates = dates, .filters = report.filters};
  const bool any = TH_TRY(has_report_rows(db, scope));
  auto settings = store::load_user_settings(db, report.user_id);
  if (!settings) return fail(std::move(settings).error());
  if (!any) return fail_text(state::tr("error.no_entries_period"));
  if (std::find(std::begin(kDashboardFormats), std::end(kDashboardFormats), request.format) ==
      std::end(kDashboardFormats)) {
    return fail_text(state::tr_args("error.unknown_report_format", {{"other", request.format}}));
  }

  // The figures are gathered as the rows come; the detail lines, when the
  // workbook shows them, are read again and written as they come.
  const bool xlsx = request.format == "xlsx";
  const bool details = xlsx && section_selected(request.sections, "table_detail");
  ReportDataBuilder builder(zone, report.grouping, settings->week_start, ReportDataBuilder::Details::drop);
  const std::uint64_t rows =
      TH_TRY(for_each_placed_report_row(db, scope, [&](const records::ReportRow& row, std::int64_t rowid) -> Status {
        builder.add_placed(row, rowid);
        return {};
      }));
  const ReportData data = std::move(builder).finish();
  // Only the aggregation's week and grouping rules are read for the detail lines.
  const ReportDataBuilder lines(zone, report.grouping, settings->week_start, ReportDataBuilder::Details::drop);
  const DetailWalk walk = [&](const DetailVisitor& visit) -> Status {
    if (!details) return {};
    auto walked = for_each_report_row(db, scope, [&](const records::ReportRow& row) -> Status {
      std::optional<ReportDetail> line = lines.detail(row);
      return line ? visit(*line) : Status{};
    });
    if (!walked) return fail(std::move(walked).error());
    return {};
  };

  records::report(progress, records::steps::writing);
  // Its unfinished file is noted, so that the next start removes what a kill left beside the target.
  const std::filesystem::path note = data_dir / store::kUnfinishedWriteNote;
  const store::ReplaceOptions target = store::user_document_noted(note);
  Status written;
  std::uint64_t cells_cut = 0;
  if (xlsx) {
    written = store::replace_file_with(
        request.path,
        [&](int, const std::filesystem::path& temporary) {
          return write_dashboard_xlsx(temporary, data, request.metric, request.sections, walk, &cells_cut);
        },
        fault, target);
  } else {
    // Its tables run to a page per few dozen groups, hundreds of pages for a
    // store used for years: each page goes to the file once it is full.
    written = store::replace_file_with(
        request.path,
        [&](int fd, const std::filesystem::path&) -> Status {
          std::string pending;
          const auto sink = [&](std::string_view bytes) -> Status {
            pending.append(bytes);
            if (pending.size() < kPdfPiece) return {};
            Status out = store::write_all(fd, pending);
            pending.clear();
            return out;
          };
          const std::string title = state::tr("report.title");
          std::unique_ptr<PdfCanvas> canvas = new_pdf_stream(title, sink);
          TH_TRY_VOID(draw_dashboard_pdf(*canvas, title, data, request.metric, request.sections));
          return store::write_all(fd, pending);
        },
        fault, target);
  }
  if (!written) return fail_text(detail::chosen_file_failure(written.error()));
  records::report(progress, records::steps::finishing);
  // As the entries workbook answers: the count alone unless a text was cut.
  return written_rows_answer(rows, cells_cut);
}

}  // namespace th::exchange
