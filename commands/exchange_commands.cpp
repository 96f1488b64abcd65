// The report and export commands: their arguments and locks are taken here, their bodies live in the exchange module.
#include "commands/detail/handlers.hpp"
#include "commands/detail/kit.hpp"
#include "exchange/export.hpp"
#include "exchange/report_export.hpp"
#include "state/config_file.hpp"

namespace th::commands::detail {
namespace {

// The four filter lists (clientIds, projectIds, tagIds, memberIds); null or missing is empty.
Result<exchange::ReportFilters> filters_arg(const Call& call) {
  using List = std::optional<std::vector<std::string>>;
  // After this the request cannot tell a list that was left out from one sent empty. The ids are
  // passed on as sent; none is looked up here.
  exchange::ReportFilters f;
  f.client_ids = TH_TRY(arg<List>(call, "clientIds")).value_or(std::vector<std::string>{});
  f.project_ids = TH_TRY(arg<List>(call, "projectIds")).value_or(std::vector<std::string>{});
  f.tag_ids = TH_TRY(arg<List>(call, "tagIds")).value_or(std::vector<std::string>{});
  f.member_ids = TH_TRY(arg<List>(call, "memberIds")).value_or(std::vector<std::string>{});
  return f;
}

// Says at the call site whether "grouping" is read. Under `with` it is a required argument; under
// `without` a grouping the caller sends is not looked at and the request keeps its initial value.
enum class Grouping { without, with };

// userId, preset, startDate, endDate, the filters and, when asked, grouping.
Result<exchange::ReportRequest> report_request_arg(const Call& call, Grouping grouping) {
  exchange::ReportRequest r;
  r.user_id = TH_TRY(arg<std::string>(call, "userId"));
  r.preset = TH_TRY(arg<std::string>(call, "preset"));
  r.start_date = TH_TRY(arg<std::optional<std::string>>(call, "startDate"));
  r.end_date = TH_TRY(arg<std::optional<std::string>>(call, "endDate"));
  r.filters = TH_TRY(filters_arg(call));
  if (grouping == Grouping::with) r.grouping = TH_TRY(arg<std::string>(call, "grouping"));
  return r;
}

// Changes the configuration and writes config.json while its lock is held.
// The new value stays in memory when the write fails, so the next successful
// save writes it too.
template <class Change>
Answer change_config(state::AppState& state, Change&& change) {
  // The paths are captured by value as the lambda is built, so state.paths() has finished before
  // with_config is entered.
  return with_config(state, [&, paths = state.paths()](records::Config& config) {
    // The change must come first, since write_config saves the configuration as it stands at that
    // moment. The change has no way to refuse: its result is ignored and the write follows
    // regardless.
    change(config);
    return answer_result(state::write_config(paths, config));
  });
}

}  // namespace

Result<Body> prepare_report_rows(const Call& call) {
  exchange::ReportRequest request = TH_TRY(report_request_arg(call, Grouping::without));
  return Body([&state = call.state, request = std::move(request)] {
    // This form of the callback also receives the configuration. It is const here, so building a
    // report can read settings but not alter them through this reference.
    return with_store(state, [&](store::Connection& db, const records::Config& config) {
      return text_answer(exchange::report_rows(db, config, request));
    });
  });
}

Result<Body> prepare_report_data(const Call& call) {
  exchange::ReportRequest request = TH_TRY(report_request_arg(call, Grouping::with));
  // The page of detail lines: a negative offset is the first line, a limit below 0 none.
  using Count = std::optional<std::int64_t>;
  // The clamp has to come before the cast: -1 cast directly to an unsigned 64-bit value would be
  // 18446744073709551615, an offset past any list, while here it becomes 0.
  request.detail_offset =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, TH_TRY(arg<Count>(call, "detailOffset")).value_or(0)));
  // A missing limit leaves detail_limit at the request's own initial value, which is a different
  // case from a limit of 0. Sent values are floored: -1 becomes 0, 50 stays 50.
  if (const Count limit = TH_TRY(arg<Count>(call, "detailLimit"))) {
    request.detail_limit = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *limit));
  }
  return Body([&state = call.state, request = std::move(request)] {
    return with_store(state, [&](store::Connection& db, const records::Config& config) {
      return text_answer(exchange::report_data(db, config, request));
    });
  });
}

Result<Body> prepare_save_report_preset(const Call& call) {
  std::string preset = TH_TRY(arg<std::string>(call, "preset"));
  return Body([&state = call.state, preset = std::move(preset)] {
    // The text is stored without a check against known presets. It is copied, not moved, because
    // the body's captures are const.
    return change_config(state, [&](records::Config& config) { config.report_preset = preset; });
  });
}

Result<Body> prepare_save_export_columns(const Call& call) {
  auto columns = TH_TRY(arg<std::vector<std::string>>(call, "columns"));
  return Body([&state = call.state, columns = std::move(columns)] {
    // An empty list is not saved as such: [] stores the full set of keys, while a list with one
    // key stores just that key.
    return change_config(state, [&](records::Config& config) {
      // Stored as sent: unknown keys and repeats are sorted out at export time.
      config.export_columns = columns.empty() ? exchange::all_export_column_keys() : columns;
    });
  });
}

Result<Body> prepare_save_export_preset(const Call& call) {
  auto preset = TH_TRY(arg<std::string>(call, "preset"));
  return Body([&state = call.state, preset = std::move(preset)] {
    // Kept in a field apart from report_preset, so saving one choice leaves the other as it was.
    return change_config(state, [&](records::Config& config) { config.export_preset = preset; });
  });
}

Result<Body> prepare_export_period_suffix(const Call& call) {
  auto user_id = TH_TRY(arg<std::string>(call, "userId"));
  auto preset = TH_TRY(arg<std::string>(call, "preset"));
  auto start_date = TH_TRY(arg<std::optional<std::string>>(call, "startDate"));
  auto end_date = TH_TRY(arg<std::optional<std::string>>(call, "endDate"));
  // The body runs after this function has returned, so it takes the argument values with it and
  // refers only to the state.
  return Body([&state = call.state, user_id = std::move(user_id), preset = std::move(preset),
               start_date = std::move(start_date), end_date = std::move(end_date)] {
    return with_store(state, [&](store::Connection& db) {
      return text_answer(exchange::export_period_suffix(db, user_id, preset, start_date, end_date));
    });
  });
}

Result<Body> prepare_export_report(const Call& call) {
  exchange::ExportRequest r;
  r.user_id = TH_TRY(arg<std::string>(call, "userId"));
  r.format = TH_TRY(arg<std::string>(call, "format"));
  r.preset = TH_TRY(arg<std::string>(call, "preset"));
  r.path = TH_TRY(arg<std::string>(call, "path"));
  r.start_date = TH_TRY(arg<std::optional<std::string>>(call, "startDate"));
  r.end_date = TH_TRY(arg<std::optional<std::string>>(call, "endDate"));
  // Stays optional, so export_report can tell missing columns from an empty list; no default is
  // filled in here, unlike in prepare_save_export_columns.
  r.columns = TH_TRY(arg<std::optional<std::vector<std::string>>>(call, "columns"));
  r.filters = TH_TRY(filters_arg(call));
  // The progress reporter is made from the call during preparation and kept by the body, which
  // does not go back to the call when it runs.
  return Body([&state = call.state, r = std::move(r), progress = task_progress(call)] {
    // The whole export runs inside with_store, so the store stays held until the export returns,
    // progress reports included.
    return with_store(state, [&](store::Connection& db, const records::Config& config) {
      return text_answer(exchange::export_report(db, config, state.data_dir, r, {}, progress));
    });
  });
}

Result<Body> prepare_export_dashboard(const Call& call) {
  // The nested report gets the same fields report_request_arg reads with grouping, but filled one
  // by one in another order. The order decides which argument is reported when several are wrong:
  // here a bad format or path comes before a bad preset.
  exchange::DashboardRequest r;
  r.report.user_id = TH_TRY(arg<std::string>(call, "userId"));
  r.format = TH_TRY(arg<std::string>(call, "format"));
  r.path = TH_TRY(arg<std::string>(call, "path"));
  r.report.preset = TH_TRY(arg<std::string>(call, "preset"));
  r.report.start_date = TH_TRY(arg<std::optional<std::string>>(call, "startDate"));
  r.report.end_date = TH_TRY(arg<std::optional<std::string>>(call, "endDate"));
  r.report.filters = TH_TRY(filters_arg(call));
  r.report.grouping = TH_TRY(arg<std::string>(call, "grouping"));
  r.metric = TH_TRY(arg<std::string>(call, "metric"));
  // A missing list becomes an empty one, so export_dashboard sees no difference between the two.
  r.sections =
      TH_TRY(arg<std::optional<std::vector<std::string>>>(call, "sections")).value_or(std::vector<std::string>{});
  return Body([&state = call.state, r = std::move(r), progress = task_progress(call)] {
    return with_store(state, [&](store::Connection& db, const records::Config& config) {
      return text_answer(exchange::export_dashboard(db, config, state.data_dir, r, {}, progress));
    });
  });
}

Result<Body> prepare_export_toggl_csv(const Call& call) {
  // The period comes from the preset alone: start and end dates, filters and columns are not read
  // for this format, and sending them changes nothing.
  exchange::TogglCsvRequest r;
  r.user_id = TH_TRY(arg<std::string>(call, "userId"));
  r.preset = TH_TRY(arg<std::string>(call, "preset"));
  r.path = TH_TRY(arg<std::string>(call, "path"));
  return Body([&state = call.state, r = std::move(r), progress = task_progress(call)] {
    return with_store(state, [&](store::Connection& db, const records::Config& config) {
      return text_answer(exchange::export_toggl_csv(db, config, state.data_dir, r, progress));
    });
  });
}

}  // namespace th::commands::detail
