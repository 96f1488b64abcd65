// The reports' range walk: entries without a sort in SQLite, their tag links in one pass, and the newest-first order.
#include "store/report_walk.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "store/detail/column_readers.hpp"
#include "store/detail/start_runs.hpp"
#include "store/instants.hpp"
#include "store/sql.hpp"
#include "store/workspaces.hpp"

namespace th::store {
namespace {

// The range condition of load_entries_in_range, without its ORDER BY.
constexpr std::string_view kReportRangeSql =
    "SELECT rowid, id, project_id, task, description, start_time, end_time, is_billable, archived, billable_rate, "
    "billing_mode, currency, client_ref_id, workspace_id, created_by FROM time_entries WHERE user_id = ?1 AND "
    "deleted_at IS NULL AND (?2 IS NULL OR start_time >= ?2) AND (?3 IS NULL OR start_time < ?3) AND (?4 IS NULL OR "
    "workspace_id = ?4 OR (?5 = 1 AND workspace_id IS NULL))";
// Newest first along the start index with no sort: a given bound is a plain
// comparison (as in load_entries_in_range), and equal starts come in
// descending rowid order, which the walk turns round.
constexpr int kStartColumn = 5;
const std::string& newest_first_sql(const std::optional<std::string>& low, const std::optional<std::string>& high) {
  static const std::array<std::string, 4> sql = [] {
    std::array<std::string, 4> variants;
    for (int bounds = 0; bounds < 4; ++bounds) {
      variants[static_cast<std::size_t>(bounds)] =
          "SELECT rowid, id, project_id, task, description, start_time, end_time, is_billable, archived, "
          "billable_rate, billing_mode, currency, client_ref_id, workspace_id, created_by FROM time_entries WHERE "
          "user_id = ?1 AND deleted_at IS NULL AND " +
          std::string((bounds & 2) ? "start_time >= ?2" : "?2 IS NULL") + " AND " +
          ((bounds & 1) ? "start_time < ?3" : "?3 IS NULL") +
          " AND (?4 IS NULL OR workspace_id = ?4 OR (?5 = 1 AND workspace_id IS NULL)) ORDER BY start_time DESC, "
          "rowid DESC";
    }
    return variants;
  }();
  return sql[(low ? 2u : 0u) + (high ? 1u : 0u)];
}

using detail::read_optional_text;
using detail::read_text;

Status read_report_entry(const Statement& s, records::TimeEntry& e) {
  TH_TRY_VOID(read_text(s, 1, e.id));
  TH_TRY_VOID(read_optional_text(s, 2, e.project_id));
  TH_TRY_VOID(read_text(s, 3, e.task));
  TH_TRY_VOID(read_optional_text(s, 4, e.description));
  TH_TRY_VOID(read_text(s, 5, e.start_time));
  TH_TRY_VOID(read_optional_text(s, 6, e.end_time));
  e.is_billable = TH_TRY(s.flag(7));
  e.archived = TH_TRY(s.flag(8));
  e.billable_rate = TH_TRY(s.optional_number(9));
  TH_TRY_VOID(read_optional_text(s, 10, e.billing_mode));
  TH_TRY_VOID(read_optional_text(s, 11, e.currency));
  TH_TRY_VOID(read_optional_text(s, 12, e.client_ref_id));
  TH_TRY_VOID(read_optional_text(s, 13, e.workspace_id));
  TH_TRY_VOID(read_optional_text(s, 14, e.created_by));
  return {};
}

constexpr std::size_t kHeadBytes = 24;

void pack_head(std::string_view text, std::uint64_t (&head)[3]) {
  for (std::size_t word = 0; word < 3; ++word) {
    std::uint64_t value = 0;
    for (std::size_t i = word * 8; i < word * 8 + 8; ++i) {
      value = (value << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
    head[word] = value;
  }
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Each id's position in a list of distinct ids: open addressing over one
// array, so a hundred thousand ids cost no allocation each.
class PositionTable {
 public:
  explicit PositionTable(const std::vector<std::string_view>& ids) : ids_(ids) {
    std::size_t capacity = 16;
    while (capacity < ids.size() * 2) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, kEmpty);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::size_t slot = std::hash<std::string_view>{}(ids[i]) & mask_;
      while (slots_[slot] != kEmpty) {
        if (ids_[slots_[slot]] == ids[i]) break;  // a repeated id keeps its first position
        slot = (slot + 1) & mask_;
      }
      if (slots_[slot] == kEmpty) slots_[slot] = static_cast<std::uint32_t>(i);
    }
  }
  std::optional<std::uint32_t> find(std::string_view id) const {
    for (std::size_t slot = std::hash<std::string_view>{}(id)&mask_; slots_[slot] != kEmpty;
         slot = (slot + 1) & mask_) {
      if (ids_[slots_[slot]] == id) return slots_[slot];
    }
    return std::nullopt;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  const std::vector<std::string_view>& ids_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

// FNV-1a: independent of std::hash, so an id matches an indexed one only when both agree.
std::uint64_t check_hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Newest first with no sort: see for_each_in_start_runs.
Status walk_newest_first(Connection& db, std::string_view user_id, const std::optional<std::string>& low,
                         const std::optional<std::string>& high, const WorkspaceScope& scope,
                         const ReportEntryVisitor& visit) {
  Statement statement = TH_TRY(Statement::prepare_cached(db, newest_first_sql(low, high)));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, user_id, low, high, scope.workspace_id, scope.personal));
  struct Row {
    records::TimeEntry entry;
    std::int64_t rowid = 0;
  };
  return detail::for_each_in_start_runs<Row>(
      statement, kStartColumn,
      [](const Statement& s, Row& row) -> Status {
        row.rowid = TH_TRY(s.integer(0));
        return read_report_entry(s, row.entry);
      },
      [](const Row& row) -> std::string_view { return row.entry.start_time; },
      [&](Row& row) { return visit(row.entry, row.rowid); });
}

// Above this many links per entry asked for, looking the entries up one by
// one costs less than reading every link.
constexpr std::int64_t kScanLinksPerEntry = 8;

}  // namespace

Status for_each_report_entry(Connection& db, std::string_view user_id, const std::optional<std::string>& from,
                             const std::optional<std::string>& to, const ReportEntryVisitor& visit, WalkOrder order) {
  const WorkspaceScope scope = TH_TRY(active_workspace_scope(db, user_id));
  const std::optional<std::string> low = normalize_optional_instant(from);
  const std::optional<std::string> high = normalize_optional_instant(to);
  if (order == WalkOrder::newest_first) return walk_newest_first(db, user_id, low, high, scope, visit);
  Statement statement = TH_TRY(Statement::prepare_cached(db, kReportRangeSql));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, user_id, low, high, scope.workspace_id, scope.personal));
  records::TimeEntry entry;
  while (TH_TRY(statement.step())) {
    const std::int64_t rowid = TH_TRY(std::as_const(statement).integer(0));
    TH_TRY_VOID(read_report_entry(std::as_const(statement), entry));
    TH_TRY_VOID(visit(entry, rowid));
  }
  return {};
}

namespace {

// The user's starts in [from, to), counted no further than `at_most`.
Result<std::int64_t> count_starts_in_range(Connection& db, std::string_view user_id,
                                           const std::optional<std::string>& from, const std::optional<std::string>& to,
                                           std::int64_t at_most) {
  const std::optional<std::string> low = normalize_optional_instant(from);
  const std::optional<std::string> high = normalize_optional_instant(to);
  Statement statement = TH_TRY(Statement::prepare_cached(
      db,
      "SELECT COUNT(*) FROM (SELECT 1 FROM time_entries WHERE user_id = ?1 AND start_time >= COALESCE(?2, '') AND "
      "(?3 IS NULL OR start_time < ?3) LIMIT ?4)"));
  TH_TRY_VOID(statement.bind_with(BindLifetime::borrow, user_id, low, high, at_most));
  if (!TH_TRY(statement.step())) return 0;
  return std::as_const(statement).integer(0);
}

// The highest rowid is at least the number of links, found in one step down the table.
Result<std::optional<std::int64_t>> highest_link_rowid(Connection& db) {
  const auto row = TH_TRY(query_first(db, "SELECT MAX(rowid) FROM time_entry_tags",
                                      [](const Statement& s) { return s.optional_integer(0); }));
  return row ? *row : std::nullopt;
}

}  // namespace

Result<EntryTagReader> EntryTagReader::prepare(Connection& db, std::int64_t entries) {
  Statement statement = TH_TRY(
      Statement::prepare_cached(db, "SELECT tag_id FROM time_entry_tags WHERE time_entry_id = ?1 ORDER BY tag_id"));
  EntryTagReader reader(std::move(statement));
  if (entries <= 0) return reader;
  const auto highest = TH_TRY(highest_link_rowid(db));
  if (highest && *highest > entries * kScanLinksPerEntry) return reader;
  // An index that cannot be read leaves the statement to answer. No links
  // at all make an empty index, which answers every entry at once.
  if (!highest || reader.load_index(db)) {
    reader.indexed_ = true;
  } else {
    reader.entries_ = {};
    reader.buckets_ = {};
    reader.links_ = {};
    reader.tag_ids_ = {};
    reader.tag_positions_ = {};
  }
  return reader;
}

Result<EntryTagReader> EntryTagReader::prepare_for_range(Connection& db, std::string_view user_id,
                                                         const std::optional<std::string>& from,
                                                         const std::optional<std::string>& to) {
  const auto highest = TH_TRY(highest_link_rowid(db));
  // Counted only as far as the choice needs: counting a year of 100,000
  // starts in full took 13 of the CSV export's 370 ms.
  const std::int64_t enough = highest ? *highest / kScanLinksPerEntry + 1 : 1;
  return prepare(db, TH_TRY(count_starts_in_range(db, user_id, from, to, enough)));
}

std::uint32_t EntryTagReader::position_of(std::string_view tag_id) {
  auto found = tag_positions_.find(tag_id);
  if (found == tag_positions_.end()) {
    found = tag_positions_.emplace(std::string(tag_id), static_cast<std::uint32_t>(tag_ids_.size())).first;
    tag_ids_.emplace_back(tag_id);
  }
  return found->second;
}

Status EntryTagReader::load_index(Connection& db) {
  Statement scan = TH_TRY(Statement::prepare_cached(
      db, "SELECT time_entry_id, tag_id FROM time_entry_tags ORDER BY time_entry_id, tag_id"));
  // An entry's links are neighbours, in tag id order.
  std::string last_id;
  while (TH_TRY(scan.step())) {
    const std::string_view entry_id = TH_TRY(detail::text_of(scan, 0));
    const std::string_view tag_id = TH_TRY(detail::text_of(scan, 1));
    if (entries_.empty() || entry_id != last_id) {
      last_id.assign(entry_id);
      entries_.push_back({std::hash<std::string_view>{}(entry_id), check_hash(entry_id),
                          static_cast<std::uint32_t>(links_.size()), 0});
    }
    links_.push_back(position_of(tag_id));
    ++entries_.back().count;
  }
  std::sort(entries_.begin(), entries_.end(), [](const Indexed& a, const Indexed& b) { return a.hash < b.hash; });
  // Ids that share a hash are left to the statement.
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i].hash == entries_[i - 1].hash) entries_[i].count = entries_[i - 1].count = 0;
  }
  // About four entries a bucket; the hashes spread evenly over the buckets.
  int bits = 0;
  while ((std::size_t{1} << bits) * 4 < entries_.size() && bits < 32) ++bits;
  bucket_shift_ = 64 - bits;
  buckets_.assign((std::size_t{1} << bits) + 1, 0);
  std::size_t at = 0;
  for (std::size_t bucket = 0; bucket + 1 < buckets_.size(); ++bucket) {
    buckets_[bucket] = static_cast<std::uint32_t>(at);
    while (at < entries_.size() && bucket_of(entries_[at].hash) == bucket) ++at;
  }
  buckets_.back() = static_cast<std::uint32_t>(entries_.size());
  return {};
}

std::span<const std::uint32_t> EntryTagReader::read(std::string_view entry_id) {
  if (!indexed_) return read_one(entry_id);
  if (buckets_.empty()) return {};  // no links at all
  const std::uint64_t hash = std::hash<std::string_view>{}(entry_id);
  const std::size_t bucket = bucket_of(hash);
  const auto end = entries_.begin() + buckets_[bucket + 1];
  const auto found =
      std::find_if(entries_.begin() + buckets_[bucket], end, [hash](const Indexed& e) { return e.hash >= hash; });
  if (found == end || found->hash != hash) return {};  // no links
  if (found->count == 0) return read_one(entry_id);
  if (found->check != check_hash(entry_id)) return {};
  return {links_.data() + found->first, found->count};
}

std::span<const std::uint32_t> EntryTagReader::read_one(std::string_view entry_id) {
  read_.clear();
  statement_.reset();
  auto read_all = [&]() -> Status {
    TH_TRY_VOID(statement_.bind_with(BindLifetime::borrow, entry_id));
    while (TH_TRY(statement_.step())) read_.push_back(position_of(TH_TRY(std::as_const(statement_).text_view(0))));
    return {};
  };
  if (!read_all()) read_.clear();
  return read_;
}

void RangeOrder::reserve(std::size_t count) { keys_.reserve(count); }

void RangeOrder::add(std::string_view start_time, std::int64_t rowid) {
  Key& key = keys_.emplace_back();
  pack_head(start_time, key.head);
  key.rowid = rowid;
  key.position = static_cast<std::uint32_t>(keys_.size() - 1);
  key.offset = static_cast<std::uint32_t>(texts_.size());
  key.size = static_cast<std::uint32_t>(start_time.size());
  texts_.append(start_time);
}

std::vector<std::uint32_t> RangeOrder::positions() const {
  std::vector<Key> sorted = keys_;
  const std::string& texts = texts_;
  // Equal heads mean equal first 24 bytes, so only then do the whole texts
  // decide; differing heads order as the texts do (a padding zero stands
  // where the shorter text has ended, and a shorter prefix sorts first).
  std::sort(sorted.begin(), sorted.end(), [&texts](const Key& a, const Key& b) {
    for (int word = 0; word < 3; ++word) {
      if (a.head[word] != b.head[word]) return a.head[word] > b.head[word];
    }
    if (a.size > kHeadBytes || b.size > kHeadBytes || a.size != b.size) {
      const std::string_view text_a(texts.data() + a.offset, a.size);
      const std::string_view text_b(texts.data() + b.offset, b.size);
      if (const int order = text_a.compare(text_b); order != 0) return order > 0;
    }
    return a.rowid < b.rowid;
  });
  std::vector<std::uint32_t> out;
  out.reserve(sorted.size());
  for (const Key& key : sorted) out.push_back(key.position);
  return out;
}

Result<TagLinks> load_tag_links(Connection& db, const std::vector<std::string_view>& entry_ids) {
  TagLinks result;
  result.offsets_.assign(entry_ids.size() + 1, 0);
  if (entry_ids.empty()) return result;
  const std::optional<std::int64_t> highest = TH_TRY(highest_link_rowid(db));
  if (!highest) return result;

  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> tag_index;
  auto index_of_tag = [&](std::string_view tag_id) -> std::uint32_t {
    auto found = tag_index.find(tag_id);
    if (found != tag_index.end()) return found->second;
    const auto index = static_cast<std::uint32_t>(result.tag_ids_.size());
    result.tag_ids_.emplace_back(tag_id);
    tag_index.emplace(std::string(tag_id), index);
    return index;
  };
  // (entry position, tag index) in the statement's order: by entry id, then tag id.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found_links;

  // Each entry looked up by itself; an entry whose links cannot be read has none.
  auto look_up_each = [&]() -> Status {
    Statement lookup = TH_TRY(
        Statement::prepare_cached(db, "SELECT tag_id FROM time_entry_tags WHERE time_entry_id = ?1 ORDER BY tag_id"));
    for (std::size_t i = 0; i < entry_ids.size(); ++i) {
      const std::size_t kept = found_links.size();
      auto read = [&]() -> Status {
        lookup.reset();
        TH_TRY_VOID(lookup.bind_with(BindLifetime::borrow, entry_ids[i]));
        while (TH_TRY(lookup.step())) {
          found_links.emplace_back(static_cast<std::uint32_t>(i),
                                   index_of_tag(TH_TRY(std::as_const(lookup).text_view(0))));
        }
        return {};
      };
      // A tag first met in a failed read may stay listed; no entry points at it.
      if (!read()) found_links.resize(kept);
    }
    return {};
  };

  const auto entries = static_cast<std::int64_t>(entry_ids.size());
  if (*highest <= entries * kScanLinksPerEntry) {
    const PositionTable position_of(entry_ids);
    auto scan_all = [&]() -> Status {
      Statement scan = TH_TRY(Statement::prepare_cached(
          db, "SELECT time_entry_id, tag_id FROM time_entry_tags ORDER BY time_entry_id, tag_id"));
      // An entry's links are neighbours, so its id is looked up once.
      std::string last_id;
      std::optional<std::uint32_t> last_position;
      bool have_last = false;
      while (TH_TRY(scan.step())) {
        const std::string_view entry_id = TH_TRY(std::as_const(scan).text_view(0));
        if (!have_last || entry_id != last_id) {
          last_id.assign(entry_id);
          have_last = true;
          last_position = position_of.find(entry_id);
        }
        if (!last_position) continue;
        found_links.emplace_back(*last_position, index_of_tag(TH_TRY(std::as_const(scan).text_view(1))));
      }
      return {};
    };
    // One unreadable link must not cost every other entry its tags: the
    // entries are then looked up one by one.
    if (!scan_all()) {
      found_links.clear();
      TH_TRY_VOID(look_up_each());
    }
  } else {
    TH_TRY_VOID(look_up_each());
  }

  // Counted into place, keeping each entry's links in their tag order.
  for (const auto& link : found_links) ++result.offsets_[link.first + 1];
  for (std::size_t i = 1; i < result.offsets_.size(); ++i) result.offsets_[i] += result.offsets_[i - 1];
  result.links_.resize(found_links.size());
  std::vector<std::uint32_t> next(result.offsets_.begin(), result.offsets_.end() - 1);
  for (const auto& link : found_links) result.links_[next[link.first]++] = link.second;
  return result;
}

}  // namespace th::store
