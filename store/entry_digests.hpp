// The entry list's digest of every live entry of one user: the few fields it filters, groups, sums and prices by.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "records/time/time.hpp"
#include "records/time_entry.hpp"
#include "store/database.hpp"

namespace th::store {

// One live entry. Texts that repeat across entries (tasks, ids of references
// and creators, tag sets) are numbers into EntryDigests::texts, where 0 is the
// empty text, so a long history costs little memory and compares as integers.
struct EntryDigest {
  std::string id;
  records::Instant start{};
  std::optional<records::Instant> end;  // none while running or when it does not read
  std::optional<double> billable_rate;
  std::uint32_t task = 0;         // trimmed
  std::uint32_t description = 0;  // trimmed; 0 when none
  std::uint32_t project = 0;
  std::uint32_t client = 0;  // client_ref_id
  std::uint32_t creator = 0;
  std::uint32_t tags = 0;  // the tag ids sorted and joined with ","
  std::uint32_t billing_mode = 0;
  bool archived = false;
  bool running = false;
  bool billable = false;
  bool start_read = false;      // false: a start that does not read (kept last, counted, never grouped by time)
  bool fix_requested = false;   // a change request is open on it
  std::int64_t row_number = 0;  // the store's rowid: equal starts keep the store's order
};

// The start bounds a digest was read for (stored start texts compared as the range lists do); none: every entry.
struct DigestRange {
  std::optional<std::string> from;
  std::optional<std::string> to;
  bool operator==(const DigestRange&) const = default;
};

struct EntryDigests {
  DigestRange range;
  std::vector<std::string> texts;  // texts[0] is ""
  // For each text that is a tag set, its ids; empty for the others.
  std::vector<std::vector<std::uint32_t>> tag_members;
  std::vector<EntryDigest> rows;  // newest start first, as load_entries_in_range lists them

  // The number of the text, or none when no digest holds it.
  std::optional<std::uint32_t> find(std::string_view text) const;
  const std::string& text(std::uint32_t number) const { return texts[number]; }
  // Makes find answer for the texts as they stand; run once they are complete.
  void index_texts();

 private:
  std::vector<std::pair<std::string_view, std::uint32_t>> sorted_;  // text -> number, for find
};

// The live entries of the user in the active workspace's scope that start
// within `range`. The digest of every entry is kept while nothing changed (see
// detail/read_memo.hpp) and answers every range, so a filter change over a
// long history reads no row again; while none is kept, a bounded range (the
// first screen's week) reads and keeps only its own rows.
Result<std::shared_ptr<const EntryDigests>> load_entry_digests(Connection& db, std::string_view user_id,
                                                               const DigestRange& range = {});

// The user's entries of these ids in the active workspace's scope, live only, in the order of the ids.
Result<std::vector<records::TimeEntry>> load_entries_by_ids(Connection& db, std::string_view user_id,
                                                            const std::vector<std::string_view>& ids);

// A write that touched no entry (the interface's view state): answers kept
// from before it stay good after it. `changes_before` is change_count just
// before the write; an answer kept before another connection's commit is not
// carried over.
Status keep_reads_over(Connection& db, std::int64_t changes_before);
// This connection's change count, for keep_reads_over.
std::int64_t change_count(Connection& db);

}  // namespace th::store
