// The user's text of a failed write to a file the user chose (an export or a backup archive).
#pragma once

#include <string>

#include "records/base/error.hpp"

namespace th::exchange::detail {

// A chosen file the user may not change is named as such; any other failure
// reads as every store and file error does.
std::string chosen_file_failure(const Error& error);

}  // namespace th::exchange::detail
