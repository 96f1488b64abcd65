// The stamp that tells whether a kept answer still holds.
#include "store/detail/read_memo.hpp"

#include "store/sql.hpp"

namespace th::store::detail {

Result<std::optional<ReadStamp>> read_stamp(Connection& db) {
  if (!sqlite3_get_autocommit(db.handle())) return std::optional<ReadStamp>{};
  const std::int64_t version = TH_TRY(query_one_integer(db, "PRAGMA data_version"));
  return std::optional<ReadStamp>(ReadStamp{sqlite3_total_changes64(db.handle()), version});
}

std::string scoped_key(std::string_view user_id, const WorkspaceScope& scope) {
  // Lengths before the texts, so no two different pairs give one key.
  std::string key = std::to_string(user_id.size()) + ":" + std::string(user_id);
  if (scope.workspace_id) key += std::to_string(scope.workspace_id->size()) + ":" + *scope.workspace_id;
  key += scope.personal ? "+" : "-";
  return key;
}

}  // namespace th::store::detail
