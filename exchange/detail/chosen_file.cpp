// The refusal of a write-protected chosen file in the user's language.
#include "exchange/detail/chosen_file.hpp"

#include "state/messages.hpp"
#include "store/atomic_file.hpp"

namespace th::exchange::detail {

std::string chosen_file_failure(const Error& error) {
  if (store::is_refused_target(error)) return state::tr("error.file_write_protected");
  return state::error_text(error);
}

}  // namespace th::exchange::detail
