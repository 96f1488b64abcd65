// The cells of rows copied in from another file, held against the forms the program's own writes give them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/base/error.hpp"
#include "store/database.hpp"

namespace th::exchange::detail {

// The first cell found that the program's own writes never make: where it is
// and what is wrong with it, for the user's text.
struct UnwrittenCell {
  std::string table;
  std::string column;
  std::string row;  // the row's id, else its rowid
  bool operator==(const UnwrittenCell&) const = default;
};

// What the walk over the copied rows found.
struct CellCheck {
  // The first cell that the program could never have stored, if any.
  std::optional<UnwrittenCell> unwritten{};
  // Cells the repair fills in (a missing flag or version of an entry).
  std::int64_t unreadable = 0;
};

// Walks every row of the program's tables in `db` (its own schema) once and
// answers the first cell that the program could never have stored there: a
// value of another storage class than the column's declared type, text that
// is not UTF-8, a number that is not finite, a flag other than 0 or 1, an
// empty or missing id, a value missing where every reader needs one (but
// where repair_unreadable_cells fills one in: those are counted). An entry's
// start and end are taken as any text, and an end before its start as it
// is: the program once wrote or let a person write them. The rule in full is
// written at its table.
Result<CellCheck> check_cells(store::Connection& db);

// check_cells in two steps, so that the file can be written while the walk
// runs: begin() opens the readers of the file, each already in the one read
// it keeps to the walk's end, so the walk sees the rows as they are now; a
// writer that then needs the file to itself waits for the walk's end. run()
// walks once, and lets the readers go however it ends.
class CellWalk {
 public:
  static Result<CellWalk> begin(store::Connection& db);
  Result<CellCheck> run();
  // False for a store without a file: its walk reads through `db` itself,
  // which then must not be used beside it.
  bool reads_apart() const { return !readers_.empty(); }

 private:
  CellWalk() = default;
  store::Connection* db_ = nullptr;  // walked itself when it has no file
  std::vector<store::Connection> readers_;
};

// Fills in, with the column's default, what an entry's reader needs and a row
// lacks (a NULL flag or version), so that the row does not make every list
// unreadable; run when the walk counted such cells. The number of cells
// filled in.
Result<std::int64_t> repair_unreadable_cells(store::Connection& db);

}  // namespace th::exchange::detail
