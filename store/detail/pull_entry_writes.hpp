// The winning entries of a pulled page, written several rows a statement.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/wire.hpp"
#include "store/sql.hpp"

namespace th::store::detail {

// The three request fields of an entry, merged apart from its content.
struct EntryRequest {
  bool open = false;
  std::optional<std::string> text;
  std::optional<std::string> by;
  bool operator==(const EntryRequest&) const = default;
};

// Rows written by one statement. One statement per row cost SQLite about a
// third more per entry; more rows per statement gain little.
constexpr std::size_t kRowsPerWrite = 16;

// The winning entries of a page wait here and are written kRowsPerWrite at
// a time: the upserts, then the removal of their old tag links, then the new
// links. Each entry's rows come out as its own upsert, unlink and links in
// turn would leave them, as the entries' ids differ within one write; an
// entry whose id is already waiting has the write made before it is looked at.
class EntryWrites {
 public:
  EntryWrites(Connection& db, std::string_view user_id) : db_(db), user_id_(user_id) { rows_.reserve(kRowsPerWrite); }

  bool waiting(std::string_view id) const {
    return std::ranges::any_of(rows_, [id](const Row& row) { return row.entry->id == id; });
  }

  // `request` in place of the pulled request fields: the device's own, while its change of them waits.
  Status add(const records::RemoteEntry& e, std::optional<EntryRequest> request = std::nullopt);
  // Writes what waits.
  Status write();

 private:
  struct Row {
    const records::RemoteEntry* entry = nullptr;
    std::string updated_at;
    std::string start_time;
    std::optional<std::string> end_time;
    std::optional<std::string> deleted_at;
    std::int64_t version = 1;
    std::optional<EntryRequest> own_request;  // kept in place of the pulled one
  };

  Connection& db_;
  std::string_view user_id_;
  std::vector<Row> rows_;
  std::vector<std::pair<const std::string*, const std::string*>> links_;
};

}  // namespace th::store::detail
