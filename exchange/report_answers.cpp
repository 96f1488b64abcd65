// The report answers: the rows and the aggregated data of a period.
#include <algorithm>

#include "exchange/report_export.hpp"
#include "store/user_settings.hpp"

namespace th::exchange {

Result<std::string> report_rows(store::Connection& db, const records::Config& config, const ReportRequest& request) {
  const records::Zone zone = records::parse_timezone(TH_TRY(viewer_timezone(db, config)));
  const std::optional<CustomDates> dates = custom_dates(request.start_date, request.end_date);
  const ReportScope scope{
      .user_id = request.user_id, .zone = zone, .preset = request.preset, .dates = dates, .filters = request.filters};
  auto rows = load_report_entries(db, scope);
  if (!rows) return std::unexpected(std::move(rows).error());
  json::Writer writer;
  writer.begin_array();
  for (const records::ReportRow& row : *rows) write_json(writer, row);
  writer.end_array();
  return writer.take();
}

Result<std::string> report_data(store::Connection& db, const records::Config& config, const ReportRequest& request) {
  const records::Zone zone = records::parse_timezone(TH_TRY(viewer_timezone(db, config)));
  auto settings = store::load_user_settings(db, request.user_id);
  if (!settings) return fail(std::move(settings).error());
  // The rows are added up as they come, in the table's order, and never
  // held, so memory stays the same whatever the period holds. The asked page
  // of detail lines is read again newest first, up to its last line.
  const std::optional<CustomDates> dates = custom_dates(request.start_date, request.end_date);
  const ReportScope scope{
      .user_id = request.user_id, .zone = zone, .preset = request.preset, .dates = dates, .filters = request.filters};
  ReportDataBuilder builder(zone, request.grouping, settings->week_start, ReportDataBuilder::Details::drop);
  TH_TRY_VOID(for_each_placed_report_row(db, scope, [&](const records::ReportRow& row, std::int64_t rowid) -> Status {
    builder.add_placed(row, rowid);
    return {};
  }));
  const std::uint64_t first = request.detail_offset;
  const std::uint64_t end = first + std::min(request.detail_limit, kMostDetailLines);
  std::vector<ReportDetail> page;
  if (end > first) {
    std::uint64_t line = 0;
    auto walked = for_each_report_row(db, scope, [&](const records::ReportRow& row) -> Status {
      std::optional<ReportDetail> detail = builder.detail(row);
      if (!detail) return {};
      if (line++ >= first) page.push_back(std::move(*detail));
      // The page is full: the walk ends here.
      if (line >= end) return fail(Error::message("page full"));
      return {};
    });
    if (!walked && line < end) return std::unexpected(std::move(walked).error());
  }
  ReportData data = std::move(builder).finish();
  data.detailed = std::move(page);
  return report_data_to_json(data);
}

}  // namespace th::exchange
