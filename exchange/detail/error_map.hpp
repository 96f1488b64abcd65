// Turning a failure into the finished text that a restore or takeover shows.
#pragma once

#include <utility>

#include "records/base/error.hpp"

namespace th::exchange::detail {

// A success passes through; a failure's error becomes `map(error)`.
template <class T, class Map>
Result<T> map_error(Result<T> result, Map&& map) {
  if (!result) return std::unexpected(map(result.error()));
  return result;
}

}  // namespace th::exchange::detail
