// A body run as a command runs it, for the benches that time a body without the command table around it.
#pragma once

#include <utility>

#include "bench/bench_support.hpp"
#include "records/config.hpp"
#include "state/app_state.hpp"
#include "store/database.hpp"

namespace th::bench {

// `work(connection, config)` under the store lock, with a copy of the
// configuration taken under it; the store lock first, as the commands take it.
template <class Work>
auto under_store(state::AppState& state, Work&& work) {
  auto db = state.db.lock();
  if (db.poisoned()) die("the store lock is poisoned");
  records::Config config;
  {
    auto held = state.config.lock();
    if (held.poisoned()) die("the configuration lock is poisoned");
    config = *held;
  }
  return std::forward<Work>(work)(*db, static_cast<const records::Config&>(config));
}

}  // namespace th::bench
