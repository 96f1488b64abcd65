// The system clock in the store's stamp form.
#pragma once

#include <string>

namespace th::store::detail {

std::string system_timestamp();

}  // namespace th::store::detail
