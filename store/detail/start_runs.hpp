// Rows read newest first along the start index, each run of equal starts handed over in stored order.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "store/sql.hpp"

namespace th::store::detail {

// The lists give equal starts in ascending rowid order, the store's order.
// Asking SQLite for that ("start_time DESC, rowid") has it sort every row;
// the statement instead reads the start index backwards ("start_time DESC,
// rowid DESC", no sort), and each run of equal starts is held (almost always
// one row) and handed over reversed. A month of 8,493 rows: 7 of its 18 ms
// were that sort.
//
// `read(statement, row)` fills a held row from the statement's current row;
// `start_of(row)` is the stored start text the run is told by, and
// `visit(row)` gets each row in order. Rows are reused from run to run.
template <class Row, class Read, class StartOf, class Visit>
Status for_each_in_start_runs(Statement& statement, int start_column, Read&& read, StartOf&& start_of, Visit&& visit) {
  std::vector<Row> run(1);
  std::size_t held = 0;
  auto hand_over = [&]() -> Status {
    for (std::size_t i = held; i-- > 0;) TH_TRY_VOID(visit(run[i]));
    held = 0;
    return {};
  };
  while (TH_TRY(statement.step())) {
    if (held > 0 && TH_TRY(std::as_const(statement).text_view(start_column)) != start_of(run.front())) {
      TH_TRY_VOID(hand_over());
    }
    if (held == run.size()) run.emplace_back();
    TH_TRY_VOID(read(std::as_const(statement), run[held]));
    ++held;
  }
  return hand_over();
}

}  // namespace th::store::detail
