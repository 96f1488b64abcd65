// The cells of rows copied in from another file, held against the forms the program's own writes give them.
#pragma once

#include <optional>
#include <string>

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

// Walks every row of the program's tables in `db` (its own schema) once and
// answers the first cell that the program could never have stored there: a
// value of another storage class than the column's declared type, text that
// is not UTF-8, a number that is not finite, a flag other than 0 or 1, an
// empty or missing id, a value missing where every reader needs one. An
// entry's start and end are taken as any text, and an end before its start
// as it is: the program once wrote or let a person write them. None when
// every cell passes. The rule in full is written at its table.
Result<std::optional<UnwrittenCell>> find_unwritten_cell(store::Connection& db);

// Fills in, with the column's default, what an entry's reader needs and a row
// lacks (a NULL flag or version), so that the row does not make every list
// unreadable; run before the walk. The number of cells filled in.
Result<std::int64_t> repair_unreadable_cells(store::Connection& db);

}  // namespace th::exchange::detail
