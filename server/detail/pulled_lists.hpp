// The lists of a pull page as the store gives them: each row already written
// as its JSON text in the pull form, a time entry's tags beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "store/sql.hpp"

namespace th::server::detail {

// One list of the page, each row already written as its JSON text. The
// rows lie back to back in one buffer, and a time entry's tag lists in
// another, so a page costs a few allocations instead of several per row, and
// no row's text is moved to let its tags in: a time entry's text stops at
// its tags' place and is put together as the answer is written (the text up
// to there, the list, the rest of the row, then "}").
struct PulledList {
  std::string text;                      // the rows' texts in order
  std::vector<std::size_t> ends;         // where each row's text ends in `text`
  std::vector<std::int64_t> revisions;   // ascending, one per row
  std::vector<std::size_t> tag_offsets;  // time entries: where each row's tag list goes in `text`
  std::string tags;                      // time entries, once read: the rows' tag lists in order
  std::vector<std::size_t> tag_ends;     // where each row's tag list ends in `tags`
  bool cut = false;                      // the query found more than a page

  std::size_t size() const { return ends.size(); }
  std::size_t start(std::size_t row) const { return row == 0 ? 0 : ends[row - 1]; }
  bool tagged() const { return !tag_ends.empty(); }
  // The row's bytes on the page.
  std::size_t row_bytes(std::size_t row) const {
    std::size_t bytes = ends[row] - start(row);
    if (tagged()) bytes += tag_ends[row] - (row == 0 ? 0 : tag_ends[row - 1]) + 1;
    return bytes;
  }
  std::size_t bytes() const { return text.size() + tags.size() + (tagged() ? size() : 0); }
  // The row's whole text appended to `out`.
  void append_row(std::string& out, std::size_t row) const {
    if (!tagged()) {
      out.append(text, start(row), ends[row] - start(row));
      return;
    }
    const std::size_t tags_start = row == 0 ? 0 : tag_ends[row - 1];
    out.append(text, start(row), tag_offsets[row] - start(row));
    out.append(tags, tags_start, tag_ends[row] - tags_start);
    out.append(text, tag_offsets[row], ends[row] - tag_offsets[row]);
    out.push_back('}');
  }
  // Keeps the first `rows` rows.
  void keep(std::size_t rows) {
    if (rows >= size()) return;
    ends.resize(rows);
    revisions.resize(rows);
    if (!tag_offsets.empty()) tag_offsets.resize(rows);
    text.resize(rows == 0 ? 0 : ends.back());
    if (tagged()) {
      tag_ends.resize(rows);
      tags.resize(rows == 0 ? 0 : tag_ends.back());
    }
  }
};

// The scope's rows of `table` ("clients", "projects" or "tags") numbered
// after `since`, at most a page of them.
Result<PulledList> pull_table(store::Connection& db, std::string_view table, const std::vector<std::string>& scope,
                              std::int64_t since);
// The scope's time entries numbered after `since`, without their tags yet.
// `viewer`: the caller when a visibility list narrows what they see, else none.
Result<PulledList> pull_entries(store::Connection& db, const std::vector<std::string>& scope, std::int64_t since,
                                const std::optional<std::string>& viewer);
// Puts the tag lists in for the entries still on the page (see the .cpp);
// run after the page is cut, so only kept rows are read.
Status add_entry_tags(store::Connection& db, PulledList& entries, const std::vector<std::string>& scope,
                      std::int64_t since);
// The caller's settings row when it is numbered after `since`.
Result<PulledList> pull_settings(store::Connection& db, std::string_view user_id, std::int64_t since);

}  // namespace th::server::detail
