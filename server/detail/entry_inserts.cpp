// The insert of a pushed time entry, and tag links many to a statement.
#include "server/detail/entry_inserts.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "server/detail/text.hpp"

namespace th::server::detail {
namespace {

// Links go in many to a statement: each statement costs SQLite a fixed
// setup beside its rows.
constexpr std::size_t kLinksPerInsert = 16;

// "INSERT OR IGNORE ... VALUES (?1, ?2), (?3, ?4), ..." for 1 to kLinksPerInsert links.
const std::string& link_insert_text(std::size_t links) {
  static const auto texts = [] {
    std::array<std::string, kLinksPerInsert> built;
    for (std::size_t count = 1; count <= kLinksPerInsert; ++count) {
      std::string sql = "INSERT OR IGNORE INTO time_entry_tags (time_entry_id, tag_id) VALUES ";
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) sql += ", ";
        sql += "(?" + std::to_string(2 * i + 1) + ", ?" + std::to_string(2 * i + 2) + ")";
      }
      built[count - 1] = std::move(sql);
    }
    return built;
  }();
  return texts[links - 1];
}

struct Link {
  std::string_view entry_id;
  std::string_view tag_id;
};

// The links of an entry whose "tags" is an array: its text items in array
// order (a repeated one is ignored by the insert); none otherwise.
bool add_links(std::vector<Link>& links, std::string_view id, const Payload& payload) {
  const PushValue* tags = payload.find("tags");
  if (tags == nullptr || tags->kind != json::Kind::array) return false;
  tags->for_each_child([&](const PushValue& tag) {
    if (tag.kind == json::Kind::string) links.push_back({id, tag.text});
  });
  return true;
}

Status insert_links(const LockedDatabase& db, PushTarget& target, std::span<const Link> links) {
  for (std::size_t at = 0; at < links.size();) {
    const std::size_t count = std::min(kLinksPerInsert, links.size() - at);
    TH_TRY(with_held(db, target, link_insert_text(count), [&](store::Statement& statement) -> Result<std::int64_t> {
      for (std::size_t i = 0; i < count; ++i) {
        TH_TRY_VOID(
            statement.bind_one(static_cast<int>(2 * i + 1), links[at + i].entry_id, store::BindLifetime::borrow));
        TH_TRY_VOID(statement.bind_one(static_cast<int>(2 * i + 2), links[at + i].tag_id, store::BindLifetime::borrow));
      }
      return statement.run();
    }));
    at += count;
  }
  return {};
}

constexpr std::string_view kLinksDelete = "DELETE FROM time_entry_tags WHERE time_entry_id = ?1";

// The time-entry insert in three pieces: columns, one row's values (the
// numbers of its parameters, 0 for the constant 1 of is_synced), and the
// rule on conflict, where the first pusher, the workspace and the change
// request stay as stored (a request moves only through its own operations);
// the creator is the one the write decided (the stored one unless the team's
// owner names another).
constexpr std::string_view kEntryInsertHead =
    "INSERT INTO time_entries (id, user_id, workspace_id, created_by, project_id, task, description, start_time, "
    "end_time, is_billable, is_running, archived, billable_rate, billing_mode, currency, split_from_id, "
    "continued_from_id, client_id, client_ref_id, fix_requested, fix_request_text, fix_requested_by, version, "
    "updated_at, deleted_at, is_synced, revision, server_updated_at) VALUES ";
constexpr int kEntryRow[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                             15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 0,  26, 27};
constexpr std::string_view kEntryInsertTail =
    " ON CONFLICT(id) DO UPDATE SET created_by = excluded.created_by, project_id = excluded.project_id, "
    "task = excluded.task, "
    "description = excluded.description, start_time = excluded.start_time, end_time = excluded.end_time, "
    "is_billable = excluded.is_billable, is_running = excluded.is_running, archived = excluded.archived, "
    "billable_rate = excluded.billable_rate, billing_mode = excluded.billing_mode, currency = excluded.currency, "
    "split_from_id = excluded.split_from_id, continued_from_id = excluded.continued_from_id, "
    "client_id = excluded.client_id, client_ref_id = excluded.client_ref_id, "
    "version = excluded.version, "
    "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at, is_synced = 1, "
    "revision = excluded.revision, server_updated_at = excluded.server_updated_at";

// The whole insert, built once.
const std::string& entry_insert_text() {
  static const std::string text = [] {
    std::string sql(kEntryInsertHead);
    sql += "(";
    for (std::size_t i = 0; i < std::size(kEntryRow); ++i) {
      if (i > 0) sql += ", ";
      sql += kEntryRow[i] == 0 ? std::string("1") : "?" + std::to_string(kEntryRow[i]);
    }
    return sql + ")" + std::string(kEntryInsertTail);
  }();
  return text;
}

// A table of keys with their places, in the byte order of the keys.
template <std::size_t N>
constexpr std::array<std::pair<std::string_view, std::size_t>, N> in_key_order(
    const std::array<std::string_view, N>& keys) {
  std::array<std::pair<std::string_view, std::size_t>, N> sorted{};
  for (std::size_t i = 0; i < N; ++i) sorted[i] = {keys[i], i};
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// found[place] is the payload's value of each key (null when missing, or no
// object), in one walk over the payload's members and the keys side by side:
// both are in byte order.
template <std::size_t N>
void sorted_members(const Payload& payload, const std::array<std::pair<std::string_view, std::size_t>, N>& keys,
                    std::array<const PushValue*, N>& found) {
  found.fill(nullptr);
  const std::vector<Payload::Member>& members = payload.members();
  // Byte order, the first bytes compared on their own: keys mostly differ there.
  auto before = [](std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0]) {
      return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    }
    return a < b;
  };
  std::size_t at = 0;
  for (const auto& [key, place] : keys) {
    while (at < members.size() && before(members[at].key, key)) ++at;
    if (at == members.size()) return;
    if (members[at].key == key) found[place] = members[at].value;
  }
}

// Binds the entry's parameters.
Status bind_entry(store::Statement& statement, std::string_view user_id, const EntryRow& row) {
  // The payload is walked once for all its columns.
  enum Field {
    project_id,
    task,
    description,
    start_time,
    end_time,
    is_billable,
    is_running,
    archived,
    billable_rate,
    billing_mode,
    currency,
    split_from_id,
    continued_from_id,
    client_id,
    client_ref_id,
    fix_requested,
    fix_request_text,
    fix_requested_by,
    deleted_at,
    field_count
  };
  static constexpr std::array<std::string_view, field_count> kKeys = {
      "project_id",        "task",      "description",   "start_time",    "end_time",         "is_billable",
      "is_running",        "archived",  "billable_rate", "billing_mode",  "currency",         "split_from_id",
      "continued_from_id", "client_id", "client_ref_id", "fix_requested", "fix_request_text", "fix_requested_by",
      "deleted_at"};
  static constexpr auto kInKeyOrder = in_key_order(kKeys);
  std::array<const PushValue*, field_count> v;
  sorted_members(*row.payload, kInKeyOrder, v);
  // Straight into SQLite: a Status per parameter cost more than the binds.
  store::RowBinder bound = store::bind_row(statement, 0);
  bound.text(row.id);
  bound.text(user_id);
  bound.text(row.workspace);
  bound.text(row.creator);
  bound.text(member_opt_str_view(v[project_id]));
  bound.text(member_str_view(v[task]));
  bound.text(member_opt_str_view(v[description]));
  bound.text(member_str_view(v[start_time]));
  bound.text(member_opt_str_view(v[end_time]));
  bound.integer(member_flag(v[is_billable]) ? 1 : 0);
  bound.integer(member_flag(v[is_running]) ? 1 : 0);
  bound.integer(member_flag(v[archived]) ? 1 : 0);
  bound.number(member_f64(v[billable_rate]));
  bound.text(member_opt_str_view(v[billing_mode]));
  bound.text(member_opt_str_view(v[currency]));
  bound.text(member_opt_str_view(v[split_from_id]));
  bound.text(member_opt_str_view(v[continued_from_id]));
  bound.text(member_opt_str_view(v[client_id]));
  bound.text(member_opt_str_view(v[client_ref_id]));
  // On a conflict the stored request stays whatever is bound here.
  bound.integer(row.with_request && member_flag(v[fix_requested]) ? 1 : 0);
  bound.text(row.with_request ? member_opt_str_view(v[fix_request_text]) : std::nullopt);
  bound.text(row.with_request ? member_opt_str_view(v[fix_requested_by]) : std::nullopt);
  bound.integer(row.version);
  bound.text(row.updated_at);
  bound.text(member_opt_str_view(v[deleted_at]));
  bound.integer(row.revision);
  bound.text(row.server_time);
  return bound.finish();
}

}  // namespace

Status insert_entry(const LockedDatabase& db, PushTarget& target, const EntryRow& row) {
  TH_TRY(with_held(db, target, entry_insert_text(), [&](store::Statement& statement) -> Result<std::int64_t> {
    TH_TRY_VOID(bind_entry(statement, target.user_id, row));
    return statement.run();
  }));
  return {};
}

Status write_tag_links(const LockedDatabase& db, PushTarget& target, std::string_view id, const Payload& payload,
                       bool links_stored) {
  std::vector<Link> links;
  if (!add_links(links, id, payload)) return {};
  if (links_stored) TH_TRY(execute_held(db, target, kLinksDelete, id));
  return insert_links(db, target, links);
}

}  // namespace th::server::detail
