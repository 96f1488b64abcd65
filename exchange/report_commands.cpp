// The report commands: the rows and the aggregated data of a period, and the reports panel's stored preset.
#include "exchange/command_bodies.hpp"
#include "exchange/detail/command_support.hpp"
#include "records/json_reader.hpp"
#include "state/config_file.hpp"
#include "state/messages.hpp"
#include "store/user_settings.hpp"

namespace th::exchange {

CommandAnswer report_rows(state::AppState& state, const ReportRequest& request) {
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

CommandAnswer report_data(state::AppState& state, const ReportRequest& request) {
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

CommandAnswer save_report_preset(state::AppState& state, const std::string& preset) {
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

namespace detail {

Result<ReportRequest> read_report_request(std::string_view command, const json::Value& args, bool with_grouping) {
  ReportRequest r;
  r.user_id = TH_TRY(json::argument<std::string>(args, command, "userId"));
  r.preset = TH_TRY(json::argument<std::string>(args, command, "preset"));
  r.start_date = TH_TRY(json::argument<std::optional<std::string>>(args, command, "startDate"));
  r.end_date = TH_TRY(json::argument<std::optional<std::string>>(args, command, "endDate"));
  r.filters = TH_TRY(read_filters(command, args));
  if (with_grouping) r.grouping = TH_TRY(json::argument<std::string>(args, command, "grouping"));
  return r;
}

Result<ReportFilters> read_filters(std::string_view command, const json::Value& args) {
  using List = std::optional<std::vector<std::string>>;
  ReportFilters f;
  f.client_ids = TH_TRY(json::argument<List>(args, command, "clientIds")).value_or(std::vector<std::string>{});
  f.project_ids = TH_TRY(json::argument<List>(args, command, "projectIds")).value_or(std::vector<std::string>{});
  f.tag_ids = TH_TRY(json::argument<List>(args, command, "tagIds")).value_or(std::vector<std::string>{});
  f.member_ids = TH_TRY(json::argument<List>(args, command, "memberIds")).value_or(std::vector<std::string>{});
  return f;
}

}  // namespace detail

PreparedBody prepare_report_rows(state::AppState& state, std::string_view command, const json::Value& args) {
  ReportRequest request = TH_TRY(detail::read_report_request(command, args, false));
  return CommandBody([&state, request = std::move(request)] { return report_rows(state, request); });
}

PreparedBody prepare_report_data(state::AppState& state, std::string_view command, const json::Value& args) {
  ReportRequest request = TH_TRY(detail::read_report_request(command, args, true));
  return CommandBody([&state, request = std::move(request)] { return report_data(state, request); });
}

PreparedBody prepare_save_report_preset(state::AppState& state, std::string_view command, const json::Value& args) {
  std::string preset = TH_TRY(json::argument<std::string>(args, command, "preset"));
  return CommandBody([&state, preset = std::move(preset)] { return save_report_preset(state, preset); });
}

}  // namespace th::exchange
