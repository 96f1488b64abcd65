// The reports' reading of a period: its entries in table order, their tag links in one pass, and the order that puts them newest first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/base/error.hpp"
#include "records/time_entry.hpp"
#include "store/database.hpp"
#include "store/sql.hpp"

namespace th::store {

// The entries for_each_entry_in_range lists for the same bounds, handed over
// in the table's order rather than by start, so SQLite sorts no whole rows.
// Only what a report reads is filled in: id, project_id, task, description,
// start_time, end_time, is_billable, archived, billable_rate, billing_mode,
// currency, client_ref_id, workspace_id and created_by; tags stay empty (see
// load_tag_links). Each entry comes with its rowid, which orders equal starts
// (see RangeOrder). One record is overwritten row after row, as there.
// With `newest_first` they come in load_entries_in_range's order instead
// (equal starts by ascending rowid), along the start index with no sort, so
// a walk over any number of rows keeps no more than the rows of one start.
using ReportEntryVisitor = std::function<Status(records::TimeEntry&, std::int64_t rowid)>;
enum class WalkOrder { table, newest_first };
Status for_each_report_entry(Connection& db, std::string_view user_id, const std::optional<std::string>& from,
                             const std::optional<std::string>& to, const ReportEntryVisitor& visit,
                             WalkOrder order = WalkOrder::table);

// The tag ids of one entry after another, in ascending order of the id texts
// (as load_entry_tag_ids gives them), as positions in tag_ids(), so that a
// walk looks each distinct tag up once rather than once a link. When the
// table holds few links for the entries a walk will ask about, they are read
// in one pass over the table into a compact index keyed by two independent
// 64-bit hashes of the entry id (a false match is as likely as two random ids
// being equal); otherwise, and for ids whose hashes another id shares,
// through one prepared statement.
//
// A speed device kept by measurement (report_bench, 100,000 rows, the CSV
// export of the year, machine load about 20 on 8 cores): a statement per entry
// took 0.41 s of the export's 0.87 s; with the index the export takes 0.43 s.
// It costs 24 bytes an entry with tags, 1 or 2 for its bucket and 4 a link
// (about 30 MB at a million entries), held only while a walk runs.
class EntryTagReader {
 public:
  // `entries` is about how many entries will be asked for (more is harmless).
  static Result<EntryTagReader> prepare(Connection& db, std::int64_t entries = 0);
  // For a walk over the user's entries that start in [from, to), whichever
  // workspace and deleted or not: how many there are is what decides.
  static Result<EntryTagReader> prepare_for_range(Connection& db, std::string_view user_id,
                                                  const std::optional<std::string>& from,
                                                  const std::optional<std::string>& to);
  // The entry's tag ids, valid until the next read; links that cannot be read give none.
  std::span<const std::uint32_t> read(std::string_view entry_id);
  // Every tag id a read has given so far, each once; a later read may add more.
  const std::vector<std::string>& tag_ids() const { return tag_ids_; }

 private:
  struct Indexed {
    std::uint64_t hash;
    std::uint64_t check;
    std::uint32_t first;  // into links_
    std::uint32_t count;  // zero: another id has this hash, ask the statement
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  explicit EntryTagReader(Statement statement) : statement_(std::move(statement)) {}
  Status load_index(Connection& db);
  std::uint32_t position_of(std::string_view tag_id);
  std::span<const std::uint32_t> read_one(std::string_view entry_id);

  Statement statement_;
  bool indexed_ = false;
  std::vector<Indexed> entries_;  // by hash
  // Where each run of entries_ sharing the hash's top bits begins, and the
  // end after the last: a look-up reads one or two lines of memory where a
  // binary search over every entry read about seventeen (about 8 of the CSV
  // export's 320 ms at 100,000 rows).
  std::vector<std::uint32_t> buckets_;
  int bucket_shift_ = 64;
  std::size_t bucket_of(std::uint64_t hash) const { return bucket_shift_ == 64 ? 0 : hash >> bucket_shift_; }
  std::vector<std::uint32_t> links_;  // into tag_ids_
  std::vector<std::string> tag_ids_;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> tag_positions_;
  std::vector<std::uint32_t> read_;  // what read_one gave last
};

// Restores load_entries_in_range's order for entries read in another order:
// stored start text descending (compared byte by byte, as SQLite compares
// it), equal starts in ascending rowid order.
class RangeOrder {
 public:
  void reserve(std::size_t count);
  // The next entry; its position is the number of entries added before it.
  void add(std::string_view start_time, std::int64_t rowid);
  std::size_t size() const { return keys_.size(); }
  // Every position added, in range order.
  std::vector<std::uint32_t> positions() const;

 private:
  struct Key {
    std::uint64_t head[3];  // the text's first 24 bytes, big-endian, padded with zero bytes
    std::int64_t rowid;
    std::uint32_t position;
    std::uint32_t offset;  // of the whole text in texts_
    std::uint32_t size;
  };
  std::vector<Key> keys_;
  std::string texts_;
};

// The tag links of many entries, read in one statement.
class TagLinks {
 public:
  // The tag ids of the entry at `position` among the ids asked for, as indexes
  // into tag_ids(), in ascending order of the id texts (as load_entry_tag_ids
  // gives them).
  // Links that were never read (a default TagLinks) are none.
  std::span<const std::uint32_t> of(std::size_t position) const {
    if (position + 1 >= offsets_.size()) return {};
    return {links_.data() + offsets_[position], links_.data() + offsets_[position + 1]};
  }
  // Every tag id linked to one of the entries, each once.
  const std::vector<std::string>& tag_ids() const { return tag_ids_; }

 private:
  friend Result<TagLinks> load_tag_links(Connection& db, const std::vector<std::string_view>& entry_ids);
  std::vector<std::string> tag_ids_;
  std::vector<std::uint32_t> offsets_;  // one more than there are entries
  std::vector<std::uint32_t> links_;
};

// For many entries the whole link table is read in key order, which costs
// less than looking each entry up; for a few of them, each is looked up.
Result<TagLinks> load_tag_links(Connection& db, const std::vector<std::string_view>& entry_ids);

}  // namespace th::store
