// The Toggl CSV import commands: their bodies live in the exchange module; progress goes to the call's channel.
#include "commands/detail/handlers.hpp"
#include "commands/detail/kit.hpp"
#include "exchange/import.hpp"

namespace th::commands::detail {

Result<Body> prepare_import_toggl_csv(const Call& call) {
  Body body = TH_TRY(text_body(exchange::prepare_import_toggl_csv(
      call.state, call.name, call.args,
      [sink = call.progress](const records::ImportProgress& progress) { send_progress(sink, progress); })));
  TH_TRY_VOID(channel_arg(call, "onProgress"));
  return body;
}

Result<Body> prepare_import_csv_users(const Call& call) {
  return text_body(exchange::prepare_import_csv_users(call.name, call.args));
}

}  // namespace th::commands::detail
