// The exchange tests' fixture with calls through the real command table.
#pragma once

#include <string_view>

#include "commands/commands.hpp"
#include "exchange/tests/exchange_fixture.hpp"
#include "records/json/json.hpp"
#include "state/app_state.hpp"

namespace th::exchange::testing {

class ExchangeCommandTest : public ExchangeTestOn<state::AppState> {
 protected:
  // A call through the real command table, answered as the page meets it:
  // the JSON text, or the text of the argument error or of the body's error.
  Answer call(std::string_view command, const json::Value& args) { return commands::dispatch(*state_, command, args); }
};

}  // namespace th::exchange::testing
