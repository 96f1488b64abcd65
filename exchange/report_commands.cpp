// The report commands: the rows and the aggregated data of a period, and the reports panel's stored preset.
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
  auto rows = load_report_entries(*db, request.user_id, zone, request.preset,
                                  custom_dates(request.start_date, request.end_date), request.filters);
  if (!rows) return std::unexpected(std::move(rows).error());
  auto settings = store::load_user_settings(*db, request.user_id);
  if (!settings) return fail(std::move(settings).error());
  return report_data_to_json(build_report_data(*rows, zone, request.grouping, settings->week_start));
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
