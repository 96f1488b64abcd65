// The report commands: the rows and the aggregated data of a period, and the reports panel's stored preset.
#include <algorithm>

#include "exchange/command_bodies.hpp"
#include "state/config_file.hpp"
#include "state/messages.hpp"
#include "store/user_settings.hpp"

namespace th::exchange {

Result<std::string> report_rows(state::AppState& state, const ReportRequest& request) {
  auto zone_text = viewer_timezone(state);
  if (!zone_text) return std::unexpected(std::move(zone_text).error());
  const records::Zone zone = records::parse_timezone(*zone_text);
  auto db = state.db.lock();
  if (db.poisoned()) return fail_text(state::poisoned_lock_text());
  auto rows = load_report_entries(*db, request.user_id, zone, request.preset,
                                  custom_dates(request.start_date, request.end_date), request.filters);
  if (!rows) return std::unexpected(std::move(rows).error());
  json::Writer writer;
  writer.begin_array();
  for (const records::ReportRow& row : *rows) write_json(writer, row);
  writer.end_array();
  return writer.take();
}

Result<std::string> report_data(state::AppState& state, const ReportRequest& request) {
  auto zone_text = viewer_timezone(state);
  if (!zone_text) return std::unexpected(std::move(zone_text).error());
  const records::Zone zone = records::parse_timezone(*zone_text);
  auto db = state.db.lock();
  if (db.poisoned()) return fail_text(state::poisoned_lock_text());
  auto settings = store::load_user_settings(*db, request.user_id);
  if (!settings) return fail(std::move(settings).error());
  // The rows are added up as they come, in the table's order, and never
  // held, so memory stays the same whatever the period holds. The asked page
  // of detail lines is read again newest first, up to its last line.
  const std::optional<CustomDates> dates = custom_dates(request.start_date, request.end_date);
  ReportDataBuilder builder(zone, request.grouping, settings->week_start, ReportDataBuilder::Details::drop);
  TH_TRY_VOID(for_each_placed_report_row(*db, request.user_id, zone, request.preset, dates, request.filters,
                                         [&](const records::ReportRow& row, std::int64_t rowid) -> Status {
                                           builder.add_placed(row, rowid);
                                           return {};
                                         }));
  const std::uint64_t first = request.detail_offset;
  const std::uint64_t end = first + std::min(request.detail_limit, kMostDetailLines);
  std::vector<ReportDetail> page;
  if (end > first) {
    std::uint64_t line = 0;
    auto walked = for_each_report_row(*db, request.user_id, zone, request.preset, dates, request.filters,
                                      [&](const records::ReportRow& row) -> Status {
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

Result<std::string> save_report_preset(state::AppState& state, const std::string& preset) {
  const state::DataPaths paths = state.paths();
  auto config = state.config.lock();
  if (config.poisoned()) return fail_text(state::poisoned_lock_text());
  // The new value stays in memory even when the file cannot be written, so
  // the next successful save writes it too.
  config->report_preset = preset;
  if (auto written = state::write_config(paths, *config); !written) {
    return fail(std::move(written).error());
  }
  return std::string("null");
}

}  // namespace th::exchange
