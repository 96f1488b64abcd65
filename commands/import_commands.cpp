// The Toggl CSV import commands: arguments and the store lock taken here, bodies in the exchange module.
#include "commands/detail/handlers.hpp"
#include "commands/detail/kit.hpp"
#include "exchange/import/import.hpp"

namespace th::commands::detail {
namespace {

// An object of texts; anything else refuses the call like any argument that does not read.
Result<exchange::ImportMapping> mapping_arg(const Call& call) {
  const json::Value value = TH_TRY(arg<json::Value>(call, "mapping"));
  if (!value.is_object()) {
    return fail(json::invalid_args_error("mapping", call.name, json::invalid_type(json::Node(value), "a map")));
  }
  exchange::ImportMapping mapping;
  for (const auto& [key, target] : value.items()) {
    if (!target.is_string()) {
      return fail(json::invalid_args_error("mapping", call.name, json::invalid_type(json::Node(target), "a string")));
    }
    mapping.emplace(key, target.get<std::string>());
  }
  return mapping;
}

}  // namespace

Result<Body> prepare_import_toggl_csv(const Call& call) {
  auto user_id = TH_TRY(arg<std::string>(call, "userId"));
  auto path = TH_TRY(arg<std::string>(call, "path"));
  auto mapping = TH_TRY(mapping_arg(call));
  exchange::ImportProgressSink progress = [sink = call.progress](const records::ImportProgress& message) {
    send_progress(sink, message);
  };
  Body body([&state = call.state, user_id = std::move(user_id), path = std::move(path), mapping = std::move(mapping),
             progress = std::move(progress)] {
    return with_store(state, [&](store::Connection& db) {
      return text_answer(exchange::import_toggl_csv(db, state.data_dir, user_id, path, mapping, progress));
    });
  });
  TH_TRY_VOID(channel_arg(call, "onProgress"));
  return body;
}

Result<Body> prepare_import_csv_users(const Call& call) {
  auto path = TH_TRY(arg<std::string>(call, "path"));
  return Body([path = std::move(path)] { return text_answer(exchange::import_csv_users(path)); });
}

}  // namespace th::commands::detail
