// The winning entries of a pulled page, written several rows a statement.
#include "store/detail/pull_entry_writes.hpp"

#include <algorithm>

#include "store/instants.hpp"

namespace th::store::detail {
namespace {

// The entry upsert, as a statement of several rows: the columns, one row's
// placeholders (is_synced is always 1), and what a conflict with a stored row
// updates. A deleted entry comes without the description and request text
// the server no longer keeps: the device keeps its own.
constexpr std::string_view kEntryInsert =
    "INSERT INTO time_entries (id, user_id, workspace_id, created_by, project_id, task, description, start_time, "
    "end_time, is_billable, is_running, archived, billable_rate, billing_mode, currency, split_from_id, "
    "continued_from_id, client_id, client_ref_id, fix_requested, fix_request_text, fix_requested_by, version, "
    "updated_at, deleted_at, is_synced) VALUES ";
// The placeholders follow the column order of kEntryInsert, and the bind in write() follows it
// too; a new column has to be added in all three places and in kEntryRowParameters.
constexpr std::string_view kEntryRow = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)";
constexpr int kEntryRowParameters = 25;
// user_id is not among the updates, so a stored row keeps its own. A NULL workspace_id, created_by
// or continued_from_id leaves the stored value, while a NULL project_id or end_time clears it.
// Versions are not compared here: the pulled row overwrites whatever is stored.
constexpr std::string_view kEntryConflict =
    " ON CONFLICT(id) DO UPDATE SET workspace_id = "
    "COALESCE(excluded.workspace_id, time_entries.workspace_id), created_by = COALESCE(excluded.created_by, "
    "time_entries.created_by), continued_from_id = COALESCE(excluded.continued_from_id, "
    "time_entries.continued_from_id), project_id = excluded.project_id, task = excluded.task, description = "
    "CASE WHEN excluded.deleted_at IS NULL THEN excluded.description ELSE COALESCE(excluded.description, "
    "time_entries.description) END, start_time = excluded.start_time, end_time = excluded.end_time, is_billable = "
    "excluded.is_billable, is_running = excluded.is_running, archived = excluded.archived, billable_rate = "
    "excluded.billable_rate, billing_mode = excluded.billing_mode, currency = excluded.currency, split_from_id = "
    "excluded.split_from_id, client_id = excluded.client_id, client_ref_id = excluded.client_ref_id, "
    "fix_requested = excluded.fix_requested, fix_request_text = CASE WHEN excluded.deleted_at IS NULL THEN "
    "excluded.fix_request_text ELSE COALESCE(excluded.fix_request_text, time_entries.fix_request_text) END, "
    "fix_requested_by = "
    "excluded.fix_requested_by, version = excluded.version, updated_at = excluded.updated_at, deleted_at = "
    "excluded.deleted_at, is_synced = 1";

// The texts of the statements for 1 .. kRowsPerWrite rows, built once.
struct EntryWriteTexts {
  // Indexed by the number of rows; slot 0 stays empty, as write() returns early when nothing
  // waits.
  std::string upsert[kRowsPerWrite + 1];
  std::string link[kRowsPerWrite + 1];

  EntryWriteTexts() {
    for (std::size_t rows = 1; rows <= kRowsPerWrite; ++rows) {
      upsert[rows] = std::string(kEntryInsert);
      link[rows] = "INSERT OR IGNORE INTO time_entry_tags (time_entry_id, tag_id) VALUES ";
      // For two rows the link text ends in "(?, ?), (?, ?)"; the upsert gets its conflict clause
      // once, after the last row.
      for (std::size_t row = 0; row < rows; ++row) {
        const std::string_view separator = row == 0 ? "" : ", ";
        upsert[rows] += std::string(separator) + std::string(kEntryRow);
        link[rows] += std::string(separator) + "(?, ?)";
      }
      upsert[rows] += kEntryConflict;
    }
  }
};

const EntryWriteTexts& entry_write_texts() {
  static const EntryWriteTexts texts;
  return texts;
}

}  // namespace

// Keeps a pointer to `e`, not a copy, so the entry must stay in place until the write that
// includes it. Only the normalized times and the version are held in the row itself. The sixteenth
// waiting row triggers the write, so an error returned here can concern earlier entries too.
Status EntryWrites::add(const records::RemoteEntry& e, std::optional<EntryRequest> request) {
  Row& row = rows_.emplace_back();
  row.entry = &e;
  row.own_request = std::move(request);
  // An entry that came without a change time is stamped with the connection's clock.
  row.updated_at = e.updated_at ? normalize_instant(*e.updated_at) : db_.now();
  row.start_time = normalize_instant(e.start_time);
  row.end_time = normalize_optional_instant(e.end_time);
  row.deleted_at = normalize_optional_instant(e.deleted_at);
  // Versions below 1 are raised to 1: 0 becomes 1, 5 stays 5.
  row.version = e.version > 1 ? e.version : 1;
  if (rows_.size() == kRowsPerWrite) return write();
  return {};
}

// Writes all waiting rows and empties the list; the caller must call it once more after the last
// add, or a partly filled batch stays unwritten. A failed step returns at once, before the rows
// are cleared. No transaction is opened here, so steps already run are not undone by this method.
Status EntryWrites::write() {
  if (rows_.empty()) return {};
  const EntryWriteTexts& texts = entry_write_texts();
  {
    // The statement's text depends on the row count, so a full batch reuses one cached statement
    // and a shorter last batch takes another.
    Statement upsert = TH_TRY(Statement::prepare_cached(db_, texts.upsert[rows_.size()]));
    int first = 1;
    for (const Row& row : rows_) {
      const records::RemoteEntry& e = *row.entry;
      // The three request fields come together from one side, the device's or the pulled entry's,
      // and are never mixed.
      const bool requested = row.own_request ? row.own_request->open : e.fix_requested;
      const std::optional<std::string>& request_text = row.own_request ? row.own_request->text : e.fix_request_text;
      const std::optional<std::string>& requested_by = row.own_request ? row.own_request->by : e.fix_requested_by;
      TH_TRY_VOID(upsert.bind_at(first, BindLifetime::borrow, e.id, user_id_, e.workspace_id, e.created_by,
                                 e.project_id, e.task, e.description, row.start_time, row.end_time, e.is_billable,
                                 e.is_running, e.archived, e.billable_rate, e.billing_mode, e.currency, e.split_from_id,
                                 e.continued_from_id, e.client_id, e.client_ref_id, requested, request_text,
                                 requested_by, row.version, row.updated_at, row.deleted_at));
      // Parameters are numbered from 1 across all rows, so the rows start at 1, 26, 51 and so on.
      first += kEntryRowParameters;
    }
    TH_TRY_VOID(upsert.run());
  }
  {
    // One id a run: a list of ids costs SQLite a temporary table each time.
    Statement unlink = TH_TRY(Statement::prepare_cached(db_, "DELETE FROM time_entry_tags WHERE time_entry_id = ?1"));
    for (const Row& row : rows_) {
      unlink.reset();
      TH_TRY_VOID(unlink.bind_one(1, row.entry->id, BindLifetime::borrow));
      TH_TRY_VOID(unlink.run());
    }
  }
  // The pairs left from the previous write point into its entries and must go before new ones are
  // collected.
  links_.clear();
  for (const Row& row : rows_) {
    for (const std::string& tag_id : row.entry->tags) links_.emplace_back(&row.entry->id, &tag_id);
  }
  // Links are batched apart from entries, since an entry can have none or many tags: 35 links go
  // out as 16, 16 and 3.
  for (std::size_t at = 0; at < links_.size(); at += kRowsPerWrite) {
    const std::size_t count = std::min(kRowsPerWrite, links_.size() - at);
    Statement link = TH_TRY(Statement::prepare_cached(db_, texts.link[count]));
    int index = 1;
    for (std::size_t i = at; i < at + count; ++i) {
      TH_TRY_VOID(link.bind_at(index, BindLifetime::borrow, *links_[i].first, *links_[i].second));
      index += 2;
    }
    TH_TRY_VOID(link.run());
  }
  // Cleared only after the links are in, because links_ and the binds above read from these rows'
  // entries.
  rows_.clear();
  return {};
}

}  // namespace th::store::detail
