// What the platform layer takes from the sync client: the body of invitation links.
//
// Start-up itself restores no session: the interface's first call,
// login_auto_enter, signs the automatic user in and starts the background
// online sign-in; every other sign-in command restores the session itself.
#pragma once

#include <functional>
#include <string>

#include "state/app_shell.hpp"
#include "state/app_state.hpp"

namespace th::sync {

// The join of one accepted invitation link, for the platform layer's
// deep-link handler (which runs it on a thread of its own).
std::function<void(std::string code)> deep_link_join(state::AppState& state, state::AppShell& shell);

}  // namespace th::sync
