// What the program's start-up and platform layer take from the sync client: the real worker and the body of invitation links.
//
// Start-up itself restores no session: the interface's first call,
// login_auto_enter, signs the automatic user in and starts the background
// online sign-in; every other sign-in command restores the session itself.
#pragma once

#include <functional>
#include <string>

#include "shell/app_shell.hpp"
#include "shell/app_state.hpp"
#include "shell/startup.hpp"

namespace th::sync {

// The real sync worker in place of the shell's sleeping stand-in.
void use_sync_client(shell::StartupOptions& options);

// The join of one accepted invitation link, for the platform layer's
// deep-link handler (which runs it on a thread of its own).
std::function<void(std::string code)> deep_link_join(shell::AppState& state, shell::AppShell& shell);

}  // namespace th::sync
