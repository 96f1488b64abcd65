// The entry list's digest of the live entries of one user, kept while the file is unchanged.
#include "store/entry_digests.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "records/text/text.hpp"
#include "store/detail/read_memo.hpp"
#include "store/instants.hpp"
#include "store/sql.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"

namespace th::store {
namespace {

// Turns a user's live entries into one shared, unchanging digest and keeps it on the connection
// for later calls. A load works out the scope, takes a stamp and tries the kept answers; only when
// none fits does it walk the rows, numbering repeated texts through one table, then sort them and
// index the texts. The texts table must be complete before it is indexed, because the index points
// into it. Beside this, full entries are fetched by id, and kept answers can be carried across a
// write that touched no entry.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Numbers each distinct text once; 0 is the empty text.
class Interner {
 public:
  // Starts the caller's table afresh with the empty text at index 0, so a number is always an
  // index into that table. The vector must outlive the interner.
  explicit Interner(std::vector<std::string>& texts) : texts_(texts) {
    texts_.assign(1, std::string());
    numbers_.emplace(std::string(), 0);
  }
  std::uint32_t number(std::string_view text) {
    if (auto found = numbers_.find(text); found != numbers_.end()) return found->second;
    const auto number = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(text);
    numbers_.emplace(std::string(text), number);
    return number;
  }

 private:
  std::vector<std::string>& texts_;
  // Owns its own copies of the texts: views into texts_ would dangle once that vector grows and
  // moves its strings.
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> numbers_;
};

// A null, number or blob reads as empty text, so it is interned as 0 instead of failing the walk.
// The view belongs to SQLite and ends with the next step or reset, so whatever is kept must be
// copied.
std::string_view column_text(const Statement& s, int column) {
  if (s.column_type(column) != SQLITE_TEXT) return {};
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s.handle(), column));
  return data ? std::string_view(data, size) : std::string_view();
}

// Bounds as the range lists compare them (stored start texts); absent ones are open. A given
// bound is a plain comparison so the search runs along the start index; an absent one stays a
// parameter that binds as null.
const std::string& digest_sql(const std::optional<std::string>& low, const std::optional<std::string>& high) {
  static const std::array<std::string, 4> sql = [] {
    std::array<std::string, 4> variants;
    for (int bounds = 0; bounds < 4; ++bounds) {
      variants[static_cast<std::size_t>(bounds)] =
          std::string(
              "SELECT id, task, description, start_time, end_time, is_billable, is_running, archived, "
              "billable_rate, billing_mode, client_ref_id, created_by, project_id, rowid, fix_requested FROM time_entries "
              "WHERE "
              "user_id = ?1 AND deleted_at IS NULL AND (?2 IS NULL OR workspace_id = ?2 OR (?3 = 1 AND "
              "workspace_id IS NULL)) AND ") +
          ((bounds & 2) ? "start_time >= ?4" : "?4 IS NULL") + " AND " +
          ((bounds & 1) ? "start_time < ?5" : "?5 IS NULL");
    }
    return variants;
  }();
  // The same bits as in the loop above: 2 for a lower bound, 1 for an upper one. With only a lower
  // bound the index is 2, giving "start_time >= ?4 AND ?5 IS NULL". The upper bound itself is
  // excluded.
  return sql[(low ? 2u : 0u) + (high ? 1u : 0u)];
}

// Every tag link at once: one pass over the links costs a fraction of a sub-select per entry.
using TagLinks = std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>>;
// Reads links of every user's entries, not just this one's; the surplus is harmless because the
// caller looks up only the ids of its own rows.
Result<TagLinks> read_tag_links(Connection& db) {
  TagLinks links;
  Statement statement = TH_TRY(Statement::prepare_cached(db, "SELECT time_entry_id, tag_id FROM time_entry_tags"));
  while (TH_TRY(statement.step())) {
    const Statement& s = statement;
    links[std::string(column_text(s, 0))].emplace_back(column_text(s, 1));
  }
  return links;
}

Result<std::shared_ptr<const EntryDigests>> read_digests(Connection& db, std::string_view user_id,
                                                         const WorkspaceScope& scope, const DigestRange& range) {
  auto digests = std::make_shared<EntryDigests>();
  // Kept as the caller wrote it, before normalizing, since load_entry_digests compares it with the
  // next request's bounds. The same instant spelled differently therefore counts as another range.
  digests->range = range;
  Interner interner(digests->texts);
  // A bounded range holds few entries: their links are looked up one by one, not all read.
  const bool whole = !range.from && !range.to;
  const TagLinks links = whole ? TH_TRY(read_tag_links(db)) : TagLinks{};
  std::vector<std::string> own_tags;
  // Bound as borrowed texts: they must outlive the walk.
  const std::optional<std::string> low = normalize_optional_instant(range.from);
  const std::optional<std::string> high = normalize_optional_instant(range.to);
  Statement statement = TH_TRY(Statement::prepare_cached(db, digest_sql(low, high)));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, user_id, scope.workspace_id, scope.personal, low, high));
  std::vector<std::string_view> tag_ids;
  std::string joined;
  while (TH_TRY(statement.step())) {
    const Statement& s = statement;
    EntryDigest row;
    row.id = TH_TRY(s.text(0));
    // Trimmed before numbering, so tasks that differ only in surrounding white space share one
    // number.
    row.task = interner.number(records::trim_unicode_white_space(column_text(s, 1)));
    row.description = interner.number(records::trim_unicode_white_space(column_text(s, 2)));
    if (auto start = records::parse_rfc3339(column_text(s, 3))) {
      row.start = *start;
      row.start_read = true;
    }
    if (!s.is_null(4)) {
      // An end that does not parse is left unset, just like a null one; the running flag comes
      // from its own column.
      if (auto end = records::parse_rfc3339(column_text(s, 4))) row.end = *end;
    }
    row.billable = TH_TRY(s.optional_integer(5)).value_or(0) != 0;
    row.running = TH_TRY(s.optional_integer(6)).value_or(0) != 0;
    row.archived = TH_TRY(s.optional_integer(7)).value_or(0) != 0;
    row.billable_rate = TH_TRY(s.optional_number(8));
    row.billing_mode = interner.number(column_text(s, 9));
    row.client = interner.number(column_text(s, 10));
    row.creator = interner.number(column_text(s, 11));
    row.project = interner.number(column_text(s, 12));
    row.row_number = TH_TRY(s.integer(13));
    row.fix_requested = TH_TRY(s.optional_integer(14)).value_or(0) != 0;
    // The stack key sorts the tag ids; the sub-select gives them in no set order.
    tag_ids.clear();
    if (whole) {
      if (auto linked = links.find(row.id); linked != links.end()) {
        for (const std::string& tag : linked->second) tag_ids.push_back(tag);
      }
    } else {
      // tag_ids holds views into these strings, so own_tags lives outside the loop body's inner
      // block and is replaced only after tag_ids was cleared.
      own_tags = TH_TRY(load_entry_tag_ids(db, row.id));
      for (const std::string& tag : own_tags) tag_ids.push_back(tag);
    }
    std::sort(tag_ids.begin(), tag_ids.end());
    joined.clear();
    for (std::string_view id : tag_ids) {
      if (!joined.empty()) joined += ',';
      joined += id;
    }
    row.tags = interner.number(joined);
    if (digests->tag_members.size() <= row.tags) digests->tag_members.resize(row.tags + 1);
    // Members are filled in once per distinct set. If "a,b" is new and gets number 7, the table
    // has 8 texts and slot 7 exists after the resize; new ids a and b then become 8 and 9, and
    // slot 7 holds those two.
    if (row.tags != 0 && digests->tag_members[row.tags].empty()) {
      for (std::string_view id : tag_ids) digests->tag_members[row.tags].push_back(interner.number(id));
    }
    digests->rows.push_back(std::move(row));
  }
  // Newest start first, equal ones in the store's order, as the range lists order them; sorted here
  // rather than by the statement, whose sorter would carry every column of every row.
  std::sort(digests->rows.begin(), digests->rows.end(), [](const EntryDigest& x, const EntryDigest& y) {
    // Rows with an unreadable start go last; they all carry the default start, so the rowid alone
    // orders them.
    if (x.start_read != y.start_read) return x.start_read;
    if (x.start != y.start) return x.start > y.start;
    return x.row_number < y.row_number;
  });
  // Texts numbered since the last resize have no slot yet; this gives each one, so any text number
  // can index tag_members.
  digests->tag_members.resize(digests->texts.size());
  digests->index_texts();
  return std::shared_ptr<const EntryDigests>(std::move(digests));
}

}  // namespace

// The index holds views into this object's own texts. Adding a text afterwards can move the
// strings, and a copy of the object would still point at the original's, so either needs a new
// run.
void EntryDigests::index_texts() {
  sorted_.clear();
  sorted_.reserve(texts.size());
  for (std::uint32_t number = 0; number < texts.size(); ++number) sorted_.emplace_back(texts[number], number);
  std::sort(sorted_.begin(), sorted_.end());
}

// Binary search over the sorted index; before index_texts has run it is empty and nothing is
// found.
std::optional<std::uint32_t> EntryDigests::find(std::string_view text) const {
  auto at = std::lower_bound(sorted_.begin(), sorted_.end(), text,
                             [](const auto& item, std::string_view wanted) { return item.first < wanted; });
  if (at == sorted_.end() || at->first != text) return std::nullopt;
  return at->second;
}

Result<std::shared_ptr<const EntryDigests>> load_entry_digests(Connection& db, std::string_view user_id,
                                                               const DigestRange& range) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  // Taken before the rows are read: if another connection commits in between, the digest is kept
  // under the older version and the next lookup rejects it.
  const std::optional<detail::ReadStamp> stamp = TH_TRY(detail::read_stamp(db));
  std::string key = detail::scoped_key(user_id, scope);
  auto& whole = db.read_memo().entry_digests;
  auto& part = db.read_memo().entry_range_digests;
  const bool bounded = range.from || range.to;
  if (stamp) {
    // A whole digest also answers a bounded request, so the result may hold entries outside the
    // range, and callers must narrow it themselves.
    if (const auto* kept = whole.find(*stamp, key)) return *kept;
    if (bounded) {
      // The key names only user and scope, so the range is checked separately. There is one such
      // slot: a different range replaces the last.
      if (const auto* kept = part.find(*stamp, key); kept && (*kept)->range == range) return *kept;
    }
  }
  auto digests = TH_TRY(read_digests(db, user_id, scope, bounded ? range : DigestRange{}));
  if (stamp) (bounded ? part : whole).keep(*stamp, std::move(key), digests);
  return digests;
}

Result<std::vector<records::TimeEntry>> load_entries_by_ids(Connection& db, std::string_view user_id,
                                                            const std::vector<std::string_view>& ids) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  static const std::string sql =
      "SELECT " + std::string(kEntryColumns) +
      " FROM time_entries WHERE id = ?1 AND user_id = ?2 AND deleted_at IS NULL AND (?3 IS NULL OR workspace_id = ?3 "
      "OR (?4 = 1 AND workspace_id IS NULL))";
  std::vector<records::TimeEntry> entries;
  entries.reserve(ids.size());
  // One look-up per id. An id that is deleted, out of scope or unknown is skipped, so the result
  // can be shorter than ids and positions need not match.
  for (std::string_view id : ids) {
    auto found = TH_TRY(query_first(db, sql, map_time_entry_row, id, user_id, scope.workspace_id, scope.personal));
    if (found) entries.push_back(std::move(*found));
  }
  return entries;
}

std::int64_t change_count(Connection& db) { return sqlite3_total_changes64(db.handle()); }

// The caller vouches that the write touched no entry; nothing here can check it.
Status keep_reads_over(Connection& db, std::int64_t changes_before) {
  const std::optional<detail::ReadStamp> now = TH_TRY(detail::read_stamp(db));
  if (!now) return {};
  const auto carry = [&](auto& slot) {
    // Say an answer was kept at count 120 and the write changed one row: with changes_before 120
    // its stamp moves to 121 and it is found again. One stamped 118 was already stale and stays
    // so.
    if (slot.stamp && slot.stamp->changes == changes_before && slot.stamp->data_version == now->data_version) {
      slot.stamp->changes = now->changes;
    }
  };
  detail::ReadMemo& memo = db.read_memo();
  carry(memo.running);
  carry(memo.recent_tasks);
  carry(memo.entry_digests);
  carry(memo.entry_range_digests);
  return {};
}

}  // namespace th::store
