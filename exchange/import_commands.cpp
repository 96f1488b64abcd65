// The bodies of the two import commands.
#include "exchange/detail/disk_space.hpp"
#include "exchange/import.hpp"
#include "exchange/report.hpp"
#include "state/messages.hpp"

namespace th::exchange {
Result<std::string> import_toggl_csv(state::AppState& state, const std::string& user_id, const std::string& path,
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

Result<std::string> import_csv_users(const std::string& path) {
  auto users = list_csv_users(path);
  if (!users) return fail(std::move(users).error());
  json::Writer writer;
  writer.begin_array();
  for (const records::CsvUser& user : *users) write_json(writer, user);
  writer.end_array();
  return writer.take();
}

}  // namespace th::exchange
