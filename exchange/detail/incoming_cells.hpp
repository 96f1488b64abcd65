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
// answers the first cell that is not what the program writes there: a value
// of another storage class than the column's declared type, text that is not
// UTF-8, a number that is not finite, a flag other than 0 or 1, a text that
// is no instant where an instant belongs, an empty or missing id, a value
// missing where every reader needs one, an entry that ends before it starts.
// None when every cell passes.
Result<std::optional<UnwrittenCell>> find_unwritten_cell(store::Connection& db);

}  // namespace th::exchange::detail
