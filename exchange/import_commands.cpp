// The two import commands: their argument decoding and their bodies.
#include "exchange/detail/disk_space.hpp"
#include "exchange/import.hpp"
#include "exchange/report.hpp"
#include "records/json_reader.hpp"
#include "state/messages.hpp"

namespace th::exchange {
namespace {

// An object of texts; anything else refuses the call like any argument that does not read.
Result<ImportMapping> mapping_argument(std::string_view command, const json::Value& args) {
  const json::Value value = TH_TRY(json::argument<json::Value>(args, command, "mapping"));
  if (!value.is_object()) {
    return fail(json::invalid_args_error("mapping", command, json::invalid_type(json::Node(value), "a map")));
  }
  ImportMapping mapping;
  for (const auto& [key, target] : value.items()) {
    if (!target.is_string()) {
      return fail(json::invalid_args_error("mapping", command, json::invalid_type(json::Node(target), "a string")));
    }
    mapping.emplace(key, target.get<std::string>());
  }
  return mapping;
}

}  // namespace

CommandAnswer import_toggl_csv(state::AppState& state, const std::string& user_id, const std::string& path,
                               const ImportMapping& mapping, const ImportProgressSink& progress) {
  // Entries, their tag links and their queue rows take a few times the
  // file's bytes in the store, and as much again in its journal until the
  // next checkpoint; refused before the store is touched.
  constexpr std::uint64_t kStoreBytesPerFileByte = 4;
  if (Status room = detail::check_free_space({{state.data_dir, kStoreBytesPerFileByte * detail::file_size_or_zero(path)}});
      !room) {
    return fail(std::move(room).error());
  }
  // Held from before the counting pass until the commit or the rollback.
  auto db = state.db.lock();
  if (db.poisoned()) return fail_text(state::poisoned_lock_text());
  const records::Zone zone = user_timezone(*db, user_id);
  auto result = import_toggl_rows(*db, user_id, zone, path, mapping, progress);
  if (!result) return fail(std::move(result).error());
  return json::record_text(*result);
}

CommandAnswer import_csv_users(const std::string& path) {
  auto users = list_csv_users(path);
  if (!users) return fail(std::move(users).error());
  json::Writer writer;
  writer.begin_array();
  for (const records::CsvUser& user : *users) write_json(writer, user);
  writer.end_array();
  return writer.take();
}

PreparedBody prepare_import_toggl_csv(state::AppState& state, std::string_view command, const json::Value& args,
                                      ImportProgressSink progress) {
  auto user_id = TH_TRY(json::argument<std::string>(args, command, "userId"));
  auto path = TH_TRY(json::argument<std::string>(args, command, "path"));
  auto mapping = TH_TRY(mapping_argument(command, args));
  return CommandBody(
      [&state, user_id = std::move(user_id), path = std::move(path), mapping = std::move(mapping),
       progress = std::move(progress)] { return import_toggl_csv(state, user_id, path, mapping, progress); });
}

PreparedBody prepare_import_csv_users(std::string_view command, const json::Value& args) {
  auto path = TH_TRY(json::argument<std::string>(args, command, "path"));
  return CommandBody([path = std::move(path)] { return import_csv_users(path); });
}

}  // namespace th::exchange
