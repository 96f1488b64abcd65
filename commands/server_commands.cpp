// Profile, entry-owner and server-check commands, the sync commands and the notification buffer.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/detail/handlers.hpp"
#include "commands/detail/maintenance.hpp"
#include "commands/detail/server_kit.hpp"
#include "commands/detail/sign_in.hpp"
#include "records/results.hpp"
#include "records/text/text.hpp"
#include "shell/device_settings.hpp"
#include "state/sync_worker.hpp"
#include "store/local_users.hpp"
#include "store/resync.hpp"
#include "store/sync_queue.hpp"
#include "store/time_entries.hpp"
#include "store/workspaces.hpp"
#include "sync/push.hpp"

namespace th::commands::detail {
namespace {

// The root's /health, however the address was typed: with or without the API path and slashes.
std::string health_address(std::string_view normalised) {
  std::string base = state::api_base_url(normalised);
  // Taking one ending off can bare the other, so the loop runs until neither is left. An address
  // ending in "/api/v1/" loses the slash in the first pass and the seven characters of "/api/v1"
  // in the second, with a further pass for a slash before them.
  for (;;) {
    if (base.ends_with("/api/v1")) {
      base.resize(base.size() - 7);
    } else if (base.ends_with('/')) {
      base.pop_back();
    } else {
      break;
    }
  }
  return base + "/health";
}

// An HTTP answer of whatever status means the server was reached, so the status alone sorts it:
// 204 is "ok", 403 is "unauthorized", and 302 or 404 falls to "server_error" just as 500 does.
records::ServerCheck classify_answer(std::string url, int status, std::uint64_t elapsed_ms) {
  records::ServerCheck check{{}, std::move(url), static_cast<std::uint16_t>(status), {}, elapsed_ms};
  if (status >= 200 && status <= 299) {
    check.status = "ok";
    check.detail = state::tr("conn.ok");
  } else if (status == 401 || status == 403) {
    check.status = "unauthorized";
    // Both refusals go out as 401, so a 403 is not told apart; the other branches keep the status
    // as received.
    check.http_status = 401;
    check.detail = state::tr("conn.unauthorized");
  } else {
    check.status = "server_error";
    check.detail = state::tr_args("conn.server_error", {{"code", std::to_string(status)}});
  }
  return check;
}

// No answer came: the client's code tells a time-out, a bad address and a
// certificate problem from a server that is simply not there.
records::ServerCheck classify_no_answer(std::string url, const Error& failure, std::uint64_t elapsed_ms) {
  records::ServerCheck check{{}, std::move(url), std::nullopt, {}, elapsed_ms};
  // The client's own words go to the log; the interface gets translated text from the branches
  // below.
  state::log_detail("no answer from the server: " + failure.text());
  switch (failure.cause()) {
    case ErrorKind::timed_out:
      check.status = "timeout";
      check.detail = state::tr("conn.timeout");
      break;
    case ErrorKind::bad_address:
      check.status = "bad_url";
      check.detail = state::tr("conn.bad_url");
      break;
    // Shares the "bad_url" status with a malformed address, so the detail text is what tells the
    // two apart.
    case ErrorKind::bad_certificate:
      check.status = "bad_url";
      check.detail = state::tr("conn.bad_certificate");
      break;
    default:
      check.status = "unreachable";
      check.detail = state::tr_args("conn.unreachable", {{"detail", state::tr("conn.not_connected")}});
      break;
  }
  return check;
}

// Blank, ill-formed and unanswered addresses are described in a ServerCheck rather than returned
// as an error, so the command answers even with no server there. The first two are sorted out
// before a request is built and report 0 milliseconds.
records::ServerCheck check_server(const std::string& address) {
  const std::string normalised = shell::inspect_server_url(address).url;
  if (records::is_unicode_blank(normalised))
    return records::ServerCheck{"not_configured", "", std::nullopt, state::tr("conn.not_configured"), 0};
  // Nothing is sent for an address that cannot name a server: the HTTP client would only say "bad format".
  if (!shell::is_well_formed_server_url(normalised)) {
    return records::ServerCheck{"bad_url", normalised, std::nullopt, state::tr("conn.bad_url"), 0};
  }
  sync::HttpRequest request;
  request.url = health_address(normalised);
  // A steady clock, so a change of the system time during the request cannot bend the figure; it
  // is read again before the outcome is looked at, so a time-out reports its duration too.
  const auto started = std::chrono::steady_clock::now();
  auto answer = sync::command_http_agent()->send(request);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const auto elapsed_ms = static_cast<std::uint64_t>(elapsed.count());
  if (!answer) return classify_no_answer(normalised, answer.error(), elapsed_ms);
  return classify_answer(normalised, answer->status, elapsed_ms);
}

// Writes to the device first and tells the server afterwards, the reverse of
// `reassign_entry_owner`. The test for a taken login and the write share one `with_store` call, so
// another user of the store lock cannot take the login in between.
Answer update_profile(state::AppState& state, const std::string& user_id, const std::string& login,
                      const std::string& full_name, const std::string& email, const std::string& timezone) {
  const Answer stored = with_store(state, [&](store::Connection& db) -> Answer {
    auto taken = store::login_taken(db, login, user_id);
    if (!taken) return failure(taken.error());
    if (*taken) return failure(state::tr("error.login_taken"));
    return answer_result(store::store_user_profile(db, user_id, login, full_name, email, timezone));
  });
  // The store has been let go by now, so a slow server does not hold it up; a refused login or a
  // failed write ends here and the server hears nothing.
  if (!stored) return stored;
  // The device's profile is what counts; the server may not even know the route.
  json::Value body = json::Value::object();
  body["email"] = email;
  body["full_name"] = full_name;
  body["timezone"] = timezone;
  (void)sync::server_request(server_context(state), "PATCH", "/auth/profile", body);
  return answer_null();
}

Answer reassign_entry_owner(state::AppState& state, const std::string& user_id, const std::string& entry_id,
                            const std::string& new_owner_id) {
  Result<std::optional<std::string>> active =
      with_store(state, [&](store::Connection& db) { return store::load_active_workspace_id(db, user_id); });
  if (!active) return failure(active.error());
  std::optional<std::string> workspace_id;
  // A failed read has already returned; none and an empty id both leave `workspace_id` unset, so
  // the path then gets no query.
  if (*active && !(*active)->empty()) workspace_id = std::move(*active);
  // Entry "e1" in workspace "w1" gives "/time-entries/e1/owner?workspace_id=w1".
  std::string path = "/time-entries/" + segment(entry_id) + "/owner";
  if (workspace_id) path += "?workspace_id=" + sync::path_segment(*workspace_id);
  json::Value body = json::Value::object();
  body["created_by"] = new_owner_id;
  // The server decides: the device follows only an accepted change.
  auto changed = sync::server_request(server_context(state), "PATCH", path, body);
  if (!changed) return failure(changed.error());
  return with_store(state, [&](store::Connection& db) {
    return answer_result(store::store_entry_owner(db, user_id, entry_id, new_owner_id));
  });
}

Answer resync_all(state::AppState& state, const std::string& user_id) {
  const Answer requeued = with_store(state, [&](store::Connection& db) -> Answer {
    if (auto done = store::requeue_everything(db, user_id); !done) return failure(done.error());
    // The requeue is already done, so a failed count shows as 0 instead of failing the command.
    const std::int64_t pending = store::count_queue(db, user_id).value_or(0);
    // Taken while the store is still held: code that needs both locks has to keep this order,
    // store first, or two threads could block each other.
    auto status = state.sync_status->lock();
    if (!status.poisoned()) status->pending = pending;
    return answer_null();
  });
  if (!requeued) return requeued;
  // Started once the requeue has succeeded and the store is free, so the session finds the
  // refilled queue.
  start_session_thread(state, user_id);
  return answer_null();
}

// Whether the worker is asked for a cycle once the discard is done.
enum class AfterDiscard { wait, wake_worker };

// `drop` gets the current user's id from the state, not from the call, and its result type is
// worked out from its own signature, so differing results can be answered alike. On an error the
// pending count is left alone and the worker is not woken.
template <class Drop>
Answer discard(state::AppState& state, Drop drop, AfterDiscard after) {
  const std::string user_id = state::current_user_id(state);
  using Dropped = typename std::invoke_result_t<Drop&, store::Connection&, const std::string&>::value_type;
  Result<Dropped> result = with_store(state, [&](store::Connection& db) { return drop(db, user_id); });
  if (!result) return failure(result.error());
  const Dropped dropped = *result;
  refresh_pending_count(state, user_id);
  if (after == AfterDiscard::wake_worker) state.sync_wake->wake();
  return answer(dropped);
}

}  // namespace

Result<Body> prepare_update_profile(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string login = TH_TRY(arg<std::string>(call, "login"));
  std::string full_name = TH_TRY(arg<std::string>(call, "fullName"));
  std::string email = TH_TRY(arg<std::string>(call, "email"));
  std::string timezone = TH_TRY(arg<std::string>(call, "timezone"));
  // A login of "  ann " is kept as "ann", and one of blanks becomes empty and is refused when the
  // Body runs; the other fields go on as typed.
  return Body([&state = call.state, user_id = std::move(user_id),
               login = std::string(records::trim_unicode_white_space(login)), full_name = std::move(full_name),
               email = std::move(email), timezone = std::move(timezone)] {
    if (login.empty()) return failure(state::tr("error.login_empty"));
    return update_profile(state, user_id, login, full_name, email, timezone);
  });
}

Result<Body> prepare_reassign_entry_owner(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  std::string entry_id = TH_TRY(arg<std::string>(call, "entryId"));
  std::string new_owner_id = TH_TRY(arg<std::string>(call, "newOwnerId"));
  return Body([&state = call.state, user_id = std::move(user_id), entry_id = std::move(entry_id),
               new_owner_id = std::move(new_owner_id)] {
    return reassign_entry_owner(state, user_id, entry_id, new_owner_id);
  });
}

Result<Body> prepare_check_server_connection(const Call& call) {
  auto typed = TH_TRY(arg<std::optional<std::string>>(call, "url"));
  // The address is chosen before the body runs: the one typed, else the configured one.
  std::string address;
  if (typed && !records::is_unicode_blank(*typed)) {
    address = std::move(*typed);
  } else if (const Result<records::Config> config = config_snapshot(call.state)) {
    // If the configuration cannot be read, the address stays empty and goes to the check as it is,
    // so the command itself does not fail over it.
    address = config->server_url;
  }
  return Body([address = std::move(address)] { return answer(check_server(address)); });
}

Result<Body> prepare_sync_now(const Call& call) {
  // The user is looked up when the Body runs, and the null answer tells nothing of how the session
  // went.
  return Body([&state = call.state] {
    start_session_thread(state, state::current_user_id(state));
    return answer_null();
  });
}

Result<Body> prepare_resync_all(const Call& call) {
  std::string user_id = TH_TRY(arg<std::string>(call, "userId"));
  return Body([&state = call.state, user_id = std::move(user_id)] { return resync_all(state, user_id); });
}

Result<Body> prepare_discard_queue_item(const Call& call) {
  const std::int64_t queue_id = TH_TRY(arg<std::int64_t>(call, "queueId"));
  return Body([&state = call.state, queue_id] {
    auto drop = [queue_id](store::Connection& db, const std::string& user) {
      return store::drop_queue_item(db, user, queue_id);
    };
    return discard(state, drop, AfterDiscard::wait);
  });
}

Result<Body> prepare_discard_workspace_queue(const Call& call) {
  std::string workspace_id = TH_TRY(arg<std::string>(call, "workspaceId"));
  return Body([&state = call.state, workspace_id = std::move(workspace_id)] {
    // A reference is enough here: `discard` calls `drop` before it returns, while the Body still
    // holds the id.
    auto drop = [&workspace_id](store::Connection& db, const std::string& user) {
      return store::drop_workspace_queue(db, user, workspace_id);
    };
    return discard(state, drop, AfterDiscard::wake_worker);
  });
}

Result<Body> prepare_take_notifications(const Call& call) {
  return Body([&state = call.state] {
    // The device's own first: kept in the store until taken here, so a
    // program that ended before the page looked still tells them.
    std::vector<records::TaskNotification> taken;
    const std::string user_id = state::current_user_id(state);
    // With no current user there is nobody to look up stored notices for, and the shared buffer
    // below is still emptied.
    if (!user_id.empty()) {
      // A store that cannot be read now keeps them for the next poll.
      (void)with_store(state, [&](store::Connection& db) -> Status {
        taken = TH_TRY(sync::take_refused_request_notices(db, user_id));
        return {};
      });
    }
    {
      auto buffer = state.notifications->lock();
      // A poisoned buffer is left as it is: nothing is lost by not taking it.
      if (!buffer.poisoned()) {
        // The exchange leaves an empty buffer behind, so a note is handed out once; a second poll
        // gets what arrived since.
        for (records::TaskNotification& note : std::exchange(*buffer, {})) taken.push_back(std::move(note));
      }
    }
    return answer(taken);
  });
}

}  // namespace th::commands::detail
