// Sign-in, account and administrator commands: the shell's bodies, with the sync client's online steps handed down.
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/detail/handlers.hpp"
#include "shell/accounts.hpp"
#include "store/local_users.hpp"
#include "sync/online.hpp"

namespace th::commands::detail {
namespace {

Result<Body> for_user(const Call& call, auto body) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body(
      [&state = call.state, user_id = std::move(user_id), body] { return answer_result(body(state, user_id)); });
}

Result<Body> without_arguments(const Call& call, auto body) {
  return Body([&state = call.state, body] { return answer_result(body(state)); });
}

// The administrator commands all name the acting account and a target.
struct AdminPair {
  std::string actor_id;
  std::string target_id;
};

Result<AdminPair> admin_pair(const Call& call) {
  AdminPair pair;
  pair.actor_id = TH_TRY(arg<std::string>(call, "actorId"));
  pair.target_id = TH_TRY(arg<std::string>(call, "targetId"));
  return pair;
}

}  // namespace

Result<Body> prepare_login_online(const Call& call) {
  std::string login = TH_TRY(arg<std::string>(call, "login"));
  std::string password = TH_TRY(arg<std::string>(call, "password"));
  return Body([&state = call.state, login = std::move(login), password = std::move(password)] {
    return answer_result(shell::sign_in_online(state, sync::online_services(), login, password));
  });
}

Result<Body> prepare_login_pin(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string pin = TH_TRY(arg<std::string>(call, "pin"));
  return Body([&state = call.state, user_id = std::move(user_id), pin = std::move(pin)] {
    return answer_result(shell::sign_in_with_pin(state, sync::online_services(), user_id, pin));
  });
}

Result<Body> prepare_login_auto_enter(const Call& call) {
  return Body([&state = call.state, app = call.shell]() -> Answer {
    auto found = shell::find_auto_login_user(state);
    if (!found) return failure(found.error());
    if (!*found) return answer_null();
    // The device sign-in is answered at once; the online identity follows in
    // the background and announces itself with "identity-adopted".
    sync::start_auto_sign_in_thread(state, app, (*found)->user.id);
    return answer(**found);
  });
}

Result<Body> prepare_set_password(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  auto current = TH_TRY(arg<std::optional<std::string>>(call, "currentPassword"));
  std::string next = TH_TRY(arg<std::string>(call, "newPassword"));
  return Body(
      [&state = call.state, user_id = std::move(user_id), current = std::move(current), next = std::move(next)] {
        return answer_result(shell::change_password(state, sync::online_services(), user_id, current, next));
      });
}

Result<Body> prepare_set_auto_login(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  const bool enabled = TH_TRY(arg<bool>(call, "enabled"));
  return Body([&state = call.state, user_id = std::move(user_id), enabled] {
    return answer_result(shell::set_auto_login(state, user_id, enabled));
  });
}

Result<Body> prepare_auth_status(const Call& call) {
  return for_user(call, [](state::AppState& state, const std::string& id) { return shell::auth_status(state, id); });
}

Result<Body> prepare_list_device_users(const Call& call) {
  return without_arguments(call, [](state::AppState& state) { return shell::list_device_users(state); });
}

Result<Body> prepare_pin_users(const Call& call) {
  return without_arguments(call, [](state::AppState& state) { return shell::pin_users(state); });
}

Result<Body> prepare_first_user_pending(const Call& call) {
  return without_arguments(call, [](state::AppState& state) { return shell::first_user_pending(state); });
}

Result<Body> prepare_set_pin(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string pin = TH_TRY(arg<std::string>(call, "pin"));
  auto current = TH_TRY(arg<std::optional<std::string>>(call, "currentPassword"));
  return Body([&state = call.state, user_id = std::move(user_id), pin = std::move(pin), current = std::move(current)] {
    return answer_result(shell::set_pin(state, user_id, pin, current));
  });
}

Result<Body> prepare_remove_pin(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  auto current = TH_TRY(arg<std::optional<std::string>>(call, "currentPassword"));
  auto pin = TH_TRY(arg<std::optional<std::string>>(call, "pin"));
  return Body([&state = call.state, user_id = std::move(user_id), current = std::move(current), pin = std::move(pin)] {
    return answer_result(shell::remove_pin(state, user_id, current, pin));
  });
}

Result<Body> prepare_remove_password(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string current = TH_TRY(arg<std::string>(call, "currentPassword"));
  return Body([&state = call.state, user_id = std::move(user_id), current = std::move(current)] {
    return answer_result(shell::remove_password(state, user_id, current));
  });
}

Result<Body> prepare_sign_out(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] {
    shell::sign_out(state, user_id);
    return answer_null();
  });
}

Result<Body> prepare_admin_users_overview(const Call& call) {
  std::string actor_id = TH_TRY(arg<std::string>(call, "actorId"));
  return Body([&state = call.state, actor_id = std::move(actor_id)] {
    return answer_result(shell::admin_users_overview(state, actor_id));
  });
}

Result<Body> prepare_admin_update_login(const Call& call) {
  AdminPair pair = TH_TRY(admin_pair(call));
  std::string login = TH_TRY(arg<std::string>(call, "newLogin"));
  return Body([&state = call.state, pair = std::move(pair), login = std::move(login)] {
    return answer_result(shell::admin_update_login(state, pair.actor_id, pair.target_id, login));
  });
}

Result<Body> prepare_admin_set_password(const Call& call) {
  AdminPair pair = TH_TRY(admin_pair(call));
  std::string password = TH_TRY(arg<std::string>(call, "newPassword"));
  return Body([&state = call.state, pair = std::move(pair), password = std::move(password)] {
    return answer_result(shell::admin_set_password(state, pair.actor_id, pair.target_id, password));
  });
}

Result<Body> prepare_admin_set_pin(const Call& call) {
  AdminPair pair = TH_TRY(admin_pair(call));
  std::string pin = TH_TRY(arg<std::string>(call, "pin"));
  return Body([&state = call.state, pair = std::move(pair), pin = std::move(pin)] {
    return answer_result(shell::admin_set_pin(state, pair.actor_id, pair.target_id, pin));
  });
}

Result<Body> prepare_admin_remove_pin(const Call& call) {
  AdminPair pair = TH_TRY(admin_pair(call));
  return Body([&state = call.state, pair = std::move(pair)] {
    return answer_result(shell::admin_remove_pin(state, pair.actor_id, pair.target_id));
  });
}

Result<Body> prepare_admin_delete_user(const Call& call) {
  AdminPair pair = TH_TRY(admin_pair(call));
  return Body([&state = call.state, pair = std::move(pair)] {
    return answer_result(shell::admin_delete_user(state, pair.actor_id, pair.target_id));
  });
}

// Credential-store entries of ids in the registry that no local account has any more (an
// account deleted elsewhere, a data folder replaced by a restore); answers the number removed.
// The account list is read under the store lock, the credential store is asked after it.
Result<Body> prepare_cleanup_keychain_orphans(const Call& call) {
  return Body([&state = call.state]() -> Answer {
    if (!state.keychain)
      return failure(Error::of_kind(ErrorKind::credential_store, "keychain entry: no credential store"));
    std::set<std::string, std::less<>> live;
    Answer listed = with_store(state, [&](store::Connection& db) -> Answer {
      auto users = store::load_local_users(db);
      if (!users) return failure(users.error());
      for (const records::LocalUser& user : *users) live.insert(user.id);
      return answer_null();
    });
    if (!listed) return listed;
    return answer_result(state.keychain->remove_orphans([&](std::string_view id) { return live.contains(id); }));
  });
}

}  // namespace th::commands::detail
