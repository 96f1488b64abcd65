// The report and export commands: their bodies live in the exchange module, which gets the period rule from here.
#include "commands/detail/handlers.hpp"
#include "commands/detail/kit.hpp"
#include "commands/periods.hpp"
#include "exchange/command_bodies.hpp"

namespace th::commands::detail {

Result<Body> prepare_report_rows(const Call& call) {
  return text_body(exchange::prepare_report_rows(call.state, call.name, call.args));
}
Result<Body> prepare_report_data(const Call& call) {
  return text_body(exchange::prepare_report_data(call.state, call.name, call.args));
}
Result<Body> prepare_save_report_preset(const Call& call) {
  return text_body(exchange::prepare_save_report_preset(call.state, call.name, call.args));
}
Result<Body> prepare_save_export_columns(const Call& call) {
  return text_body(exchange::prepare_save_export_columns(call.state, call.name, call.args));
}
Result<Body> prepare_save_export_preset(const Call& call) {
  return text_body(exchange::prepare_save_export_preset(call.state, call.name, call.args));
}
Result<Body> prepare_export_period_suffix(const Call& call) {
  return text_body(exchange::prepare_export_period_suffix(call.state, call.name, call.args, &period_from_args));
}
Result<Body> prepare_export_report(const Call& call) {
  return text_body(exchange::prepare_export_report_with_progress(call.state, call.name, call.args, &period_from_args,
                                                                task_progress(call)));
}
Result<Body> prepare_export_dashboard(const Call& call) {
  return text_body(exchange::prepare_export_dashboard_with_progress(call.state, call.name, call.args, task_progress(call)));
}
Result<Body> prepare_export_toggl_csv(const Call& call) {
  return text_body(exchange::prepare_export_toggl_csv_with_progress(call.state, call.name, call.args, &period_from_args,
                                                                   task_progress(call)));
}

}  // namespace th::commands::detail
