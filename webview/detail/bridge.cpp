// Page messages, one-shot responders and call routing, the same for every platform.
#include "webview/detail/bridge.hpp"

#include <atomic>
#include <memory>

namespace th::webview::detail {

// An object with a second key stays ordinary data: {"__channel": 7} gives 7, while {"__channel":
// 7, "x": 1} gives nothing.
std::optional<std::int64_t> channel_id(const json::Value& argument) {
  if (!argument.is_object() || argument.size() != 1) return std::nullopt;
  const auto it = argument.find("__channel");
  if (it == argument.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

Result<PageRequest> parse_page_request(std::string_view text) {
  json::Value value = TH_TRY(json::parse(text));
  if (!value.is_object()) return fail_message("a page request is not an object");
  const auto id = value.find("id");
  const auto command = value.find("cmd");
  if (id == value.end() || !id->is_number_unsigned()) return fail_message("a page request has no id");
  if (command == value.end() || !command->is_string()) return fail_message("a page request has no command name");
  PageRequest request;
  request.id = id->get<std::uint64_t>();
  request.command = command->get<std::string>();
  const auto args = value.find("args");
  // Missing or null arguments keep the default empty object, so the loop below and later lookups
  // can rely on having an object.
  if (args != value.end() && !args->is_null()) {
    if (!args->is_object()) return fail_message("the arguments of " + request.command + " are not an object");
    request.args = std::move(*args);
  }
  // Channel arguments are also left in args; only top-level ones are collected, not those nested
  // in other values.
  for (const auto& [key, argument] : request.args.items()) {
    if (auto channel = channel_id(argument)) request.channels.emplace_back(key, *channel);
  }
  return request;
}

// A successful answer is already JSON text and goes in raw. Empty text becomes null, since a key
// without a value would break the whole message: id 7 with an empty answer gives ok true and value
// null. An error is plain text and is written as a JSON string.
std::string answer_message(std::uint64_t id, const Answer& answer) {
  json::Writer writer;
  writer.begin_object().key("kind").string("answer").key("id").unsigned_integer(id);
  if (answer) {
    writer.key("ok").boolean(true).key("value").raw(answer->empty() ? "null" : *answer);
  } else {
    writer.key("ok").boolean(false).key("error").string(answer.error());
  }
  writer.end_object();
  return writer.take();
}

std::string channel_message(std::int64_t channel, std::string_view message_json) {
  json::Writer writer;
  writer.begin_object().key("kind").string("channel").key("id").integer(channel);
  writer.key("message").raw(message_json.empty() ? "null" : message_json).end_object();
  return writer.take();
}

std::string event_message(std::string_view event, const json::Value& payload) {
  json::Writer writer;
  writer.begin_object().key("kind").string("event").key("event").string(event);
  writer.key("payload").value(payload).end_object();
  return writer.take();
}

namespace {

// Lives as long as any copy of the responder; answers once.
struct ReplyState {
  explicit ReplyState(std::function<void(Answer)> deliver) : deliver(std::move(deliver)) {}
  // Runs when the last copy of the responder goes, on whichever thread drops it, so a forgotten
  // call still gets its answer.
  ~ReplyState() {
    if (!answered.exchange(true)) deliver(std::unexpected(std::string(kUnansweredText)));
  }
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;
  std::function<void(Answer)> deliver;
  std::atomic<bool> answered{false};
};

}  // namespace

Responder once_responder(std::function<void(Answer)> deliver) {
  // std::function may be copied freely, so the flag sits in shared state; a flag in the lambda
  // itself would let each copy answer once.
  auto state = std::make_shared<ReplyState>(std::move(deliver));
  return [state](Answer answer) {
    // The exchange reads and sets the flag in one step: of two threads answering together one
    // delivers, and the other's answer is dropped silently.
    if (!state->answered.exchange(true)) state->deliver(std::move(answer));
  };
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string not_allowed_text(std::string_view command, std::string_view window) {
  return std::string(command) + " not allowed on window \"" + std::string(window) + "\"";
}

void route_call(WebView& web_view, const ui::AppContext& context, const Dispatcher& dispatcher, Call& call,
                bool local_page) {
  if (call.command.starts_with("plugin:")) {
    if (!ui::shell_command_allowed(context, call.command, call.window, local_page)) {
      call.respond(std::unexpected(not_allowed_text(call.command, call.window)));
      return;
    }
    // False means no handler ran, so call.respond is still unused and can carry the refusal.
    if (!run_shell_command(web_view, context, call)) {
      call.respond(std::unexpected(call.command + " is not available on this platform"));
    }
    return;
  }
  // The program's own commands need no allow-list entry, but only our own pages reach them.
  if (!local_page) {
    call.respond(std::unexpected(not_allowed_text(call.command, call.window)));
    return;
  }
  // Stays false when there is no dispatcher, so the call ends in the "not found" answer.
  bool taken = false;
  if (dispatcher) {
    try {
      taken = dispatcher(call);
    } catch (const std::exception& error) {
      // The dispatcher may have moved the responder out before it threw; calling an empty
      // std::function would throw again from inside this handler.
      if (call.respond) call.respond(std::unexpected(std::string(error.what())));
      return;
    } catch (...) {
      if (call.respond) call.respond(std::unexpected(std::string("the command failed")));
      return;
    }
  }
  // When the dispatcher returns true, the answer is its own affair and may come after this
  // function has returned.
  if (!taken && call.respond) call.respond(std::unexpected(not_found_text(call.command)));
}

}  // namespace th::webview::detail
